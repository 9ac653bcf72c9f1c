// Resampling of a pattern by a 3 x 3 matrix about a projection centre, with Catmull-Rom cubic convolution
// (kernel parameter a = -1/2): the one-dimensional kernel, its 4 x 4 bicubic form and the pattern remap.
#pragma once

#include <array>
#include <cstdint>

#include <Eigen/Dense>

// Value at offset t from samples[1] towards samples[2]; the samples sit at -1, 0, 1, 2.
double CubicConvolution(const std::array<double, 4>& samples, double t);

// patch: 4 x 4, first index fastest, patch(2,2) (1-based) at the base position; tx along the second index
// (columns), ty along the first (rows). Rows are interpolated first, then the four results.
double BicubicInterpolate(const double* patch, double tx, double ty);

// inpat, outpat: nrows x ncols, (row, column), row index fastest. centre = (cx, cy, L): column and row of the
// projection centre (1-based pixel units) and its distance from the pattern plane. Every output pixel takes the
// input value where mat maps its direction (u, v, L) = (j - cx, cy - i, L), projected back onto the pattern
// plane; a source whose 4 x 4 neighbourhood leaves the input, or that is not finite, gives 0.
void RemapPattern(int32_t ncols, int32_t nrows, const Eigen::Matrix3d& mat, const std::array<double, 3>& centre,
                  const double* inpat, double* outpat);
