// gamma.cl: bright-field many-beam column simulation of a gamma/gamma' microstructure (kernel "gamma_gammap").
//
// PHYSICAL MODEL (host set-up and kernel use it alike; the STEM-DCI program describes the same slice)
//
// Beams and equation. The n reflections g_1 .. g_n of the sorted gamma' list (g_1 = 000, then the fundamental
// reflections, then the superlattice classes 1, 2, 3) carry amplitudes psi_i(z), z the depth in nm along the
// column. In the column approximation  d psi / dz = i A psi  with the dynamical matrix in its "Struc" form,
// in 1/nm:
//     A(i, j) = pi lambda U_{g_i - g_j}            (i != j; coupling, |A(i, j)| = pi / xi_{g_i - g_j})
//     A(i, i) = 2 pi s_{g_i} + pi lambda U_0       (excitation error and mean inner potential)
// U_g = U_g(elastic) + i U'_g(absorptive) in 1/nm^2 from the phase's crystal structure, lambda the electron
// wavelength in nm (1/lambda stands for the normal component of the wave vector), s_g in 1/nm (positive
// inside the Ewald sphere), computed once for the beam in the gamma' metric and shared by all phases.
//
// Uploaded matrices (complex single, column by column: element (i, j) at (j-1) n + (i-1)):
//     cl_ScatMat_g       G   = i A_gamma, block-diagonal over the four classes (gamma has no superlattice
//                              coefficients, so the blocks are exact)
//     cl_ScatMat_gp_vV   P_V = i A_gamma'(i, j) exp(-2 pi i (g_i - g_j) . t_V), V = 1..4, translations
//                              t_1 = (1/2,1/2,0), t_2 = (1/2,0,1/2), t_3 = (0,1/2,1/2), t_4 = 0 (cell fractions)
// so a pure variant V has the local matrix P_V and pure gamma has G.
//
// Voxel state. One voxel (x, y, z) is one slice of thickness dz = 0.5 nm along the beam; voxel z = 1 is the
// entrance surface. Order parameters eta_V = cl_pf_vV at the voxel, weights
//     w_V = clamp(eta_V, 0, 1);  if (w_1 + w_2 + w_3 + w_4 > 1) divide each w_V by that sum;
//     w_0 = 1 - (w_1 + w_2 + w_3 + w_4)
// (linear mixing of the potentials, which keeps the excitation-error part of the diagonal unscaled), and the
// displacement u = (cl_dfx, cl_dfy, cl_dfz) at the voxel, in units of the cubic lattice parameter, crystal
// axes (the displacement of the atoms). Local matrix of the voxel:
//     M(i, j) = [ w_0 G(i, j) + sum_V w_V P_V(i, j) ] * exp(-2 pi i (dh u_x + dk u_y + dl u_z))
// with dh = cl_gminusgp_x[(i-1) n + (j-1)] = h_i - h_j, dk and dl likewise from cl_gminusgp_y and _z (NOTE:
// these buffers are stored row by row, the matrices column by column). The diagonal phase is exactly 1; a
// lattice translation (integer dh u_x + dk u_y + dl u_z) must give a phase of exactly 1: reduce the argument
// to its fractional part before the sine and cosine.
//
// Slice and column. The slice's scattering matrix is  T = exp(dz M)  (dz M = i A dz, dimensionless), by any
// method accurate to single precision (scaling and squaring of a Taylor polynomial with the trace shifted off
// is recommended; |dz M|_1 is about 0.5 to 1 for 25 beams near a zone axis). Per column:
//     psi_0 = (1, 0, ..., 0);   psi_z = T(x, y, z) psi_{z-1},  z = 1 .. nz;   cl_wavefncoeff = psi_nz
// The foil is nz * 0.5 nm thick. The host keeps the moduli of the first 25 coefficients; with n < 25 the
// planes beyond n of the amplitude stack stay zero.
//
// Not used: the 18 constants of cl_coeff (argument 9) are accepted and ignored; the exponential above needs
// no tabulated coefficients.
//
// STEM-DCI agreement. With dz = 0.5 nm the diagonal of i A dz is i (pi/2)(2 s_g + lambda U_0): the STEM-DCI
// per-slice diagonal term exp(i (pi/2)(2 s_g + U0)) describes the same slice when its U0 is lambda U_0 in
// 1/nm (the gamma' table entry (0 0 0) times the gamma' wavelength; about 0.063 + 0.003 i at 200 kV), and its
// off-diagonal matrices are i A(i, j) as above; one probe-scan slice is one voxel, as here.
//
// kernel body follows
