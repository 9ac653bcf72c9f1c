// Constrained fit of a pattern's deformation gradient to its ROI shifts (COBYLA, traction-free surface).
#pragma once

#include <array>
#include <cstdint>

#include <Eigen/Dense>

using Matrix6d = Eigen::Matrix<double, 6, 6>;

// r, q: 3 x count (first index fastest); C: 6 x 6 stiffness in Voigt order (GPa), first index fastest;
// Q: the sample-tilt rotation. Prints "found min at x = ..." and "min |f(x)| = ..." on success.
void FitDeformationGradient(int32_t count, const double* r, const double* q, const std::array<double, 3>& euler,
                            const double* C, Eigen::Matrix3d& F, double& minf, const Eigen::Matrix3d& Q);

// NLopt callbacks (C API form): x holds F column by column.
double ShiftMisfitObjective(unsigned n, const double* x, double* gradient, void* data);
double TractionFreeConstraint(unsigned n, const double* x, double* gradient, void* data);

// Bond stress (M) and strain (N) transformation matrices of the orientation of the Euler angles.
void BondMatrices(const std::array<double, 3>& euler, Matrix6d& M, Matrix6d& N);

// Inverse of an n x n matrix (column-major) by LAPACK dgetrf/dgetri.
Eigen::MatrixXd InvertMatrix(int32_t n, const Eigen::MatrixXd& A);
