// Full linear cross-correlation of two square N x N windows by FFT, with the first maximum.
#pragma once

#include <array>
#include <cstdint>

// refwin, patwin: N x N, first index fastest. xcf: (2N-1) x (2N-1), owned by the caller; index (N, N)
// (1-based) is zero shift. peakloc: 1-based (first, second) index of the first maximum in storage order.
// Every call ends with fftw_cleanup: no FFTW plan made before the call may be executed after it.
void CrossCorrelateROI(const std::array<int32_t, 2>& dims, const double* refwin, const double* patwin, double* xcf,
                       std::array<int32_t, 2>& peakloc);
