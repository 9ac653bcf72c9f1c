// The shift measurement of one pair of windows: filter masks, per-thread transforms, reference spectra, the
// cross-correlation on a 2N x 2N grid laid out as the (2N - 1) x (2N - 1) correlation array, and the
// sub-pixel peak.
#include "hrebsd/WindowCorrelation.hpp"

#include "hrebsd/RefinePeakPosition.hpp"
#include "korvexlib/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace windowcorrelation {

BandPass MakeBandPass(int32_t N, float highpass, float lowpass)
{
    BandPass b;
    b.N = N;
    const size_t nn = static_cast<size_t>(std::max(N, 0)) * std::max(N, 0);
    std::vector<float> hpmask(nn, 0.0f), lpmask(nn, 0.0f);
    filters::bandpassmasks({N, N}, highpass, lowpass, hpmask.data(), lpmask.data());
    b.hpmaskd.assign(hpmask.begin(), hpmask.end());
    b.lpmaskd.assign(lpmask.begin(), lpmask.end());
    return b;
}

CorrelationWork::CorrelationWork(int32_t N) : n_(N), l_(2 * N)
{
    if (N < 1)
        error::fatalerror("CrossCorrelateROI", fmt::format("windows must be square with side 1 or more, got ({}, {})",
                                                           N, N));
    const size_t ll = static_cast<size_t>(l_) * l_;
    spectrum_ = static_cast<size_t>(l_) * (l_ / 2 + 1);
    real_.reset(fftw_alloc_real(ll));
    freq_.reset(fftw_alloc_complex(spectrum_));
    if (!real_ || !freq_)
        error::fatalerror("CrossCorrelateROI", fmt::format("could not allocate the {} x {} FFT work arrays", l_, l_));
    // FFTW is row-major: its last dimension, the one the real-to-complex transform halves, is our first
    // index (fastest). Both dimensions are L, so the shapes agree either way.
    generation_ = filters::fftw_generation();
    forward_ = fftw_plan_dft_r2c_2d(l_, l_, real_.get(), freq_.get(), FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_c2r_2d(l_, l_, freq_.get(), real_.get(), FFTW_ESTIMATE);
    if (forward_ == nullptr || backward_ == nullptr)
        error::fatalerror("CrossCorrelateROI", fmt::format("FFTW could not plan a {} x {} transform", l_, l_));
}

CorrelationWork::~CorrelationWork()
{
    if (generation_ != filters::fftw_generation()) return;  // already gone with the clean-up
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (backward_ != nullptr) fftw_destroy_plan(backward_);
}

void CorrelationWork::check_plans() const
{
    if (generation_ != filters::fftw_generation())
        error::fatalerror("CrossCorrelateROI", "the correlation's FFT plans were made before an FFTW clean-up "
                                               "and can no longer be used");
}

// The window in the corner of the low indices of the L x L grid, zero elsewhere, at full double precision.
template <class T>
void CorrelationWork::load(const T* window)
{
    const size_t n = static_cast<size_t>(n_), l = static_cast<size_t>(l_);
    double* r = real_.get();
    for (size_t j = 0; j < l; ++j) {
        double* col = r + l * j;
        size_t i = 0;
        if (j < n)
            for (; i < n; ++i) col[i] = static_cast<double>(window[i + n * j]);
        for (; i < l; ++i) col[i] = 0.0;
    }
}

template <class T>
void CorrelationWork::spectrum_into(const T* window, double* spectrum)
{
    check_plans();
    load(window);
    fftw_execute(forward_);
    // With the conjugate, the backward transform of spectrum x FFT(second window) at shift s is
    // L^2 sum_p first(p) second(p + s): the correlation, scaled here to the (2N - 1)^2 of the
    // correlation array's transform pair.
    const double m = 2.0 * n_ - 1.0;
    const double scale = (m * m) / (static_cast<double>(l_) * l_);
    const fftw_complex* f = freq_.get();
    for (size_t e = 0; e < spectrum_; ++e) {
        spectrum[2 * e] = f[e][0] * scale;
        spectrum[2 * e + 1] = -f[e][1] * scale;
    }
}

void CorrelationWork::reference_spectrum(const double* window, double* spectrum) { spectrum_into(window, spectrum); }

void CorrelationWork::reference_spectrum(const float* window, double* spectrum) { spectrum_into(window, spectrum); }

template <class T>
void CorrelationWork::spectrum_of(const double* spectrum, const T* window, double* xcf,
                                  std::array<int32_t, 2>& peakloc)
{
    check_plans();
    load(window);
    fftw_execute(forward_);
    fftw_complex* f = freq_.get();
    for (size_t e = 0; e < spectrum_; ++e) {
        const double a = spectrum[2 * e], b = spectrum[2 * e + 1], c = f[e][0], d = f[e][1];
        f[e][0] = a * c - b * d;
        f[e][1] = a * d + b * c;
    }
    fftw_execute(backward_);

    // Shift s = N - i (1-based i) of the correlation array sits at s mod L of the grid, on both axes; the
    // first maximum is taken in the array's storage order.
    const int32_t n = n_, l = l_, m = 2 * n_ - 1;
    const double* r = real_.get();
    double best = -std::numeric_limits<double>::infinity();
    peakloc = {1, 1};
    for (int32_t j = 0; j < m; ++j) {
        const int32_t b = j < n ? n - 1 - j : l + n - 1 - j;
        const double* col = r + static_cast<size_t>(l) * b;
        double* out = xcf + static_cast<size_t>(m) * j;
        for (int32_t i = 0; i < m; ++i) {
            const int32_t a = i < n ? n - 1 - i : l + n - 1 - i;
            const double v = col[a];
            out[i] = v;
            if (v > best) {
                best = v;
                peakloc = {i + 1, j + 1};
            }
        }
    }
}

void CorrelationWork::correlate(const double* spectrum, const double* window, double* xcf,
                                std::array<int32_t, 2>& peakloc)
{
    spectrum_of(spectrum, window, xcf, peakloc);
}

void CorrelationWork::correlate(const double* spectrum, const float* window, double* xcf,
                                std::array<int32_t, 2>& peakloc)
{
    spectrum_of(spectrum, window, xcf, peakloc);
}

Workspace::Workspace(int32_t N) : n_(N), correlation_(N)
{
    const size_t nn = static_cast<size_t>(N) * N;
    inp_.reset(fftw_alloc_complex(nn));
    outp_.reset(fftw_alloc_complex(nn));
    if (!inp_ || !outp_) error::stop("could not allocate hpmask, inp, outp arrays");
    std::fill_n(&inp_[0][0], 2 * nn, 0.0);
    std::fill_n(&outp_[0][0], 2 * nn, 0.0);
    filters::bandpassplans({N, N}, inp_.get(), outp_.get(), planf_, planb_);
    windowed_.assign(nn, 0.0);
    filtered_.assign(nn, 0.0);
    MakeRefinementGrids(coarse_, fine_);
}

void Workspace::prepare(const BandPass& bandpass, const float* hann, const float* window, float* prepared)
{
    const size_t nn = static_cast<size_t>(n_) * n_;
    for (size_t e = 0; e < nn; ++e) windowed_[e] = static_cast<double>(window[e] * hann[e]);
    filters::applybandpassfilter(windowed_.data(), {n_, n_}, bandpass.hpmaskd.data(), bandpass.lpmaskd.data(),
                                 inp_.get(), outp_.get(), planf_, planb_, filtered_.data());
    for (size_t e = 0; e < nn; ++e) prepared[e] = static_cast<float>(filtered_[e]);
}

std::vector<double> Workspace::reference_spectrum(const float* prepared)
{
    std::vector<double> spectrum(2 * correlation_.spectrum_size());
    correlation_.reference_spectrum(prepared, spectrum.data());
    return spectrum;
}

void Workspace::correlate(const std::vector<double>& spectrum, const float* prepared, double* xcf,
                          std::array<int32_t, 2>& peakloc)
{
    correlation_.correlate(spectrum.data(), prepared, xcf, peakloc);
}

std::array<float, 2> Workspace::refine(const double* xcf, const std::array<int32_t, 2>& peakloc)
{
    const int32_t ncc = 2 * n_ - 1;
    std::array<float, 25> zblock{};
    ExtractPeakBlock(xcf, ncc, peakloc, zblock.data());
    std::array<float, 2> subpix{};
    RefinePeakPosition(peakloc, zblock.data(), ncc, 0.01f, 5, coarse_.data(), 401, fine_.data(), subpix);
    return subpix;
}

}  // namespace windowcorrelation
