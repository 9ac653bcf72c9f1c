// Head&Humble two-beam image computation: the anisotropic elastic field of straight dislocations
// (Stroh's sextic solution, ancalc) and the Runge-Kutta-Merson integration of the two-beam column
// equations through that field (rkm).
//
// Units and frames. Depth zeta runs along the electron path in units of xi_g/pi; w = s xi_g; the
// absorption ratio A = xi_g/xi'_g is positive. The dislocation frame DC has the rows
// e_x || BM x U, e_y = e_z x e_x, e_z || U (the line); the field depends on (x, y) of that frame only.
// A column of an image row runs at the lateral position x along -e_x, with X = x / BM(2) (BM(2) the
// sine of the angle between beam and line), and the depth zeta increases along -BM.
//
// The column equations (T transmitted, S diffracted amplitude), with the mean absorption taken equal to the
// anomalous one (xi'_0 = xi'_g):
//   dT/dzeta = -A T + (i - A) S
//   dS/dzeta = (i - A) T + (-A + i (2 w + 2 beta'(X, zeta))) S
// with the displacement term 2 beta' = 2 pi d(g.u)/dzeta of every dislocation k with constants R_kt, Q_kt
// at its core (X_k, zeta_k):
//   2 beta' = sum_k sum_t [R_kt (X - X_k) + Q_kt (zeta - zeta_k)] / D_t,
//   D_t = (X - X_k + Re p_t (zeta - zeta_k))^2 + (Im p_t)^2 (zeta - zeta_k)^2.
// Intensities are relative to the incident beam: d(|T|^2 + |S|^2)/dzeta = -2 A |T + S|^2, so they never
// exceed 1, and a perfect foil at w = 0 transmits |T|^2 + |S|^2 = (1 + exp(-4 A zeta)) / 2. The mean absorption
// is the factor exp(-A zeta) on every amplitude: leaving it out would scale every image by one factor, but one
// Bloch wave would then grow as exp(A zeta) and overflow single precision in thick foils.
#pragma once

#include <array>
#include <cstdint>

