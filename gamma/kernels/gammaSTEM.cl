// Kernels of the STEM-DCI probe scan: for one slice (one voxel of the probe's column), "gamma_STEMDCI"
// builds the scattering matrix of every incident direction of the convergence cone, "PropagateBeam" applies
// each direction's matrix to that direction's wave coefficients.
//
// Physical model (the one of gamma.cl: same units, same slice). Amplitudes psi_g of the n beams obey
// dpsi/dz = i A psi, z the depth in nm, with the dynamical matrix of the "Struc" form in 1/nm:
//     A(g, g) = 2 pi s_g + pi lambda U_0           A(g, h) = pi lambda U_{g-h}    (g != h)
// U the complex Fourier coefficients (absorption in their imaginary parts), lambda the wavelength. One voxel
// is one slice of thickness SLICE_DZ nm, inside which the crystal state is constant, and the slice's
// scattering matrix is the propagator  S = exp(i A dz)  (no splitting of diagonal and coupling), exact for every
// beam with |s_g| < 1/nm (see "Diagonal from A_dia" below for the others).
//
// What the host hands over (complex numbers are float2 (re, im); matrices Np x Np, column by column):
//   S_off_g                  i A of the gamma phase with its diagonal removed: block-diagonal over the four
//                            variant classes, so gamma couples no fundamental with a superlattice beam;
//   S_off_gp1 .. S_off_gp4   i A of gamma' variant v (the untranslated gamma' matrix times the variant's phase
//                            factors exp(-2 pi i (g - h).t_v)), diagonal removed;
//   A_dia (Np x Nk)          for direction m and beam g: exp(i A(g, g) dz) of that direction, that is
//                            exp(i (pi/2) (2 s_g + lambda U_0)) for dz = 0.5 nm; zero for padding beams and
//                            padding directions;
//   gx, gy, gz               Miller-index differences h_g - h_h (k, l) at offset g n + h (row length n);
//   eta1 .. eta4             order parameters of the four gamma' variants at the voxel;
//   dx, dy, dz               displacement of the voxel, in units of the lattice parameter.
// The local coupling of a voxel mixes the phases linearly (virtual crystal), with the weights of gamma.cl:
//     w_v = clamp(eta_v, 0, 1), divided by their sum when that exceeds 1;   w_0 = 1 - (w_1 + w_2 + w_3 + w_4);
// a displacement u multiplies the coupling of g with h by exp(-2 pi i (g - h).u) and leaves the diagonal
// alone. So, for direction m,
//     X_m = i A_m dz = diag(log A_dia_m) + dz * C,
//     C(g, h) = [w_0 S_off_g + sum_v w_v S_off_gpv](g, h) * exp(-2 pi i (gx dx + gy dy + gz dz)(g, h)).
// The diagonal carries the gamma' mean inner potential lambda U_0' whatever the voxel's phase; gamma.cl mixes it
// with gamma's U_0 by w_0. The difference is a scalar per slice: gamma.cl's amplitudes are these times
// exp(-pi w_0 lambda Im(U_0 - U_0') dz), its phases shifted by the real part; columns without gamma agree exactly.
// The 18 coefficients (cl_coef) are not used: the exponential below is a Taylor polynomial whose degree and
// scaling follow from the matrix norm.
//
// Diagonal from A_dia: the kernel divides each direction's terms by that of the transmitted beam (s_0 = 0),
// log(A_dia(g) / A_dia(0)) = i 2 pi s_g dz, whose principal value is exact while |s_g| dz < 1/2 (|s_g| < 1/nm
// for dz = 0.5 nm); the transmitted beam's term (refraction and normal absorption by U_0, common to all
// beams) is put back as a scalar factor. The phase is known modulo 2 pi only: a beam with |s_g| >= 1/nm is
// propagated as if its excitation error were s_g - 2/nm (s_g + 2/nm when negative). Its own phase per slice
// stays exact, but its coupling to the other beams is that of the shifted excitation error, and the error in
// its amplitude is not small: a two-beam check over 16 slices is off by 2.3e-3 at s = 1.05/nm, 1.0e-2 at
// 1.2/nm and 0.12 at 1.9/nm. A_dia = exp(i (pi/2)(2 s_g + U0)) is all the kernel is given of s_g, so this
// cannot be mended here. The reflection list keeps |s_g| <= 1/nm for each beam of the cone it is built from;
// the other directions of the cone overshoot that bound at its edge (up to about 1.08/nm at 5 mrad for
// |g| = 8/nm), and the host reports how many (direction, reflection) pairs reach 1/nm before the scan.
//
// Matrix exponential, per direction: shift the diagonal by its mean mu over the n beams, scale by 2^-s so
// that the 1-norm is at most theta_K, Taylor polynomial T_K of degree K (8, 10 or 12, theta 0.58, 0.99, 1.46:
// accurate to single precision) by Horner's rule, s squarings; K and s are the pair of fewest products:
//     S_m = A_dia_m(0) e^mu (T_K(Y))^(2^s),   Y = (X_m - mu I) / 2^s.
// Only the n x n block is worked on; padding rows and columns of S_m are zero.
// A launch cannot synchronise its work-groups, so whole matrices are handled inside a work-group: the
// (Np, Np) range in 16 x 16 work-groups has (Np/16)^2 groups, group a taking the directions m = a, a + working,
// a + 2 working, ...; each of its 256 work-items owns the elements e = item, item + 256, ... of the n x n block
// (row e % n, column e / n). With n^2 <= 16 x 256 (n <= 64) the elements of a product wait in the work-items'
// registers until all have read the old matrix, and min(8, groups) groups work; beyond that the products
// alternate between two buffers and min(4, groups) groups work.
//
// Work buffers (every one Np x Np complex):
//   n <= 64: cl_A_off, cl_A2, cl_A3, cl_TT1, cl_TT2, cl_TT3, cl_tmp, cl_SM are the generators P of work-groups
//            0 .. 7: P = dz C with the current direction's shifted diagonal log terms - mu, that is 2^s Y
//            (C is formed once per launch, the diagonal rewritten per direction);
//   n > 64:  pairs (cl_A_off, cl_A2), (cl_A3, cl_TT1), (cl_TT2, cl_TT3), (cl_tmp, cl_SM) belong to groups 0 .. 3:
//            the first holds P, the second every other partial Taylor sum (or square), alternating with the
//            slot of cl_SMf.
//   cl_SMf (Np x Np x Nk): slice scattering matrix of direction m at offset m Np^2 (the partial sums while it
//                     is being built); zero for padding directions (A_dia zero).
//   cl_wavecoefftmp:  not used (PropagateBeam forms its sums in registers).
// "PropagateBeam" runs over (Np, 5 Np): work-item (i, j) forms row i of  psi_out = S_m psi_in  for the
// directions m = j, j + 5 Np, ... below Nk.

