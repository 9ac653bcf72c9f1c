// CrossCorrelateROI: both windows are zero-padded to 2N x 2N (at least the 2N - 1 points of the linear
// correlation, so nothing wraps around); the conjugate spectrum of the first times the spectrum of the
// second, transformed back, is the correlation; then the first maximum of the correlation array is located.
#include "hrebsd/CrossCorrelateROI.hpp"

#include "hrebsd/WindowCorrelation.hpp"
#include "korvexlib/error.hpp"

#include <fmt/format.h>

#include <vector>

void CrossCorrelateROI(const std::array<int32_t, 2>& dims, const double* refwin, const double* patwin, double* xcf,
                       std::array<int32_t, 2>& peakloc)
{
    const int32_t n = dims[0];
    if (n < 1 || dims[1] != n)
        error::fatalerror("CrossCorrelateROI",
                          fmt::format("windows must be square with side 1 or more, got ({}, {})", dims[0], dims[1]));
    // The programs keep the work object and the reference spectrum for a whole run; a single call makes both
    // for itself.
    windowcorrelation::CorrelationWork work(n);
    std::vector<double> spectrum(2 * work.spectrum_size());
    work.reference_spectrum(refwin, spectrum.data());
    work.correlate(spectrum.data(), patwin, xcf, peakloc);
}
