// Full linear cross-correlation of two square N x N windows by FFT, with the first maximum.
#pragma once

#include <array>
#include <cstdint>

// dims = (N, N), N >= 1, both entries equal (anything else ends the run with a message).
// refwin, patwin: N x N, first index fastest. xcf: (2N-1) x (2N-1), owned by the caller, written in full:
//   xcf(i, j) = M*M * sum_{p,q=1..N} refwin(p, q) * patwin(p + N - i, q + N - j),   M = 2N - 1,
// with patwin outside 1..N taken as 0 (the unnormalised FFT pair's factor M*M is kept). Index (N, N)
// (1-based) is zero shift: when the content of refwin at (p, q) lies in patwin at (p + d1, q + d2), the
// peak lies at (N - d1, N - d2).
// peakloc: 1-based (first, second) index of the first maximum in storage order (first index innermost,
// only a strictly greater value replaces the running maximum, so ties go to the earlier element and a NaN
// never wins; (1, 1) when nothing beats minus infinity).
// The work is done on a 2N x 2N grid with real-to-complex transforms (windowcorrelation::CorrelationWork,
// which the programs keep for a whole run); the call makes and destroys its own plans, so it must not run
// while another thread makes or destroys FFTW plans. It leaves every other FFTW plan usable.
void CrossCorrelateROI(const std::array<int32_t, 2>& dims, const double* refwin, const double* patwin, double* xcf,
                       std::array<int32_t, 2>& peakloc);