namespace hhmod {

// The coefficient block of the elastic set-up, read as 88 single-precision reals (0-based):
//   c[0..2], c[4..6]     Re, Im of the three roots p_t of the sextic with Im p_t > 0 (c[3], c[7] unused)
//   c[8..23], c[24..39]  Re, Im of A(k,t) = c[8 + k + 4t], k, t = 0..2: component k of root t's
//                        displacement vector a_t, normalised so that 2 a_t . L_t = 1 (no conjugation)
//   c[40..55], c[56..71] Re, Im of L(t,m) = c[40 + t + 4m] = -i (component m of root t's stress-function
//                        vector L_t)
//   c[72..87]            H(m,j) = c[72 + m + 4j] = 2 [2 Re(A L^T)]^-1, real (2 I up to round-off)
// The fourth rows and columns of the 4 x 4 blocks are zero. With these, for a diffraction vector GD and a
// Burgers vector d in the frame DC, K(t,j) = (GD . a_t) p_t sum_m L(t,m) H(m,j) gives
//   R_t = Re sum_j K(t,j) d_j,   Q_t = Re(conj(p_t) sum_j K(t,j) d_j),
// the constants of the displacement term above.
struct HHElasticCoefficients {
    std::array<float, 88> c{};
};

// Status codes of ancalc (0 is success).
inline constexpr int kAncalcNotPositiveDefinite = 1;  // the 6 x 6 constants are not symmetric positive definite
inline constexpr int kAncalcDegenerateRoots = 2;       // the sextic's roots stay degenerate after a perturbation
inline constexpr int kAncalcBadFrame = 3;              // DC is not a rotation

// Solves the sextic of a straight dislocation along the third axis of the frame DC (3 x 3, first index
// fastest, rows e_x, e_y, e_z in the crystal's Cartesian frame) for the elastic constants cij (6 x 6
// Voigt, first index fastest, in the same Cartesian frame; 11 22 33 23 13 12), and fills the block.
// Near-isotropic constants, for which the roots coincide and the eigenvectors degenerate, are handled by a small
// anisotropy: cubic constants with |2 C44 / (C11 - C12) - 1| < 1e-4 get the ratio 1 +- 1e-4 (keeping the sign
// of the anisotropy), which keeps the field within 1e-4 of the isotropic one; any other solution whose
// eigenvectors are ill-conditioned (condition above 1e6, or closure 2 Re(A L^T) = I or Re(L L^T) = 0 off by
// more than 1e-8) is retried with the shear constants C44, C55, C66 scaled by 1 +- 1e-4, 3e-4, 1e-3. On failure
// the status is non-zero, the block is zero and one line saying why is written to standard error.
// `diagnostics` is accepted for call compatibility; nothing is written for it.
void ancalc(const std::array<float, 9>& DC, const std::array<float, 36>& cij, int& status,
            HHElasticCoefficients& coef, int diagnostics = 0);

// The integration record of a column (124 consecutive 32-bit fields; position 123 is an integer).
// Positions read by rkm: 0..15 the constants of dislocation 1 (R_1..3, 0, Q_1..3, 0, Re p_1..3, 0,
// (Im p_1..3)^2, 0); 16 w; 20 the depth of dislocation 2; 21..28 R, 0, Q, 0 of dislocation 2; 29 X = x / BM(2)
// of the row; 30 a / BM(2), a the lateral position of dislocation 2; 31..38 dislocation 3; 42 the depth of
// dislocation 3; 43 b / BM(2), b its lateral position; 50..57 dislocation 4; 61 current depth; 62 target depth;
// 63..70 T1, S1, T2, S2 (re, im); 71 tolerance; 121 A.
// Cores in the row frame (X, zeta): dislocation 1 at (-[30], -[20]), 2 at ([30], [20]), 3 at ([43], [42]),
// 4 at (-[43], -[42]): dislocations 1 and 2 lie symmetric about the origin, 3 beyond 2 and 4 beyond 1.
// A dislocation whose six constants are all zero is left out of the sum.
// Positions kept by rkm: 72 the step size carried from call to call (0: not yet chosen), 122 the number
// of refused steps, 123 the number of accepted steps, both since the record's last reset.
struct HHColumnState {
    std::array<float, 123> r{};
    std::int32_t n = 0;
    float& operator[](int i) { return r[static_cast<std::size_t>(i)]; }
    float operator[](int i) const { return r[static_cast<std::size_t>(i)]; }
};
static_assert(sizeof(HHColumnState) == 124 * 4);

// The displacement term 2 beta' of all dislocations whose constants the record holds, at (X, zeta).
double displacementterm(const HHColumnState& hh, double X, double zeta);

// Integrates the solution matrix M = [[T1, T2], [S1, S2]] (positions 63..70) from the current depth
// (61) to the target depth (62) by Merson's five-stage method with step control at the tolerance (71):
// a step is redone at half the size when its error estimate exceeds tol max(1, |y|), and the next step
// doubles when the estimate is below tol/64. Steps lie between 1e-7 and 0.5; the last one is clipped to
// the target, which position 61 then holds. A call with target = current changes nothing.
void rkm(HHColumnState& hh);

// The largest |w| the column integration is run for: the oscillation exp(2 i w zeta) takes about 4 |w| steps per
// unit depth at the tolerance 1e-4, so the work of a picture grows with |w| (seconds per w value at 1e3 for a
// picture of the example's size, hours at 1e5), and steps do not go below 1e-7, so beyond a few 1e6 the floored
// steps diverge. Two-beam images are taken at |w| of a few units.
inline constexpr double kLargestW = 1.0e3;

// The largest |g| |b| of a dislocation the column integration is run for (g the reflection, b the Burgers vector
// over its denominator; |g| |b| bounds both g.b and g.(b x u)). Along every image row's column the dislocation's
// field turns the diffracted beam's phase 2 pi g.u by up to about pi |g.b|, and the steps follow that phase as they
// follow the oscillation of w: about 2 pi |g.b| steps per row and dislocation at the tolerance 1e-4 (a dislocation
// at the bound adds under a second per w value to the example's 200 x 256 picture, which takes 15 s at |w| = 1e3;
// |g.b| = 2e6 took minutes for a picture of 40 x 64). Near a core, where the phase gradient reaches about 2 |g| |b|
// over the core radius of 5 Angstrom, the steps then stay above the floor of 1e-7 for extinction distances up to
// a few micrometres. Two-beam images are taken at |g.b| of a few units.
inline constexpr double kLargestGB = 1.0e3;

}  // namespace hhmod
