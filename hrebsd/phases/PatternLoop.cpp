// The pattern loop of the HREBSD analysis: for one pattern, read and normalise it, measure the shift of every
// ROI against the reference (Hann window, band-pass filter, FFT cross-correlation, sub-pixel peak), correct
// the shifts for the pattern-centre movement when asked, fit the deformation gradient and derive the strain
// and lattice rotation tensors.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "hrebsd/CrossCorrelateROI.hpp"
#include "hrebsd/FitDeformationGradient.hpp"
#include "hrebsd/RefinePeakPosition.hpp"

namespace kxhrebsd {

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time since the last lap to one stage (when stage times are kept).
class StageClock {
public:
    explicit StageClock(StageTimes* t) : t_(t) { if (t_) last_ = Clock::now(); }
    void lap(double StageTimes::*stage)
    {
        if (!t_) return;
        const auto now = Clock::now();
        t_->*stage += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }

private:
    StageTimes* t_;
    Clock::time_point last_{};
};

// Cuts the N x N window of ROI k (rows y - h to y + h - 1, columns x - h to x + h - 1) out of an image.
void CutWindow(const float* image, int32_t ny, int32_t N, int32_t x, int32_t y, float* window)
{
    const int32_t h = N / 2;
    for (int32_t b = 0; b < N; ++b) {
        const float* column = image + static_cast<size_t>(ny) * (x - h - 1 + b) + (y - h - 1);
        for (int32_t a = 0; a < N; ++a) window[a + static_cast<size_t>(N) * b] = column[a];
    }
}

// Shift of ROI k of the current pattern against the reference, in pixels (x right, y up).
void MeasureROIShift(const HREBSDNameListType& enl, HREBSDWork& w, int32_t k, StageClock& clock)
{
    const int32_t N = w.N;
    const size_t nn = static_cast<size_t>(N) * N;
    const std::array<int32_t, 2> dims = {N, N};

    CutWindow(w.refimage.data(), w.ny, N, w.rois.x(k), w.rois.y(k), w.refroi.data());
    CutWindow(w.patimage.data(), w.ny, N, w.rois.x(k), w.rois.y(k), w.patroi.data());

    // The filter plans are made anew for every ROI: each cross-correlation ends with an FFTW clean-up.
    filters::init_bandpassfilter(dims, enl.highpass, enl.lowpass, w.hpmask.data(), w.lpmask.data(), w.inp.get(),
                                 w.outp.get(), w.planf, w.planb);
    for (size_t e = 0; e < nn; ++e) {
        w.hpmaskd[e] = w.hpmask[e];
        w.lpmaskd[e] = w.lpmask[e];
        w.refprep[e] = w.refroi[e] * w.hann[e];
        w.rrdata[e] = w.refprep[e];
        w.patprep[e] = w.patroi[e] * w.hann[e];
        w.ppdata[e] = w.patprep[e];
    }
    const std::vector<double> ffdata = filters::applybandpassfilter(
        w.rrdata.data(), dims, w.hpmaskd.data(), w.lpmaskd.data(), w.inp.get(), w.outp.get(), w.planf, w.planb);
    const std::vector<double> pfdata = filters::applybandpassfilter(
        w.ppdata.data(), dims, w.hpmaskd.data(), w.lpmaskd.data(), w.inp.get(), w.outp.get(), w.planf, w.planb);
    for (size_t e = 0; e < nn; ++e) {
        w.refprep[e] = static_cast<float>(ffdata[e]);
        w.patprep[e] = static_cast<float>(pfdata[e]);
        w.refwin[e] = w.refprep[e];
        w.patwin[e] = w.patprep[e];
    }
    clock.lap(&StageTimes::filtering);

    std::array<int32_t, 2> peakloc{};
    CrossCorrelateROI(dims, w.refwin.data(), w.patwin.data(), w.xcf.data(), peakloc);
    ExtractPeakBlock(w.xcf.data(), 2 * N - 1, peakloc, w.zblock.data());
    clock.lap(&StageTimes::correlation);

    std::array<float, 2> subpix{};
    RefinePeakPosition(peakloc, w.zblock.data(), 2 * N - 1, 0.01f, 5, w.coarse.data(), 401, w.fine.data(), subpix);
    clock.lap(&StageTimes::refinement);

    float* shift = &w.roishifts[3 * static_cast<size_t>(k - 1)];
    shift[0] = -subpix[0];
    shift[1] = -subpix[1];
    shift[2] = 0.0f;
}

}  // namespace

