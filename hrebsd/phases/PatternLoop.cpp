// The pattern loop of the HREBSD analysis: for one pattern, read and normalise it, measure the shift of every
// ROI against the reference (Hann window, band-pass filter, FFT cross-correlation, sub-pixel peak), correct
// the shifts for the pattern-centre movement when asked, fit the deformation gradient and derive the strain
// and lattice rotation tensors; and all patterns of the scan on every processor, in pattern order.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "hrebsd/FitDeformationGradient.hpp"
#include "korvexhdflib/patternread.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/parallel.hpp"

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

// Shift of ROI k of the current pattern against the reference, in pixels (x right, y up).
void MeasureROIShift(const HREBSDWork& w, PatternWork& pw, int32_t k, StageClock& clock)
{
    CutWindow(pw.patimage.data(), w.ny, w.N, w.rois.x(k), w.rois.y(k), pw.patroi.data());
    pw.correlation.prepare(w.bandpass, w.hann.data(), pw.patroi.data(), pw.patprep.data());
    clock.lap(&StageTimes::filtering);

    std::array<int32_t, 2> peakloc{};
    pw.correlation.correlate(w.refspectra[static_cast<size_t>(k - 1)], pw.patprep.data(), pw.xcf.data(), peakloc);
    clock.lap(&StageTimes::correlation);

    const std::array<float, 2> subpix = pw.correlation.refine(pw.xcf.data(), peakloc);
    clock.lap(&StageTimes::refinement);

    float* shift = &pw.roishifts[3 * static_cast<size_t>(k - 1)];
    shift[0] = -subpix[0];
    shift[1] = -subpix[1];
    shift[2] = 0.0f;
}

}  // namespace

void CutWindow(const float* image, int32_t ny, int32_t N, int32_t x, int32_t y, float* window)
{
    const int32_t h = N / 2;
    for (int32_t b = 0; b < N; ++b) {
        const float* column = image + static_cast<size_t>(ny) * (x - h - 1 + b) + (y - h - 1);
        for (int32_t a = 0; a < N; ++a) window[a + static_cast<size_t>(N) * b] = column[a];
    }
}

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

