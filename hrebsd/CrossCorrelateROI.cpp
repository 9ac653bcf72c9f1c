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
#include <memory>

void CrossCorrelateROI(const std::array<int32_t, 2>& dims, const double* refwin, const double* patwin, double* xcf,
                       std::array<int32_t, 2>& peakloc)
{
    const int32_t n = dims[0];
    if (n < 1 || dims[1] != n)
        error::fatalerror("CrossCorrelateROI",
                          fmt::format("windows must be square with side 1 or more, got ({}, {})", dims[0], dims[1]));
    const int m = 2 * n - 1;
    const size_t mm = static_cast<size_t>(m) * m;

    fftw_complex* in = fftw_alloc_complex(mm);
    fftw_complex* out = fftw_alloc_complex(mm);
    if (in == nullptr || out == nullptr)
        error::fatalerror("CrossCorrelateROI", fmt::format("could not allocate the {} x {} FFT work arrays", m, m));

    // FFTW is row-major; the array is square, so its dimensions are (M, M) either way. FFTW_ESTIMATE reads
    // and writes neither array while planning, and every element of both is written before it is read
    // (the input in full by each padded window below, the output by each transform), so neither needs
    // clearing first.
    fftw_plan planf = fftw_plan_dft_2d(m, m, in, out, FFTW_FORWARD, FFTW_ESTIMATE);

    // Loads a padded window into the input array, real part only: the window in the corner of the low
    // indices (the second one turned by 180 degrees), zero in the rest.
    auto load = [&](const double* win, bool turned) {
        for (int j = 0; j < m; ++j) {
            fftw_complex* col = in + static_cast<size_t>(m) * j;
            int i = 0;
            if (j < n && !turned) {
                const double* src = win + static_cast<size_t>(n) * j;
                for (; i < n; ++i) {
                    col[i][0] = src[i];
                    col[i][1] = 0.0;
                }
            } else if (j < n) {
                const double* src = win + static_cast<size_t>(n) * (n - 1 - j);
                for (; i < n; ++i) {
                    col[i][0] = src[n - 1 - i];
                    col[i][1] = 0.0;
                }
            }
            for (; i < m; ++i) col[i][0] = col[i][1] = 0.0;
        }
    };

    // First spectrum FP, kept aside; the second, FQ, stays in the output array until the product is made.
    load(refwin, false);
    fftw_execute_dft(planf, in, out);
    const std::unique_ptr<double[]> fp(new double[2 * mm]);
    std::memcpy(fp.get(), out, sizeof(fftw_complex) * mm);
    load(patwin, true);
    fftw_execute_dft(planf, in, out);

    // Ordinary complex product (no conjugate: the turn of the second window makes it a correlation),
    // written into the planned input array so that the backward transform meets FFTW's alignment rule.
    fftw_plan planb = fftw_plan_dft_2d(m, m, in, out, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (size_t e = 0; e < mm; ++e) {
        const double a = fp[2 * e], b = fp[2 * e + 1], c = out[e][0], d = out[e][1];
        in[e][0] = a * c - b * d;
        in[e][1] = a * d + b * c;
    }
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