void PatternCentreCorrection(const HREBSDNameListType& enl, int32_t nx, int32_t ny, int32_t p, int32_t xk, int32_t yk,
                             float& sx, float& sy)
{
    const int32_t W = enl.scanwidth;
    const int32_t drow = p / W - enl.refy;
    const int32_t dcol = p % W - enl.refx;
    const float dy = static_cast<float>(drow) * 1e-6f * enl.stepsize;
    const float dx = static_cast<float>(dcol) * 1e-6f * enl.stepsize;
    const float pix = enl.pixelsize * 1e-6f;
    const float s = 0.3420197f, c = 0.9396928f;
    sy = sy - (dy / pix) * (c - (static_cast<float>(ny / 2) - static_cast<float>(ny - yk)) * s / enl.pcl);
    sx = sx - ((dy * s * (static_cast<float>(nx / 2) - static_cast<float>(xk))) / enl.pcl - dx) / pix;
}

bool AnalysePattern(const HREBSDNameListType& enl, HREBSDWork& w, int32_t i, const std::vector<double>& eulerangles,
                    HREBSDResults& results, StageTimes* times)
{
    StageClock clock(times);
    const int32_t p = i - 1;
    const size_t ip = static_cast<size_t>(p);
    fmt::print("\nNumber of pattern = {}\n", i);
    clock.lap(&StageTimes::other);

    ReadExperimentalPattern(enl, w.nx, w.ny, p, w.pattern.data());
    PatternToImage(w.pattern.data(), w.nx, w.ny, w.patimage.data());
    const ImageStatistics stats = ImageMoments(w.patimage.data(), w.npix);
    clock.lap(&StageTimes::reading);

    // A blank frame (or one holding non-finite values) cannot be normalised: its results are NaN and the run
    // goes on, so that no pattern already analysed is lost.
    if (stats.constant || !std::isfinite(stats.sd)) {
        if (std::isfinite(stats.sd))
            fmt::print("Pattern {} has zero standard deviation: no shifts or fit, results set to NaN\n", i);
        else
            fmt::print("Pattern {} holds values that are not finite: no shifts or fit, results set to NaN\n", i);
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (size_t e = 0; e < 3 * kHREBSDROICount; ++e) results.shifts[3 * kHREBSDROICount * ip + e] = nan;
        for (size_t e = 0; e < 9; ++e) results.strain[9 * ip + e] = results.rotation[9 * ip + e] = nan;
        results.minf[ip] = nan;
        clock.lap(&StageTimes::other);
        return false;
    }
    NormaliseImage(w.patimage.data(), w.npix, stats);
    clock.lap(&StageTimes::reading);

    const bool pccorrection = enl.pccorrection == "y";
    for (int32_t k = 1; k <= w.rois.n; ++k) {
        MeasureROIShift(enl, w, k, clock);
        if (pccorrection) {
            float* shift = &w.roishifts[3 * static_cast<size_t>(k - 1)];
            PatternCentreCorrection(enl, w.nx, w.ny, p, w.rois.x(k), w.rois.y(k), shift[0], shift[1]);
        }
    }

    // Fit of the deformation gradient to the 21 shifts, traction-free sample surface.
    const int32_t n = w.rois.n;
    std::vector<double> r(3 * static_cast<size_t>(n)), q(3 * static_cast<size_t>(n));
    for (size_t e = 0; e < r.size(); ++e) {
        r[e] = w.rois.vectors[e];
        q[e] = w.roishifts[e];
    }
    std::array<double, 36> C{};
    for (size_t e = 0; e < 36; ++e) C[e] = w.stiffness[e];
    const std::array<double, 3> euler = {eulerangles[3 * ip], eulerangles[3 * ip + 1], eulerangles[3 * ip + 2]};
    Eigen::Matrix3d F;
    const FitOutcome fit = FitDeformationGradient(n, r.data(), q.data(), euler, C.data(), F, results.minf[ip], w.Q);
    if (fit.evaluationlimit)
        fmt::print("Pattern {}: the fit stopped at the evaluation limit ({} evaluations); its strain and rotation may "
                   "be inaccurate\n", i, kFitMaxEvaluations);
    clock.lap(&StageTimes::fit);

    Eigen::Matrix3d rot, eps;
    StrainAndRotation(F, w.Q, rot, eps);
    for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) {
            results.rotation[9 * ip + a + 3 * b] = rot(a, b);
            results.strain[9 * ip + a + 3 * b] = eps(a, b);
        }
    for (size_t e = 0; e < 3 * kHREBSDROICount; ++e)
        results.shifts[3 * kHREBSDROICount * ip + e] = w.roishifts[e];

    fmt::print("\nLattice Rotation Matrix (w) = \n");
    for (int j = 0; j < 3; ++j) fmt::print("{} {} {}\n", rot(j, 0), rot(j, 1), rot(j, 2));
    fmt::print("\nStrain Tensor (e) = \n");
    for (int j = 0; j < 3; ++j) fmt::print("{} {} {}\n", eps(j, 0), eps(j, 1), eps(j, 2));
    clock.lap(&StageTimes::other);
    return fit.evaluationlimit;
}

}  // namespace kxhrebsd