PatternOutcome AnalysePattern(const HREBSDNameListType& enl, HREBSDWork& w, int32_t i,
                              const std::vector<double>& eulerangles, HREBSDResults& results, StageTimes* times,
                              int worker)
{
    StageClock clock(times);
    PatternWork& pw = *w.workers.at(static_cast<size_t>(worker));
    const int32_t p = i - 1;
    const size_t ip = static_cast<size_t>(p);
    io::print("\nNumber of pattern = {}\n", i);
    clock.lap(&StageTimes::other);

    ReadExperimentalPattern(enl, w.nx, w.ny, p, pw.pattern.data());
    PatternToImage(pw.pattern.data(), w.nx, w.ny, pw.patimage.data());
    const patternmod::PatternStatistics stats = patternmod::normalisepattern(pw.patimage.data(), w.npix);
    clock.lap(&StageTimes::reading);

    // A blank frame (or one holding values that are not finite) cannot be normalised: its results are NaN
    // and the run goes on, so that no pattern already analysed is lost.
    if (!stats.normalised) {
        if (std::isfinite(stats.sd))
            io::print("Pattern {} has zero standard deviation: no shifts or fit, results set to NaN\n", i);
        else
            io::print("Pattern {} holds values that are not finite: no shifts or fit, results set to NaN\n", i);
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (size_t e = 0; e < 3 * kHREBSDROICount; ++e) results.shifts[3 * kHREBSDROICount * ip + e] = nan;
        for (size_t e = 0; e < 9; ++e) results.strain[9 * ip + e] = results.rotation[9 * ip + e] = nan;
        results.minf[ip] = nan;
        clock.lap(&StageTimes::other);
        return {};
    }
    // Filter parameters that the band-pass filter refuses end the run here, at the first ROI to be filtered
    // (the set-up made no masks for them): the same call reports them.
    if (w.bandpass.N == 0) windowcorrelation::MakeBandPass(w.N, enl.highpass, enl.lowpass);

    const bool pccorrection = enl.pccorrection == "y";
    for (int32_t k = 1; k <= w.rois.n; ++k) {
        MeasureROIShift(w, pw, k, clock);
        if (pccorrection) {
            float* shift = &pw.roishifts[3 * static_cast<size_t>(k - 1)];
            PatternCentreCorrection(enl, w.nx, w.ny, p, w.rois.x(k), w.rois.y(k), shift[0], shift[1]);
        }
    }

    // Fit of the deformation gradient to the 21 shifts, traction-free sample surface.
    const int32_t n = w.rois.n;
    std::vector<double> r(3 * static_cast<size_t>(n)), q(3 * static_cast<size_t>(n));
    for (size_t e = 0; e < r.size(); ++e) {
        r[e] = w.rois.vectors[e];
        q[e] = pw.roishifts[e];
    }
    std::array<double, 36> C{};
    for (size_t e = 0; e < 36; ++e) C[e] = w.stiffness[e];
    const std::array<double, 3> euler = {eulerangles[3 * ip], eulerangles[3 * ip + 1], eulerangles[3 * ip + 2]};
    Eigen::Matrix3d F;
    const FitOutcome fit = FitDeformationGradient(n, r.data(), q.data(), euler, C.data(), F, results.minf[ip], w.Q);
    PatternOutcome outcome;
    outcome.evaluationlimit = fit.evaluationlimit;
    if (fit.evaluationlimit)
        io::print("Pattern {}: the fit stopped at the evaluation limit ({} evaluations); its strain and rotation may "
                   "be inaccurate\n", i, kFitMaxEvaluations);
    // A misfit beyond single precision (stored as inf) comes from ROI vectors of absurd length, a wrong pattern
    // centre (the measured shifts are at most a window wide), or from shifts the pattern-centre correction made
    // absurd (the scan step over the detector pixel size): every change of F is lost against it, so the fit cannot
    // move from its start.
    outcome.misfitnotfinite = !std::isfinite(static_cast<float>(results.minf[ip]));
    if (outcome.misfitnotfinite)
        io::print(
            "Pattern {}: the misfit of the fit is not finite (inf in single precision); its strain and "
            "rotation are meaningless\n",
            i);
    clock.lap(&StageTimes::fit);

    Eigen::Matrix3d rot, eps;
    StrainAndRotation(F, w.Q, rot, eps);
    for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) {
            results.rotation[9 * ip + a + 3 * b] = rot(a, b);
            results.strain[9 * ip + a + 3 * b] = eps(a, b);
        }
    for (size_t e = 0; e < 3 * kHREBSDROICount; ++e)
        results.shifts[3 * kHREBSDROICount * ip + e] = pw.roishifts[e];

    io::print("\nLattice Rotation Matrix (w) = \n");
    for (int j = 0; j < 3; ++j) io::print("{} {} {}\n", rot(j, 0), rot(j, 1), rot(j, 2));
    io::print("\nStrain Tensor (e) = \n");
    for (int j = 0; j < 3; ++j) io::print("{} {} {}\n", eps(j, 0), eps(j, 1), eps(j, 2));
    clock.lap(&StageTimes::other);
    return outcome;
}

FitCounts AnalyseAllPatterns(const HREBSDNameListType& enl, HREBSDWork& work, const std::vector<double>& eulerangles,
                             HREBSDResults& results, int threads)
{
    threads = std::min<int>(std::max(threads, 1), static_cast<int>(work.workers.size()));
    std::vector<PatternOutcome> outcomes(static_cast<size_t>(std::max(results.numangles, 0)));
    parallel::ordered_for(results.numangles, threads, [&](std::int64_t k, int worker) {
        outcomes[static_cast<size_t>(k)] =
            AnalysePattern(enl, work, static_cast<int32_t>(k + 1), eulerangles, results, nullptr, worker);
    });
    FitCounts counts;
    for (const PatternOutcome& o : outcomes) {
        counts.evaluationlimit += o.evaluationlimit ? 1 : 0;
        counts.misfitnotfinite += o.misfitnotfinite ? 1 : 0;
    }
    return counts;
}

}  // namespace kxhrebsd
