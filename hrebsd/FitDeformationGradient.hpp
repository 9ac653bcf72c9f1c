// Constrained fit of a pattern's deformation gradient F to its ROI shifts (COBYLA, traction-free surface),
// with the shift-misfit objective, the sample-surface normal-stress constraint and the Bond matrices that
// carry the crystal's stiffness into the sample frame.
#pragma once

#include <array>
#include <cstdint>

#include <Eigen/Dense>

using Matrix6d = Eigen::Matrix<double, 6, 6>;

// How a fit ended: the objective evaluations it used and whether it stopped at the evaluation limit (its F is
// then the best point found so far, which may lie far from the constrained minimum).
struct FitOutcome {
    int evaluations = 0;
    bool evaluationlimit = false;
};

// The evaluation limit of one fit.
inline constexpr int kFitMaxEvaluations = 800;

// r, q: 3 x count (first index fastest): ROI vectors (x right, y up, z = pattern-centre distance L) and the
// measured shifts, in pixels; count must be at least 21 (the objective reads the first 21), otherwise the run
// ends with a message. euler: the pattern's Bunge Euler angles (radians). C: 6 x 6 stiffness in Voigt order
// (GPa), first index fastest. Q: the sample-tilt rotation. F comes back as the fitted deformation gradient and
// minf as the objective there. Prints "found min at x = ..." and "min |f(x)| = ..." on success; a failed
// optimisation prints "nlopt failed!" and stops with code 1.
FitOutcome FitDeformationGradient(int32_t count, const double* r, const double* q, const std::array<double, 3>& euler,
                                  const double* C, Eigen::Matrix3d& F, double& minf, const Eigen::Matrix3d& Q);

// NLopt callbacks (C API form): x holds F column by column; gradient is never requested by COBYLA and is
// left untouched. Objective data: >= 21 contiguous records (r1, r2, r3, q1, q2, q3). Constraint data: 9 x 9
// column-major, S (sample-frame stiffness) in rows/columns 1..6 and Q in row 7 (storage order along the row).
double ShiftMisfitObjective(unsigned n, const double* x, double* gradient, void* data);
double TractionFreeConstraint(unsigned n, const double* x, double* gradient, void* data);

// Bond stress (M) and strain (N) transformation matrices of the orientation of the Euler angles.
void BondMatrices(const std::array<double, 3>& euler, Matrix6d& M, Matrix6d& N);

// Inverse of an n x n matrix (column-major) by LAPACK dgetrf/dgetri. A singular matrix stops the run with
// "Matrix is numerically singular!", a failed inversion with "Matrix inversion failed!"; an order n < 1 or one
// that differs from A's extents ends the run with a message.
Eigen::MatrixXd InvertMatrix(int32_t n, const Eigen::MatrixXd& A);
