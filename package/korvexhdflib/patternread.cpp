// Reading one or more patterns through the pattern-file operations, and their z-score normalisation in
// single precision (scaled by a power of two, so that patterns at either end of its range are normalised too).
#include "korvexhdflib/patternread.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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

namespace {

// The exact value of a single-precision number, subnormal ones included: with denormals-are-zero set, a subnormal
// operand counts as 0, also when it is widened, so its significand is taken from its bits.
double exactvalue(float v)
{
    const auto bits = std::bit_cast<std::uint32_t>(v);
    if ((bits & 0x7f800000u) != 0) return static_cast<double>(v);
    const double magnitude = static_cast<double>(bits & 0x007fffffu) * 0x1p-149;
    return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

}  // namespace

PatternStatistics normalisepattern(float* values, std::size_t n)
{
    PatternStatistics s;
    if (n == 0) return s;
    // Smallest and largest value and the largest magnitude, exactly: a value that is not finite, or all values
    // equal, leave the pattern as it is.
    double lo = exactvalue(values[0]), hi = lo, top = 0.0;
    for (std::size_t e = 0; e < n; ++e) {
        const double v = exactvalue(values[e]);
        if (!std::isfinite(v)) {
            s.mean = s.sd = std::numeric_limits<double>::quiet_NaN();
            return s;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        top = std::max(top, std::abs(v));
    }
    if (lo == hi) {
        s.mean = lo;
        return s;
    }
    // The largest magnitude into [1, 2): top = m 2^e with m in [0.5, 1).
    int exponent = 0;
    std::frexp(top, &exponent);
    const int shift = 1 - exponent;
    for (std::size_t e = 0; e < n; ++e) values[e] = static_cast<float>(std::ldexp(exactvalue(values[e]), shift));

    const float fn = static_cast<float>(n);
    float sum = 0.0f;
    for (std::size_t e = 0; e < n; ++e) sum += values[e];
    const float mean = sum / fn;
    float sq = 0.0f;
    for (std::size_t e = 0; e < n; ++e) {
        const float d = values[e] - mean;
        sq += d * d;
    }
    const float sd = std::sqrt(sq / fn);
    for (std::size_t e = 0; e < n; ++e) values[e] = (values[e] - mean) / sd;
    s.mean = std::ldexp(static_cast<double>(mean), -shift);
    s.sd = std::ldexp(static_cast<double>(sd), -shift);
    s.normalised = true;
    return s;
}

}  // namespace patternmod
