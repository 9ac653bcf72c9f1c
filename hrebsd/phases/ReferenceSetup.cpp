// Set-up of the HREBSD analysis, fixed for the whole run: the reference pattern (read and normalised), the
// Hann window, the band-pass masks and the reference windows' spectra, every worker thread's arrays and
// transforms, the ROI layout and the crystal's stiffness matrix in Voigt order.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "hrebsd/RefinePeakPosition.hpp"
#include "korvexhdflib/hdfsupport.hpp"
#include "korvexhdflib/patternread.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/rotations.hpp"
#include "korvexlib/timing.hpp"

namespace kxhrebsd {

void ReadExperimentalPattern(const HREBSDNameListType& enl, int32_t nx, int32_t ny, int32_t p, float* pattern,
                             int32_t probe, float* probebuffer)
{
    // One read at a time: the HDF5 library is not necessarily built thread-safe.
    static std::mutex reading;
    const std::lock_guard<std::mutex> lock(reading);
    const patternmod::PatternSource source{enl.patternfile, enl.patternfiletype, enl.hdf5paths};
    if (probe >= 0)
        patternmod::readexppatterns(source, nx, ny, {{p, pattern}, {probe, probebuffer}}, "MasterSubroutine:");
    else
        patternmod::readexppatterns(source, nx, ny, {{p, pattern}}, "MasterSubroutine:");
}

ROILayout PlaceROIs(int32_t nx, int32_t ny, int32_t n, int32_t radius, float pcx, float pcy, float pcl)
{
    constexpr double pi = 3.141592653589793;
    ROILayout rois;
    rois.n = n;
    rois.centres.assign(2 * static_cast<size_t>(n > 0 ? n : 0), 0);
    rois.vectors.assign(3 * static_cast<size_t>(n > 0 ? n : 0), 0.0f);
    const int32_t cx = nx / 2, cy = ny / 2;
    for (int32_t k = 1; k <= n; ++k) {
        int32_t x = cx, y = cy;
        if (k < n) {
            // Equal angles on the circle; the floor is taken of the double sum as it comes out.
            const double t = 2.0 * k * pi / (n - 1);
            x = static_cast<int32_t>(std::floor(cx + radius * std::cos(t)));
            y = static_cast<int32_t>(std::floor(cy + radius * std::sin(t)));
        }
        rois.centres[k - 1] = x;
        rois.centres[n + k - 1] = y;
        rois.vectors[3 * (k - 1) + 0] = static_cast<float>(x) - pcx;
        rois.vectors[3 * (k - 1) + 1] = (static_cast<float>(ny) - pcy) - static_cast<float>(y);
        rois.vectors[3 * (k - 1) + 2] = pcl;
    }
    return rois;
}

std::array<float, 36> BuildStiffness(const HREBSDNameListType& enl)
{
    std::array<float, 36> C{};
    auto at = [&C](int i, int j) -> float& { return C[(i - 1) + 6 * (j - 1)]; };
    at(1, 1) = at(2, 2) = enl.c11;
    at(1, 2) = at(2, 1) = enl.c12;
    at(4, 4) = at(5, 5) = enl.c44;
    if (enl.crystalstructure == "cub") {
        at(3, 3) = enl.c11;
        at(1, 3) = at(2, 3) = at(3, 1) = at(3, 2) = enl.c12;
        at(6, 6) = enl.c44;
    } else if (enl.crystalstructure == "hex") {
        at(3, 3) = enl.c33;
        at(1, 3) = at(2, 3) = at(3, 1) = at(3, 2) = enl.c13;
        at(6, 6) = (enl.c11 - enl.c12) * 0.5f;
    } else {
        io::print("Undefined crystal structure for HREBSD\n");
    }
    return C;
}

void PatternToImage(const float* linear, int32_t nx, int32_t ny, float* image)
{
    for (int32_t c = 0; c < nx; ++c)
        for (int32_t r = 0; r < ny; ++r) image[r + static_cast<size_t>(ny) * c] = linear[static_cast<size_t>(r) * nx + c];
}

HREBSDResults AllocateResults(int32_t numangles)
{
    HREBSDResults r;
    r.numangles = numangles;
    const size_t n = static_cast<size_t>(numangles > 0 ? numangles : 0);
    r.shifts.assign(3 * kHREBSDROICount * n, 0.0);
    r.minf.assign(n, 0.0);
    r.strain.assign(9 * n, 0.0);
    r.rotation.assign(9 * n, 0.0);
    return r;
}

void SetUpAnalysis(const HREBSDNameListType& enl, int32_t numangles, HREBSDWork& w, int threads)
{
    timing::time_tick(w.timer);
    int status = 0;
    hdfsupport::h5open_korvex(status);

    w.nx = enl.patternwidth;
    w.ny = enl.patternheight;
    w.npix = w.nx * w.ny;
    w.N = int32_t{1} << enl.roiexponent;
    w.h = w.N / 2;
    const size_t npix = static_cast<size_t>(w.npix), nn = static_cast<size_t>(w.N) * w.N;

    // Reference pattern; the last pattern of the scan is read too, so that a file holding fewer patterns than
    // the scan is found now rather than after hours of analysis.
    w.refpattern.assign(npix, 0.0f);
    std::vector<float> last(npix, 0.0f);
    const int32_t pref = enl.refy * enl.scanwidth + enl.refx;
    ReadExperimentalPattern(enl, w.nx, w.ny, pref, w.refpattern.data(), numangles > 0 ? numangles - 1 : -1,
                            last.data());

    w.refimage.assign(npix, 0.0f);
    PatternToImage(w.refpattern.data(), w.nx, w.ny, w.refimage.data());
    const patternmod::PatternStatistics stats = patternmod::normalisepattern(w.refimage.data(), w.npix);
    if (!stats.normalised)
        error::fatalerror("MasterSubroutine:",
                          fmt::format("reference pattern {} (refx = {}, refy = {}) of {} {}: it cannot serve as the "
                                      "reference",
                                      pref, enl.refx, enl.refy, enl.patternfile,
                                      std::isfinite(stats.sd)
                                          ? "has zero standard deviation (all pixels equal)"
                                          : "holds values that are not finite"));

    w.hann.assign(nn, 0.0f);
    filters::hannwindow(w.N, w.hann.data());

    // The transforms of every worker thread, planned here on the main thread (FFTW planning is not
    // thread-safe) and kept for the run.
    w.workers.clear();
    try {
        for (int t = 0; t < std::max(threads, 1); ++t) {
            auto pw = std::make_unique<PatternWork>(w.N);
            pw->pattern.assign(npix, 0.0f);
            pw->patimage.assign(npix, 0.0f);
            pw->patroi.assign(nn, 0.0f);
            pw->patprep.assign(nn, 0.0f);
            pw->xcf.assign(static_cast<size_t>(2 * w.N - 1) * (2 * w.N - 1), 0.0);
            pw->roishifts.assign(3 * static_cast<size_t>(std::max(enl.roicount, 0)), 0.0f);
            w.workers.push_back(std::move(pw));
        }
    } catch (const std::bad_alloc&) {
        error::stop("could not allocate rrdata, ffdata arrays");
    }

    w.rois = PlaceROIs(w.nx, w.ny, enl.roicount, enl.roiradius, enl.pcx, enl.pcy, enl.pcl);

    // The band-pass masks and, per ROI, the spectrum of the reference pattern's window, Hann-weighted and
    // filtered: fixed for the scan. Filter parameters the band-pass filter refuses are reported where the
    // first ROI of the first pattern is filtered, after that pattern's first line, so nothing is made here.
    bool filterok = true;
    try {
        w.bandpass = windowcorrelation::MakeBandPass(w.N, enl.highpass, enl.lowpass);
    } catch (const error::Error&) {
        filterok = false;
        w.bandpass = {};
    } catch (const std::bad_alloc&) {
        error::stop("could not allocate hpmask, inp, outp arrays");
    }
    w.refspectra.clear();
    if (filterok) {
        PatternWork& pw = *w.workers.front();
        for (int32_t k = 1; k <= w.rois.n; ++k) {
            CutWindow(w.refimage.data(), w.ny, w.N, w.rois.x(k), w.rois.y(k), pw.patroi.data());
            pw.correlation.prepare(w.bandpass, w.hann.data(), pw.patroi.data(), pw.patprep.data());
            w.refspectra.push_back(pw.correlation.reference_spectrum(pw.patprep.data()));
        }
    }

    // The sample tilt, the same for every pattern: the angle formed in single precision.
    const float tilt = -enl.tiltangle * 0.0174533f;
    w.Q = rotations::eu2om_d({0.0, static_cast<double>(tilt), 0.0});

    w.stiffness = BuildStiffness(enl);
    io::print("\nStiffness tensor (unit:GPa) = \n");
    for (int i = 0; i < 6; ++i)
        io::print("{} {} {} {} {} {}\n", w.stiffness[i], w.stiffness[i + 6], w.stiffness[i + 12],
                   w.stiffness[i + 18], w.stiffness[i + 24], w.stiffness[i + 30]);
}

}  // namespace kxhrebsd
