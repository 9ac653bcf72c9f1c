// Resampling of a pattern by a 3 x 3 matrix about a projection centre, with Catmull-Rom cubic convolution.
#pragma once

#include <array>
#include <cstdint>

#include <Eigen/Dense>

double CubicConvolution(const std::array<double, 4>& samples, double t);
// patch: 4 x 4, first index fastest; tx along the second index, ty along the first.
double BicubicInterpolate(const double* patch, double tx, double ty);
// inpat, outpat: nrows x ncols, (row, column), row index fastest. centre = (cx, cy, L).
void RemapPattern(int32_t ncols, int32_t nrows, const Eigen::Matrix3d& mat, const std::array<double, 3>& centre,
                  const double* inpat, double* outpat);