#define SLICE_DZ 0.5f
#define REGISTER_ELEMENTS 16
#define TWO_PI 6.28318530717958647692f

inline float2 cmul(float2 a, float2 b) { return (float2)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }

inline float2 cdiv(float2 a, float2 b)
{
    const float d = b.x * b.x + b.y * b.y;
    return (float2)((a.x * b.x + a.y * b.y) / d, (a.y * b.x - a.x * b.y) / d);
}

inline float2 clog(float2 a) { return (float2)(log(hypot(a.x, a.y)), atan2(a.y, a.x)); }

inline float2 cexp(float2 a)
{
    const float r = exp(a.x);
    return (float2)(r * cos(a.y), r * sin(a.y));
}

// exp(-2 pi i x) with the argument reduced to its fractional part first, so that an integer x (a lattice
// translation) gives exactly 1.
inline float2 phase_of(float x)
{
    const float f = x - floor(x);
    float c;
    const float s = sincos(-TWO_PI * f, &c);
    return (float2)(c, s);
}

__kernel void gamma_STEMDCI(const int nsam, const int nref,
                            __global const float2* S_off_g,
                            __global const float2* S_off_gp1, __global const float2* S_off_gp2,
                            __global const float2* S_off_gp3, __global const float2* S_off_gp4,
                            __global float2* A_off, __global const float* coef,
                            __global float2* A2, __global float2* A3,
                            __global float2* TT1, __global float2* TT2, __global float2* TT3,
                            __global float2* tmp, __global float2* SM,
                            __global const float2* A_dia, __global float2* SMf,
                            const float eta1, const float eta2, const float eta3, const float eta4,
                            __global const float* gx, __global const float* gy, __global const float* gz,
                            const float dx, const float dy, const float dz)
{
    (void)coef;
    const int Np = (int)get_global_size(0);
    const int NN = Np * Np;
    const int groups = (int)(get_num_groups(0) * get_num_groups(1));
    // Up to REGISTER_ELEMENTS elements per work-item the products are held in registers and every work-group
    // needs one work buffer (eight groups work); beyond that two (four groups work).
    const bool inregisters = nref * nref <= REGISTER_ELEMENTS * (int)(get_local_size(0) * get_local_size(1));
    const int working = min(groups, inregisters ? 8 : 4);
    const int group = (int)(get_group_id(1) * get_num_groups(0) + get_group_id(0));
    if (group >= working) return;  // the whole work-group leaves together
    const int item = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));
    const int nitems = (int)(get_local_size(0) * get_local_size(1));

    __global float2* work[8] = {A_off, A2, A3, TT1, TT2, TT3, tmp, SM};
    __global float2* P = inregisters ? work[group] : work[2 * group];
    __global float2* T = inregisters ? work[group] : work[2 * group + 1];  // not used with registers

    __local float colsum[256];
    __local float2 shift[2];  // mu and the scalar factor A_dia(0) e^mu of the current direction
    __local int squarings[2];  // squarings and Taylor degree of the current direction

    // The voxel's coupling matrix dz C, shared by every direction; its diagonal is rewritten per direction.
    float w1 = clamp(eta1, 0.0f, 1.0f), w2 = clamp(eta2, 0.0f, 1.0f);
    float w3 = clamp(eta3, 0.0f, 1.0f), w4 = clamp(eta4, 0.0f, 1.0f);
    const float wsum = w1 + w2 + w3 + w4;
    if (wsum > 1.0f) {
        w1 /= wsum;
        w2 /= wsum;
        w3 /= wsum;
        w4 /= wsum;
    }
    const float w0 = 1.0f - (w1 + w2 + w3 + w4);
    for (int e = item; e < nref * nref; e += nitems) {
        const int i = e % nref, j = e / nref, a = j * Np + i;
        float2 c = (float2)(0.0f, 0.0f);
        if (i != j) {
            const float2 mix = w0 * S_off_g[a] + w1 * S_off_gp1[a] + w2 * S_off_gp2[a] + w3 * S_off_gp3[a] +
                               w4 * S_off_gp4[a];
            const int d = i * nref + j;
            c = SLICE_DZ * cmul(mix, phase_of(gx[d] * dx + gy[d] * dy + gz[d] * dz));
        }
        P[a] = c;
    }
    barrier(CLK_GLOBAL_MEM_FENCE | CLK_LOCAL_MEM_FENCE);

    const int nn = nref * nref;
    for (int m = group; m < nsam; m += working) {
        __global const float2* dia = A_dia + (size_t)m * Np;
        __global float2* R = SMf + (size_t)m * NN;
        const float2 d0 = dia[0];
        // Padding rows and columns of the matrix are zero (no wave there); a padding direction (A_dia zero) is
        // zero throughout.
        const bool padding = d0.x == 0.0f && d0.y == 0.0f;
        for (int e = item; e < NN; e += nitems) {
            const int i = e % Np, j = e / Np;
            if (padding || i >= nref || j >= nref) R[e] = (float2)(0.0f, 0.0f);
        }
        if (padding) {
            barrier(CLK_GLOBAL_MEM_FENCE);
            continue;
        }

        // Diagonal log terms relative to the transmitted beam and their mean over the n beams.
        if (item == 0) {
            float2 sum = (float2)(0.0f, 0.0f);
            for (int g = 1; g < nref; ++g) sum += clog(cdiv(dia[g], d0));
            const float2 mu = sum / (float)nref;
            shift[0] = mu;
            shift[1] = cmul(d0, cexp(mu));
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        const float2 mu = shift[0];
        for (int g = item; g < nref; g += nitems)
            P[g * Np + g] = (g == 0 ? (float2)(0.0f, 0.0f) : clog(cdiv(dia[g], d0))) - mu;
        barrier(CLK_GLOBAL_MEM_FENCE);

        // 1-norm (largest column sum); then the Taylor degree and the number of squarings of least cost.
        float best = 0.0f;
        for (int j = item; j < nref; j += nitems) {
            float sum = 0.0f;
            for (int i = 0; i < nref; ++i) sum += length(P[j * Np + i]);
            best = fmax(best, sum);
        }
        colsum[item] = best;
        barrier(CLK_LOCAL_MEM_FENCE);
        if (item == 0) {
            float nu = 0.0f;
            for (int k = 0; k < nitems; ++k) nu = fmax(nu, colsum[k]);
            // Largest norm for which the Taylor polynomial of degree 8, 10, 12 is accurate to single precision.
            const float theta[3] = {0.58f, 0.99f, 1.46f};
            int bestcost = 1 << 30;
            for (int t = 0; t < 3; ++t) {
                int sq = 0;
                float x = nu;
                while (x > theta[t] && sq < 30) {
                    x *= 0.5f;
                    ++sq;
                }
                const int cost = 8 + 2 * t - 1 + sq;
                if (cost < bestcost) {
                    bestcost = cost;
                    squarings[0] = sq;
                    squarings[1] = 8 + 2 * t;
                }
            }
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        const int s = squarings[0], degree = squarings[1];
        const float scale = 1.0f / (float)(1 << s);

        // Horner: Q = I + Y / K, then Q = I + Y Q / k for k = K-1 .. 1, then s squarings. In registers the new
        // elements wait in acc[] until every work-item has read the old ones; otherwise they alternate between
        // R and T.
        for (int e = item; e < nn; e += nitems) {
            const int i = e % nref, j = e / nref;
            R[j * Np + i] = (i == j ? (float2)(1.0f, 0.0f) : (float2)(0.0f, 0.0f)) + P[j * Np + i] * (scale / degree);
        }
        barrier(CLK_GLOBAL_MEM_FENCE);
        __global float2* src = R;
        __global float2* dst = T;
        float2 acc[REGISTER_ELEMENTS];
        for (int step = 0; step < degree - 1 + s; ++step) {
            const bool horner = step < degree - 1;
            const float c = horner ? scale / (float)(degree - 1 - step) : 1.0f;
            __global const float2* left = horner ? P : src;
            int slot = 0;
            for (int e = item; e < nn; e += nitems, ++slot) {
                const int i = e % nref, j = e / nref;
                float2 sum = (float2)(0.0f, 0.0f);
                for (int l = 0; l < nref; ++l) sum += cmul(left[l * Np + i], src[j * Np + l]);
                const float2 v = (horner && i == j ? (float2)(1.0f, 0.0f) : (float2)(0.0f, 0.0f)) + c * sum;
                if (inregisters)
                    acc[slot] = v;
                else
                    dst[j * Np + i] = v;
            }
            barrier(CLK_GLOBAL_MEM_FENCE);
            if (inregisters) {
                slot = 0;
                for (int e = item; e < nn; e += nitems, ++slot) {
                    const int i = e % nref, j = e / nref;
                    R[j * Np + i] = acc[slot];
                }
                barrier(CLK_GLOBAL_MEM_FENCE);
            } else {
                __global float2* t = src;
                src = dst;
                dst = t;
            }
        }
        const float2 f = shift[1];
        for (int e = item; e < nn; e += nitems) {
            const int i = e % nref, j = e / nref;
            R[j * Np + i] = cmul(f, src[j * Np + i]);
        }
        barrier(CLK_GLOBAL_MEM_FENCE | CLK_LOCAL_MEM_FENCE);
    }
}

__kernel void PropagateBeam(__global const float2* SMf, __global const float2* wavecoeffin,
                            __global float2* wavecoeffout, __global float2* wavecoefftmp, const int nsam)
{
    (void)wavecoefftmp;
    const int Np = (int)get_global_size(0);
    const int i = (int)get_global_id(0);
    const int step = (int)get_global_size(1);
    for (int m = (int)get_global_id(1); m < nsam; m += step) {
        __global const float2* S = SMf + (size_t)m * Np * Np;
        __global const float2* in = wavecoeffin + (size_t)m * Np;
        float2 acc = (float2)(0.0f, 0.0f);
        for (int k = 0; k < Np; ++k) acc += cmul(S[k * Np + i], in[k]);
        wavecoeffout[(size_t)m * Np + i] = acc;
    }
}
