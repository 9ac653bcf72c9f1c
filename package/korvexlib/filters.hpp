// filters module: the 2-D Hann window and the Fourier-space band-pass filter applied to pattern windows
// (ROIs) before they are cross-correlated, with a holder for FFTW plans that knows when an FFTW clean-up
// has made its plan unusable.
#pragma once

#include <fftw3.h>

#include <array>
#include <cstdint>
#include <vector>

namespace filters {

// Fills hann (n x n, first index fastest) with the separable Hann window
//   hann(i, j) = w(i) * w(j),   w(k) = 0.5 * (1 - cos(2 pi (k - 1) / (n - 1))),   k = 1..n,
// evaluated in double precision and rounded to single precision once. Both edges are 0, the middle 1
// (n odd) or nearly 1 (n even). n = 1 gives the single weight 1. n < 1 ends the run (fatalerror).
void hannwindow(int32_t n, float* hann);

// Number of FFTW clean-ups performed so far through filters::fftw_cleanup. A plan made in one generation
// is undefined in every later one.
std::uint64_t fftw_generation();

// The suite's one FFTW clean-up: destroys every plan still held by a filters::plan, marks those holders
// outdated, advances the FFTW generation and then calls ::fftw_cleanup. Every caller (CrossCorrelateROI
// at the end of each call, the preview after its sweep) goes through this function, never through
// ::fftw_cleanup directly, so that an outdated plan is always detected rather than executed.
void fftw_cleanup();

// Holder of one two-dimensional complex FFTW plan made by init_bandpassfilter. It records the FFTW
// generation it was made in, the transform direction, the extents and the arrays it was planned on.
// applybandpassfilter refuses (fatalerror) a plan that was never made, was made before a later
// fftw_cleanup (for example the one that ends every CrossCorrelateROI call), or belongs to other arrays.
// Not copyable, not movable: callers keep one object per plan for as long as they use it. The plan is
// destroyed by the holder's destructor, by the next init_bandpassfilter on the same holder, or by the
// next filters::fftw_cleanup, whichever comes first. Made and destroyed on one thread at a time, like FFTW
// plans themselves; a plan that exists may be executed by applybandpassfilter on any thread.
class plan {
public:
    plan() = default;
    ~plan();
    plan(const plan&) = delete;
    plan& operator=(const plan&) = delete;
    plan(plan&&) = delete;
    plan& operator=(plan&&) = delete;

    // True when the plan was made and no FFTW clean-up has happened since.
    bool valid() const;

private:
    friend void init_bandpassfilter(const std::array<int32_t, 2>&, float, float, float*, float*, fftw_complex*,
                                    fftw_complex*, plan&, plan&);
    friend void bandpassplans(const std::array<int32_t, 2>&, fftw_complex*, fftw_complex*, plan&, plan&);
    friend void applybandpassfilter(const double*, const std::array<int32_t, 2>&, const double*, const double*,
                                    fftw_complex*, fftw_complex*, const plan&, const plan&, double*);
    friend void fftw_cleanup();

    void reset();  // destroys a live plan and forgets it

    fftw_plan handle_ = nullptr;
    std::uint64_t generation_ = 0;
    bool made_ = false;  // made at least once (distinguishes "outdated" from "never made")
    int sign_ = 0;
    int32_t n1_ = 0, n2_ = 0;
    const fftw_complex* in_ = nullptr;
    const fftw_complex* out_ = nullptr;
};

// Band-pass filter set-up for windows of extents dims = (n1, n2) (first index fastest).
// The masks (n1 x n2, single precision, first index fastest) are stored in FFTW's unshifted frequency
// order: element (k1, k2), 0-based, belongs to the signed frequencies f = k for k <= n/2, k - n otherwise,
// on each axis. With the normalised frequency radius rho = sqrt((f1/n1)^2 + (f2/n2)^2) (0 at the mean,
// 0.5 at the Nyquist frequency of an axis):
//   hpmask = 1 - exp(-rho^2 / (2 highpass^2))   for highpass > 0;  hpmask = 1 everywhere for highpass = 0
//                                               (no high-pass), so the mean survives only then;
//   lpmask = exp(-rho^2 / (2 lowpass^2))        for lowpass > 0.
// Both masks are evaluated in double precision and rounded to single precision once. Larger highpass
// removes more of the slowly varying background; larger lowpass keeps more fine detail.
// planf (forward, FFTW_FORWARD) and planb (backward, FFTW_BACKWARD) are made with FFTW_ESTIMATE on inp ->
// outp, which must hold n1 * n2 complex values (from fftw_alloc_complex); planning does not write to them.
// Ends the run (fatalerror naming the value) when n1 or n2 < 1, highpass < 0, lowpass <= 0, or either
// parameter is not finite.
void init_bandpassfilter(const std::array<int32_t, 2>& dims, float highpass, float lowpass, float* hpmask,
                         float* lpmask, fftw_complex* inp, fftw_complex* outp, plan& planf, plan& planb);

// The two halves of init_bandpassfilter, for callers that keep the plans for many filter pairs or the masks
// for many windows: bandpassmasks fills the masks (same values and checks of dims, highpass and lowpass),
// bandpassplans makes the two plans on inp -> outp (same checks of dims). Planning is not thread-safe: make
// plans on one thread at a time.
void bandpassmasks(const std::array<int32_t, 2>& dims, float highpass, float lowpass, float* hpmask, float* lpmask);
void bandpassplans(const std::array<int32_t, 2>& dims, fftw_complex* inp, fftw_complex* outp, plan& planf,
                   plan& planb);

// Filters one window (n1 x n2 doubles, first index fastest): forward transform with planf, multiplication
// of every coefficient by hpmask * lpmask (double-precision copies of the set-up's masks), backward
// transform with planb, real part divided by n1 * n2. Returns the filtered window (n1 x n2 doubles).
// inp and outp are the arrays the plans were made on and are overwritten. Ends the run (fatalerror) when a
// plan is missing, outdated by an FFTW clean-up, of the wrong direction, or made for other extents or arrays.
std::vector<double> applybandpassfilter(const double* window, const std::array<int32_t, 2>& dims,
                                        const double* hpmask, const double* lpmask, fftw_complex* inp,
                                        fftw_complex* outp, const plan& planf, const plan& planb);
// The same, writing the filtered window into `filtered` (n1 x n2 doubles) instead of a new array. Different
// threads may filter at once, each with its own plans and arrays.
void applybandpassfilter(const double* window, const std::array<int32_t, 2>& dims, const double* hpmask,
                         const double* lpmask, fftw_complex* inp, fftw_complex* outp, const plan& planf,
                         const plan& planb, double* filtered);

}  // namespace filters
