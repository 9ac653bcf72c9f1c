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
// 1/nm (kxgamma::SliceU0: the gamma' table entry (0 0 0) times the gamma' wavelength, about 0.063 at 200 kV), and its
// off-diagonal matrices are i A(i, j) as above; one probe-scan slice is one voxel, as here.
//
// kernel body follows


// ---- Kernel ----
//
// One work item per column (x, y). Per slice the local matrix is split as M = D M0 D*, with M0 the mixed matrix
// w_0 G + sum_V w_V P_V and D = diag(exp(-2 pi i (g_i - g_1) . u)), g_1 = 000 and g_i - g_1 the index differences
// at (i-1) n of cl_gminusgp_x, _y, _z (any g_1 would do: its phase cancels in D M0 D*). D M0 D* has exactly the elements
// M0(i, j) exp(-2 pi i (g_i - g_j) . u) of the model, and exp(dz D M0 D*) = D exp(dz M0) D*, so the phases act on
// the n amplitudes instead of the n^2 elements. The exponential acts on the amplitude vector directly:
//     exp(dz M0) psi = e^mu [exp((dz M0 - mu I) / s)]^s psi,   mu = trace(dz M0) / n,
// each factor a Taylor series summed until two successive terms fall below single-precision rounding, with s the
// smallest number of sub-steps for which |dz M0 - mu I|_1 / s <= 1. M0 is rebuilt only where the order
// parameters change from the slice above.
//
// Work space per column (the host never reads it): cl_A holds dz M0 - mu I (n x n, column by column); cl_AA the n
// displacement phases; cl_T1 and cl_T2 the Taylor term and its successor; cl_wavefncoeffintd the running sum.
// cl_expA, cl_AAA and the 18 constants of cl_coeff are not used.

#define SLICE_THICKNESS 0.5f
#define TAYLOR_THETA 1.0f
#define TAYLOR_MAXTERMS 40
#define TAYLOR_TOL 5.9604645e-8f

