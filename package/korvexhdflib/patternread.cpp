// Reading one or more patterns through the pattern-file operations, and their z-score normalisation in
// single precision.
#include "korvexhdflib/patternread.hpp"

#include <cmath>

#include "korvexhdflib/patternmod.hpp"
#include "korvexlib/error.hpp"

namespace patternmod {

void readexppatterns(const PatternSource& source, int32_t nx, int32_t ny,
                     std::initializer_list<PatternRequest> requests, std::string_view routine)
{
    const auto failure = [routine](int status) {
        patternmod_errormessage(status);
        error::fatalerror(routine, "Fatal error handling experimental pattern file");
    };
    const int32_t npix = nx * ny;
    int handle = 0;
    const int status = openexppatternfile(source.patternfile, npix, source.patternfiletype, handle, source.hdf5paths);
    if (status != 0) failure(status);

    const std::array<int64_t, 3> dims = {nx, ny, 1};
    int rstatus = 0;
    for (const PatternRequest& r : requests) {
        rstatus = getsingleexppattern(npix, dims, {0, 0, r.number}, handle, source.patternfiletype, r.pattern);
        if (rstatus != 0) break;
    }
    closeexppatternfile(handle);
    if (rstatus != 0) failure(rstatus);
}

PatternStatistics normalisepattern(float* values, std::size_t n)
{
    PatternStatistics s;
    if (n == 0) return s;
    const float fn = static_cast<float>(n);
    float sum = 0.0f;
    float lo = values[0], hi = values[0];
    // Smallest and largest value by plain comparisons: they count only when every value is finite (a NaN or
    // an infinity makes the deviation NaN, and such a pattern is not normalised anyway).
    for (std::size_t e = 0; e < n; ++e) {
        const float v = values[e];
        sum += v;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    s.mean = sum / fn;
    float sq = 0.0f;
    for (std::size_t e = 0; e < n; ++e) {
        const float d = values[e] - s.mean;
        sq += d * d;
    }
    s.sd = std::sqrt(sq / fn);
    // All values equal (and finite): the deviation is 0, whatever the single-precision sums give.
    if (lo == hi && std::isfinite(s.sd)) s.sd = 0.0f;
    s.normalised = s.sd > 0.0f && std::isfinite(s.sd);
    if (!s.normalised) return s;
    for (std::size_t e = 0; e < n; ++e) values[e] = (values[e] - s.mean) / s.sd;
    return s;
}

}  // namespace patternmod
