// CrossCorrelateROI: both windows are zero-padded to (2N-1) x (2N-1), the second turned by 180 degrees,
// so that the product of the two forward spectra, transformed back, is the linear correlation with no
// wrap-around; then the first maximum of the correlation array is located.
#include "hrebsd/CrossCorrelateROI.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/filters.hpp"

#include <fftw3.h>
#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <vector>

void CrossCorrelateROI(const std::array<int32_t, 2>& dims, const double* refwin, const double* patwin, double* xcf,
                       std::array<int32_t, 2>& peakloc)
{
    const int32_t n = dims[0];
    if (n < 1 || dims[1] != n)
        error::fatalerror("CrossCorrelateROI",
                          fmt::format("windows must be square with side 1 or more, got ({}, {})", dims[0], dims[1]));
    const int m = 2 * n - 1;
    const size_t mm = static_cast<size_t>(m) * m;

    // Padded windows: the first in the corner of the low indices, the second turned by 180 degrees.
    std::vector<double> padref(mm, 0.0), padpat(mm, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            padref[i + static_cast<size_t>(m) * j] = refwin[i + static_cast<size_t>(n) * j];
            padpat[i + static_cast<size_t>(m) * j] = patwin[(n - 1 - i) + static_cast<size_t>(n) * (n - 1 - j)];
        }

    fftw_complex* in = fftw_alloc_complex(mm);
    fftw_complex* out = fftw_alloc_complex(mm);
    if (in == nullptr || out == nullptr)
        error::fatalerror("CrossCorrelateROI", fmt::format("could not allocate the {} x {} FFT work arrays", m, m));
    std::memset(in, 0, sizeof(fftw_complex) * mm);
    std::memset(out, 0, sizeof(fftw_complex) * mm);

    // FFTW is row-major; the array is square, so its dimensions are (M, M) either way.
    fftw_plan planf = fftw_plan_dft_2d(m, m, in, out, FFTW_FORWARD, FFTW_ESTIMATE);

    std::vector<double> spectra(4 * mm);  // FP then FQ, interleaved real/imaginary
    double* fp = spectra.data();
    double* fq = spectra.data() + 2 * mm;
    auto forward = [&](const std::vector<double>& padded, double* spectrum) {
        for (size_t e = 0; e < mm; ++e) {
            in[e][0] = padded[e];
            in[e][1] = 0.0;
        }
        fftw_execute_dft(planf, in, out);
        std::memcpy(spectrum, out, sizeof(fftw_complex) * mm);
    };
    forward(padref, fp);
    forward(padpat, fq);

    // Ordinary complex product (no conjugate: the turn of the second window makes it a correlation),
    // held in the planned input array so that the backward transform meets FFTW's alignment rule.
    std::vector<double> product(2 * mm);
    for (size_t e = 0; e < mm; ++e) {
        const double a = fp[2 * e], b = fp[2 * e + 1], c = fq[2 * e], d = fq[2 * e + 1];
        product[2 * e] = a * c - b * d;
        product[2 * e + 1] = a * d + b * c;
    }
    fftw_plan planb = fftw_plan_dft_2d(m, m, in, out, FFTW_BACKWARD, FFTW_ESTIMATE);
    std::memcpy(in, product.data(), sizeof(fftw_complex) * mm);
    fftw_execute_dft(planb, in, out);

    // Real part, unscaled; first maximum in storage order.
    double best = -std::numeric_limits<double>::infinity();
    peakloc = {1, 1};
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const size_t e = i + static_cast<size_t>(m) * j;
            xcf[e] = out[e][0];
            if (xcf[e] > best) {
                best = xcf[e];
                peakloc = {i + 1, j + 1};
            }
        }

    fftw_destroy_plan(planf);
    fftw_destroy_plan(planb);
    fftw_free(in);
    fftw_free(out);
    filters::fftw_cleanup();
}