inline float2 cmul(const float2 a, const float2 b)
{
    return (float2)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

inline float2 cmulconj(const float2 a, const float2 b)  // a times the conjugate of b
{
    return (float2)(a.x * b.x + a.y * b.y, a.y * b.x - a.x * b.y);
}

inline float cnorm1(const float2 a)
{
    return fabs(a.x) + fabs(a.y);
}

// Sum of |re| + |im| over n entries: a bound within a factor sqrt(2) of the 1-norm, used for step and stop tests.
inline float vnorm1(__global const float2* v, const int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += cnorm1(v[i]);
    return s;
}

__kernel void gamma_gammap(__global const float2* cl_ScatMat_g,
                           __global const float2* cl_ScatMat_gp_v1,
                           __global const float2* cl_ScatMat_gp_v2,
                           __global const float2* cl_ScatMat_gp_v3,
                           __global const float2* cl_ScatMat_gp_v4,
                           __global float2* cl_expA,
                           __global float2* cl_A,
                           __global float2* cl_AA,
                           __global float2* cl_AAA,
                           __global const float* cl_coeff,
                           __global float2* cl_T1,
                           __global float2* cl_T2,
                           __global float2* cl_wavefncoeff,
                           __global float2* cl_wavefncoeffintd,
                           __global const float* cl_pf_v1,
                           __global const float* cl_pf_v2,
                           __global const float* cl_pf_v3,
                           __global const float* cl_pf_v4,
                           const int nref_gp,
                           const int nz,
                           __global const float* cl_dfx,
                           __global const float* cl_dfy,
                           __global const float* cl_dfz,
                           __global const float* cl_gminusgp_x,
                           __global const float* cl_gminusgp_y,
                           __global const float* cl_gminusgp_z)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int ny = get_global_size(1);
    const int n = nref_gp;
    const long col = (long)x * ny + y;
    const long nn = (long)n * n;

    __global float2* psi = cl_wavefncoeff + col * n;
    __global float2* X = cl_A + col * nn;
    __global float2* phase = cl_AA + col * nn;
    __global float2* term = cl_T1 + col * nn;
    __global float2* next = cl_T2 + col * nn;
    __global float2* sum = cl_wavefncoeffintd + col * n;

    for (int i = 0; i < n; ++i) psi[i] = (float2)(0.0f, 0.0f);
    psi[0] = (float2)(1.0f, 0.0f);

    float4 wprev = (float4)(-1.0f, -1.0f, -1.0f, -1.0f);
    float2 mu = (float2)(0.0f, 0.0f);
    int substeps = 1;

    for (int z = 0; z < nz; ++z) {
        const long vox = col * nz + z;

        // Weights of the four variants and of gamma.
        float4 w = clamp((float4)(cl_pf_v1[vox], cl_pf_v2[vox], cl_pf_v3[vox], cl_pf_v4[vox]), 0.0f, 1.0f);
        const float wsum = w.x + w.y + w.z + w.w;
        if (wsum > 1.0f) w /= wsum;
        const float w0 = 1.0f - (w.x + w.y + w.z + w.w);

        // Mixed matrix dz M0 with its trace shifted off, and the number of sub-steps (only when the state changes).
        if (any(w != wprev)) {
            wprev = w;
            float2 trace = (float2)(0.0f, 0.0f);
            for (long e = 0; e < nn; ++e) {
                const float2 m = w0 * cl_ScatMat_g[e] + w.x * cl_ScatMat_gp_v1[e] + w.y * cl_ScatMat_gp_v2[e] +
                                 w.z * cl_ScatMat_gp_v3[e] + w.w * cl_ScatMat_gp_v4[e];
                X[e] = SLICE_THICKNESS * m;
            }
            for (int i = 0; i < n; ++i) trace += X[(long)i * n + i];
            mu = trace / (float)n;
            for (int i = 0; i < n; ++i) X[(long)i * n + i] -= mu;
            float norm = 0.0f;
            for (int j = 0; j < n; ++j) {
                float c = 0.0f;
                for (int i = 0; i < n; ++i) c += cnorm1(X[(long)j * n + i]);
                norm = fmax(norm, c);
            }
            substeps = max(1, (int)ceil(norm / TAYLOR_THETA));
        }

        // Displacement phases D_i = exp(-2 pi i (g_i - g_1) . u), the argument reduced to its fractional part so
        // that a lattice translation gives exactly 1.
        const float ux = cl_dfx[vox], uy = cl_dfy[vox], uz = cl_dfz[vox];
        for (int i = 0; i < n; ++i) {
            const long p = (long)i * n;
            float f = fma(cl_gminusgp_x[p], ux, fma(cl_gminusgp_y[p], uy, cl_gminusgp_z[p] * uz));
            f -= rint(f);
            float c;
            const float s = sincos(-2.0f * M_PI_F * f, &c);
            phase[i] = (float2)(c, s);
        }

        // psi <- D* psi
        for (int i = 0; i < n; ++i) psi[i] = cmulconj(psi[i], phase[i]);

        // psi <- exp(dz M0 - mu I) psi in `substeps` Taylor sub-steps
        const float scale = 1.0f / (float)substeps;
        for (int st = 0; st < substeps; ++st) {
            for (int i = 0; i < n; ++i) {
                term[i] = psi[i];
                sum[i] = psi[i];
            }
            float lastnorm = vnorm1(term, n);
            for (int k = 1; k <= TAYLOR_MAXTERMS; ++k) {
                const float f = scale / (float)k;
                for (int i = 0; i < n; ++i) {
                    float2 acc = (float2)(0.0f, 0.0f);
                    for (int j = 0; j < n; ++j) acc += cmul(X[(long)j * n + i], term[j]);
                    next[i] = f * acc;
                }
                float tnorm = 0.0f;
                for (int i = 0; i < n; ++i) {
                    const float2 t = next[i];
                    term[i] = t;
                    sum[i] += t;
                    tnorm += cnorm1(t);
                }
                if (tnorm + lastnorm <= TAYLOR_TOL * vnorm1(sum, n)) break;
                lastnorm = tnorm;
            }
            for (int i = 0; i < n; ++i) psi[i] = sum[i];
        }

        // psi <- e^mu D psi
        float cm;
        const float sm = sincos(mu.y, &cm);
        const float2 emu = exp(mu.x) * (float2)(cm, sm);
        for (int i = 0; i < n; ++i) psi[i] = cmul(emu, cmul(phase[i], psi[i]));
    }
}
