// Constrained fit of a pattern's deformation gradient F to its ROI shifts (COBYLA, traction-free surface),
// with the shift-misfit objective, the sample-surface normal-stress constraint and the Bond matrices that
// carry the crystal's stiffness into the sample frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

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

// The fit: COBYLA (NLopt) over the nine components of F within identity +- 0.03, minimising the shift misfit
// under the traction-free constraint (held to 1e-6), relative x and f tolerances 1e-6, at most
// kFitMaxEvaluations evaluations.
//
// Start point. The misfit L p_j / p_3 - (r_j + q_j) (p = F r_k, j = 1, 2) is not linear in F, but multiplied by
// p_3 it is: L p_j - p_3 (r_j + q_j). The fit starts at the F that minimises the sum over the 21 ROIs of these
// linearised residuals squared (each divided by L, so that they stay close to pixels on the detector), subject to
// the traction-free constraint, which is affine in F: a small equality-constrained least-squares problem (42
// residuals, 9 unknowns, 1 constraint) solved by LAPACK's dgglse (see LinearisedStart). For exact shifts it is
// the answer itself; for measured ones it lies close to the constrained minimum, which COBYLA then reaches in a
// few hundred evaluations even when the ROIs see a narrow cone around the pattern centre (from the identity it
// would need thousands there). When that start cannot be formed, is not finite or leaves the bounds, the fit
// starts at the identity.
//
// r, q: 3 x count (first index fastest): ROI vectors (x right, y up, z = pattern-centre distance L) and the
// measured shifts, in pixels; count must be at least 21 (the objective reads the first 21), otherwise the run
// ends with a message. euler: the pattern's Bunge Euler angles (radians). C: 6 x 6 stiffness in Voigt order
// (GPa), first index fastest. Q: the sample-tilt rotation. F comes back as the fitted deformation gradient and
// minf as the objective there. Prints "found min at x = ..." and "min |f(x)| = ..." on success; a failed
// optimisation prints "nlopt failed!" and stops with code 1. A fit that stops at the evaluation limit is not a
// failure: F and minf come back as found, and the returned FitOutcome says so (the caller tells the user).
FitOutcome FitDeformationGradient(int32_t count, const double* r, const double* q, const std::array<double, 3>& euler,
                                  const double* C, Eigen::Matrix3d& F, double& minf, const Eigen::Matrix3d& Q);

// NLopt callbacks (C API form): x holds F column by column; gradient is never requested by COBYLA and is
// left untouched. Objective data: >= 21 contiguous records (r1, r2, r3, q1, q2, q3). Constraint data: 9 x 9
// column-major, S (sample-frame stiffness) in rows/columns 1..6 and Q in row 7 (storage order along the row).
double ShiftMisfitObjective(unsigned n, const double* x, double* gradient, void* data);
double TractionFreeConstraint(unsigned n, const double* x, double* gradient, void* data);

// The linearised start: objdata holds the fit's >= 21 (r, q) records, cdata its 9 x 9 constraint data, lb and ub
// its bounds (9 each). Returns F column by column, or nothing when the problem cannot be solved or its solution
// is not finite or leaves the bounds.
std::optional<std::array<double, 9>> LinearisedStart(const double* objdata, const double* cdata, const double* lb,
                                                     const double* ub);

// Bond stress (M) and strain (N) transformation matrices of the orientation of the Euler angles.
void BondMatrices(const std::array<double, 3>& euler, Matrix6d& M, Matrix6d& N);

// Inverse of an n x n matrix (column-major) by LAPACK dgetrf/dgetri. A singular matrix stops the run with
// "Matrix is numerically singular!", a failed inversion with "Matrix inversion failed!"; an order n < 1 or one
// that differs from A's extents ends the run with a message.
Eigen::MatrixXd InvertMatrix(int32_t n, const Eigen::MatrixXd& A);
