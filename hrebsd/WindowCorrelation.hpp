// The shift measurement of one pair of windows, shared by KXHREBSD (every ROI of every pattern against the
// same ROI of the reference pattern) and KXHREBSDpreview (the centre window against the displaced window,
// for every filter pair): Hann window, band-pass filter, cross-correlation, 5 x 5 block around the integer
// peak and sub-pixel refinement. What stays fixed is made once: the transforms' plans and work arrays per
// thread and run, the filter masks per filter pair, the reference window's spectrum per scan.
//
// Precision. The values pass through single precision between the stages on purpose, and the results
// written to the result files depend on it bit for bit: the windowed window is formed in single precision
// (window times Hann weight), widened to double for the filter, the filtered window is rounded to single
// precision and widened again for the correlation, and the 5 x 5 block of the correlation is rounded to
// single precision for the refinement, which works on single-precision grids and returns single-precision
// offsets (KXHREBSD keeps the shifts in single precision and its fit widens them again). The filter, the
// correlation and the interpolation compute in double precision on those widened copies. Do not keep the
// intermediate values in double precision "for accuracy": that changes every shift. The transforms' plans
// and sizes, by contrast, change only the last bits of the double-precision correlation.
#pragma once

#include <fftw3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvexlib/filters.hpp"

namespace windowcorrelation {

// Array from fftw_malloc (aligned as FFTW's vector code expects), released with fftw_free.
struct FFTWFree {
    void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FFTWArray = std::unique_ptr<T[], FFTWFree>;

// The band-pass filter of one (highpass, lowpass) pair for windows of side N: the masks, formed in single
// precision (filters::bandpassmasks) and widened to the doubles the filter multiplies by.
struct BandPass {
    int32_t N = 0;
    std::vector<double> hpmaskd, lpmaskd;  // N x N
};
BandPass MakeBandPass(int32_t N, float highpass, float lowpass);

// Plans and work arrays of the cross-correlation of two N x N windows: real-to-complex transforms on a
// 2N x 2N grid (any grid of at least 2N - 1 holds the linear correlation without wrap-around; 2N is a
// product of small primes, 2N - 1 often a prime). Plans are made with FFTW_ESTIMATE, so the same inputs
// always give the same values. Making and destroying plans is not thread-safe: make these objects on one
// thread at a time (before any worker starts) and destroy them before filters::fftw_cleanup; each thread
// then correlates with its own object.
class CorrelationWork {
public:
    explicit CorrelationWork(int32_t N);
    ~CorrelationWork();
    CorrelationWork(const CorrelationWork&) = delete;
    CorrelationWork& operator=(const CorrelationWork&) = delete;

    int32_t N() const { return n_; }
    int32_t grid() const { return l_; }                 // L = 2N
    size_t spectrum_size() const { return spectrum_; }  // complex values of one spectrum, L x (L/2 + 1)

    // The spectrum that a window is correlated against: conj(FFT of the window zero-padded to L x L),
    // multiplied by (2N - 1)^2 / L^2 so that the correlation keeps the scale of the (2N - 1)-point
    // transform pair. `spectrum` receives 2 * spectrum_size() doubles (real, imaginary).
    void reference_spectrum(const double* window, double* spectrum);
    void reference_spectrum(const float* window, double* spectrum);

    // xcf ((2N - 1) x (2N - 1), first index fastest) = the correlation of the reference window whose
    // spectrum is given with `window`, with CrossCorrelateROI's layout, scale and first-maximum rule;
    // peakloc = its 1-based first maximum in storage order.
    void correlate(const double* spectrum, const double* window, double* xcf, std::array<int32_t, 2>& peakloc);
    void correlate(const double* spectrum, const float* window, double* xcf, std::array<int32_t, 2>& peakloc);

private:
    template <class T>
    void load(const T* window);
    // Ends the run when filters::fftw_cleanup has run since the plans were made: FFTW's plans are then
    // undefined and may be neither executed nor destroyed.
    void check_plans() const;
    template <class T>
    void spectrum_into(const T* window, double* spectrum);
    template <class T>
    void spectrum_of(const double* spectrum, const T* window, double* xcf, std::array<int32_t, 2>& peakloc);

    int32_t n_ = 0, l_ = 0;
    size_t spectrum_ = 0;
    FFTWArray<double> real_;         // L x L
    FFTWArray<fftw_complex> freq_;   // L x (L/2 + 1)
    fftw_plan forward_ = nullptr, backward_ = nullptr;
    std::uint64_t generation_ = 0;  // filters::fftw_generation() when the plans were made
};

// Everything one thread needs for the whole step on N x N windows: the band-pass filter's N x N complex
// transforms and work arrays, the correlation's, the refinement grids. Same rules as CorrelationWork.
class Workspace {
public:
    explicit Workspace(int32_t N);
    int32_t N() const { return n_; }

    // prepared = Hann-weighted, band-pass-filtered window in single precision:
    //   prepared(e) = float(filter(double(float(window(e) * hann(e))))(e)),
    // the filter being filters::applybandpassfilter with the pair's double-precision masks.
    void prepare(const BandPass& bandpass, const float* hann, const float* window, float* prepared);

    // The spectrum of a prepared reference window (2 * spectrum_size() doubles), made once for all the
    // windows it is correlated with.
    std::vector<double> reference_spectrum(const float* prepared);

    // Cross-correlation of a prepared window with a reference spectrum: xcf ((2N - 1) x (2N - 1)) and its
    // first maximum peakloc.
    void correlate(const std::vector<double>& spectrum, const float* prepared, double* xcf,
                   std::array<int32_t, 2>& peakloc);

    // The sub-pixel peak: the 5 x 5 block of xcf around peakloc in single precision (ExtractPeakBlock) and
    // RefinePeakPosition with step 0.01 on the 5-point coarse and 401-point fine grids.
    std::array<float, 2> refine(const double* xcf, const std::array<int32_t, 2>& peakloc);

    size_t spectrum_size() const { return correlation_.spectrum_size(); }

private:
    int32_t n_;
    FFTWArray<fftw_complex> inp_, outp_;  // N x N, the filter's transform arrays
    filters::plan planf_, planb_;
    std::vector<double> windowed_, filtered_;  // N x N
    CorrelationWork correlation_;
    std::array<float, 5> coarse_{};
    std::array<float, 401> fine_{};
};

}  // namespace windowcorrelation
