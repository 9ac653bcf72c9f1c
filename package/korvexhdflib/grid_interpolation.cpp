// grid_interpolation module: Akima's rectangular-grid interpolation. The set-up estimates zx, zy and zxy
// at every node from up to four 4-point stencils per axis, weighted by how well a straight line (a bilinear
// surface for zxy) fits each stencil; every cell then holds the bicubic fixed by its four corners.
#include "korvexhdflib/grid_interpolation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace grid_interpolation {

namespace {

// Index offsets of the four stencils of a node, each with the node itself as fourth point.
constexpr int stencil_offsets[4][3] = {{-3, -2, -1}, {-2, -1, 1}, {-1, 1, 2}, {1, 2, 3}};

// Near-zero threshold factor of the volatility test.
constexpr double eps_factor = 1e-12;

// One usable stencil of node n on an axis of `count` nodes: relative abscissae a(1..3), the node indices
// (0-based) and which points are synthetic (beyond the last node; only on axes of 2 or 3 nodes).
struct Stencil {
    double a[3];
    int idx[3];
    bool syn[3];
    // Quantities of the cubic slope estimate and the straight-line fit, which depend only on the abscissae.
    double c[3];        // weights of the divided differences in the slope at 0
    double sa, saa;     // sums of a and a^2
};

// Abscissa of a (possibly synthetic) node index on an axis of t.size() nodes.
double abscissa(const std::vector<double>& t, int q)
{
    const int n = static_cast<int>(t.size());
    if (q < n) return t[q];
    if (n == 3) return 2.0 * t[2] - t[1];        // q = 3
    return q == 2 ? 2.0 * t[1] - t[0] : 2.0 * t[0] - t[1];  // n = 2, q = 2 or 3
}

// The usable stencils of node n: all three indices within 0..max(4, count) - 1.
int stencils(const std::vector<double>& t, int n, Stencil out[4])
{
    const int count = static_cast<int>(t.size());
    const int limit = std::max(4, count);
    int used = 0;
    for (const auto& off : stencil_offsets) {
        bool ok = true;
        for (int k = 0; k < 3; ++k) ok = ok && n + off[k] >= 0 && n + off[k] < limit;
        if (!ok) continue;
        Stencil& s = out[used++];
        for (int k = 0; k < 3; ++k) {
            s.idx[k] = n + off[k];
            s.syn[k] = s.idx[k] >= count;
            s.a[k] = abscissa(t, s.idx[k]) - t[n];
        }
        const double a1 = s.a[0], a2 = s.a[1], a3 = s.a[2];
        s.c[0] = a2 * a3 / ((a1 - a2) * (a1 - a3));
        s.c[1] = a3 * a1 / ((a2 - a3) * (a2 - a1));
        s.c[2] = a1 * a2 / ((a3 - a1) * (a3 - a2));
        s.sa = a1 + a2 + a3;
        s.saa = a1 * a1 + a2 * a2 + a3 * a3;
    }
    return used;
}

// Fills the synthetic values w(1..3) of a stencil on an axis of `count` nodes from its real ones:
// the quadratic through the three real points (3 nodes) or the line through the two (2 nodes).
void extend(const Stencil& s, int count, double w[4])
{
    if (count == 3) {
        const double a1 = s.a[0], a2 = s.a[1], x = s.a[2];
        w[3] = w[0] * (x - a1) * (x - a2) / (a1 * a2) + w[1] * x * (x - a2) / (a1 * (a1 - a2)) +
               w[2] * x * (x - a1) / (a2 * (a2 - a1));
    } else if (count == 2) {
        const double slope = (w[1] - w[0]) / s.a[0];
        w[2] = w[0] + slope * s.a[1];
        w[3] = w[0] + slope * s.a[2];
    }
}

// Straight-line least-squares fit g0 + g1 a through (0, w0), (a_k, w_k).
void linefit(const Stencil& s, const double w[4], double& g0, double& g1)
{
    const double sz = w[0] + w[1] + w[2] + w[3];
    const double saz = s.a[0] * w[1] + s.a[1] * w[2] + s.a[2] * w[3];
    const double den = 4.0 * s.saa - s.sa * s.sa;
    g0 = (s.saa * sz - s.sa * saz) / den;
    g1 = (4.0 * saz - s.sa * sz) / den;
}

// Accumulates weighted primary estimates: exact ones (volatility not above the threshold, NaN included)
// are averaged plainly and override the finite-weight ones.
struct Combiner {
    double exact_sum = 0.0, weighted_sum = 0.0, weight_sum = 0.0;
    int exact_count = 0;
    void add(double pe, double v, double d, double eps)
    {
        if (v > eps) {
            const double wgt = 1.0 / (v * d);
            weighted_sum += pe * wgt;
            weight_sum += wgt;
        } else {
            exact_sum += pe;
            ++exact_count;
        }
    }
    double result() const { return exact_count > 0 ? exact_sum / exact_count : weighted_sum / weight_sum; }
};

// Slope estimate along one axis for one stencil with values w(0..3): primary estimate, volatility, distance.
void slope_estimate(const Stencil& s, const double w[4], Combiner& comb)
{
    const double pe = s.c[0] * (w[1] - w[0]) / s.a[0] + s.c[1] * (w[2] - w[0]) / s.a[1] +
                      s.c[2] * (w[3] - w[0]) / s.a[2];
    double g0, g1;
    linefit(s, w, g0, g1);
    double v = (w[0] - g0) * (w[0] - g0);
    for (int k = 0; k < 3; ++k) {
        const double r = w[k + 1] - g0 - g1 * s.a[k];
        v += r * r;
    }
    const double eps = eps_factor * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3]);
    comb.add(pe, v, s.saa, eps);
}

void print_error(int32_t ier, const std::string& what) { fmt::print("rgbi3p: error {}: {}\n", ier, what); }

// Argument checks in the published order; returns 0 or the first failing status (message printed).
int32_t check_arguments(int32_t nxd, int32_t nyd, const float* xd, const float* yd, int32_t nip)
{
    if (nxd <= 1) {
        print_error(ier_nxd, fmt::format("nxd = {}, must be 2 or more", nxd));
        return ier_nxd;
    }
    if (nyd <= 1) {
        print_error(ier_nyd, fmt::format("nyd = {}, must be 2 or more", nyd));
        return ier_nyd;
    }
    for (int32_t k = 1; k < nxd; ++k)
        if (xd[k] <= xd[k - 1]) {
            print_error(ier_xd, fmt::format("xd({}) = {} is not greater than xd({}) = {}", k + 1, xd[k], k, xd[k - 1]));
            return ier_xd;
        }
    for (int32_t k = 1; k < nyd; ++k)
        if (yd[k] <= yd[k - 1]) {
            print_error(ier_yd, fmt::format("yd({}) = {} is not greater than yd({}) = {}", k + 1, yd[k], k, yd[k - 1]));
            return ier_yd;
        }
    if (nip <= 0) {
        print_error(ier_nip, fmt::format("nip = {}, must be 1 or more", nip));
        return ier_nip;
    }
    return 0;
}

// True when a and b hold the same n values bit for bit (a NaN matches the same NaN, -0 differs from +0).
inline bool same_bits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// Copies n values from p into v. p may point into v itself (the set-up's copy passed back with md = 1),
// so such values go through a fresh array.
void keep_copy(std::vector<float>& v, const float* p, size_t n)
{
    const std::less<const float*> before;
    if (!v.empty() && !before(p, v.data()) && before(p, v.data() + v.size()))
        v = std::vector<float>(p, p + n);
    else
        v.assign(p, p + n);
}

// Interval number 0..n of coordinate t: 0 on or before the first node, n on or after the last (and for
// NaN), otherwise the 1-based index of the largest node not above t.
int locate(const double* g, int n, double t)
{
    if (t <= g[0]) return 0;
    if (!(t < g[n - 1])) return n;
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (t >= g[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo + 1;
}

// True when interval k of 0..n still holds t, both ends included.
bool still_in(const double* g, int n, int k, double t)
{
    if (k == 0) return t <= g[0];
    if (k == n) return t >= g[n - 1];
    return g[k - 1] <= t && t <= g[k];
}

// locate(g, n, t), trying interval k first: k is returned only when locate would return it.
[[gnu::always_inline]] inline int locate_from(const double* g, int n, int k, double t)
{
    if (k > 0 && k < n) {
        if ((k == 1 ? t > g[0] : g[k - 1] <= t) && t < g[k]) return k;
    } else if (k == 0) {
        if (t <= g[0]) return 0;
    } else if (!(t <= g[0]) && !(t < g[n - 1])) {
        return n;
    }
    return locate(g, n, t);
}

}  // namespace

std::array<double, 3> rgbi3p_setup::derivatives(int32_t i, int32_t j) const
{
    const size_t e = static_cast<size_t>(i - 1) + static_cast<size_t>(nx_) * (j - 1);
    return {zx_[e], zy_[e], zxy_[e]};
}

void rgbi3p_setup::build()
{
    const int nx = nx_, ny = ny_;
    auto z = [&](int i, int j) { return z_[i + static_cast<size_t>(nx) * j]; };
    zx_.assign(static_cast<size_t>(nx) * ny, 0.0);
    zy_.assign(static_cast<size_t>(nx) * ny, 0.0);
    zxy_.assign(static_cast<size_t>(nx) * ny, 0.0);

    Stencil sx[4], sy[4];
    double wx[4][4], wy[4][4];  // per stencil: values w(0..3) along the row / column through the node
    for (int j = 0; j < ny; ++j) {
        const int nsy = stencils(y_, j, sy);
        for (int i = 0; i < nx; ++i) {
            const int nsx = stencils(x_, i, sx);
            const double z0 = z(i, j);

            Combiner cx, cy, cxy;
            for (int s = 0; s < nsx; ++s) {
                wx[s][0] = z0;
                for (int k = 0; k < 3; ++k) wx[s][k + 1] = sx[s].syn[k] ? 0.0 : z(sx[s].idx[k], j);
                extend(sx[s], nx, wx[s]);
                slope_estimate(sx[s], wx[s], cx);
            }
            for (int s = 0; s < nsy; ++s) {
                wy[s][0] = z0;
                for (int k = 0; k < 3; ++k) wy[s][k + 1] = sy[s].syn[k] ? 0.0 : z(i, sy[s].idx[k]);
                extend(sy[s], ny, wy[s]);
                slope_estimate(sy[s], wy[s], cy);
            }

            // Cross derivative from every pair of an x-stencil and a y-stencil.
            for (int p = 0; p < nsx; ++p)
                for (int q = 0; q < nsy; ++q) {
                    const Stencil& a = sx[p];
                    const Stencil& b = sy[q];
                    double W[4][4];  // W[k][l]: k along x, l along y, 0 = the node itself
                    for (int k = 0; k < 4; ++k) W[k][0] = wx[p][k];
                    for (int l = 0; l < 4; ++l) W[0][l] = wy[q][l];
                    // Entries real in y first: grid values, or extrapolated along x in their row.
                    for (int l = 1; l < 4; ++l) {
                        if (b.syn[l - 1]) continue;
                        double row[4];
                        row[0] = W[0][l];
                        for (int k = 1; k < 4; ++k)
                            row[k] = a.syn[k - 1] ? 0.0 : z(a.idx[k - 1], b.idx[l - 1]);
                        extend(a, nx, row);
                        for (int k = 1; k < 4; ++k) W[k][l] = row[k];
                    }
                    // Entries synthetic in y: extrapolated along y in their column.
                    if (b.syn[0] || b.syn[1] || b.syn[2])
                        for (int k = 1; k < 4; ++k) {
                            double col[4] = {W[k][0], W[k][1], W[k][2], W[k][3]};
                            extend(b, ny, col);
                            for (int l = 1; l < 4; ++l)
                                if (b.syn[l - 1]) W[k][l] = col[l];
                        }

                    double pe = 0.0;
                    for (int k = 1; k < 4; ++k)
                        for (int l = 1; l < 4; ++l)
                            pe += a.c[k - 1] * b.c[l - 1] * (W[k][l] - W[k][0] - W[0][l] + W[0][0]) /
                                  (a.a[k - 1] * b.a[l - 1]);

                    double g0x, g1x, g0y, g1y;
                    linefit(a, wx[p], g0x, g1x);
                    linefit(b, wy[q], g0y, g1y);
                    const double b00 = (g0x + g0y) / 2.0, b10 = g1x, b01 = g1y;
                    double sabw = 0.0;
                    for (int k = 1; k < 4; ++k)
                        for (int l = 1; l < 4; ++l) sabw += a.a[k - 1] * b.a[l - 1] * W[k][l];
                    const double b11 =
                        (sabw - b00 * a.sa * b.sa - b10 * a.saa * b.sa - b01 * a.sa * b.saa) / (a.saa * b.saa);
                    double v = 0.0, sw2 = 0.0;
                    for (int k = 0; k < 4; ++k) {
                        const double ak = k == 0 ? 0.0 : a.a[k - 1];
                        for (int l = 0; l < 4; ++l) {
                            const double bl = l == 0 ? 0.0 : b.a[l - 1];
                            const double r = W[k][l] - (b00 + b10 * ak + b01 * bl + b11 * ak * bl);
                            v += r * r;
                            sw2 += W[k][l] * W[k][l];
                        }
                    }
                    cxy.add(pe, v, a.saa * b.saa, eps_factor * sw2);
                }

            const size_t e = i + static_cast<size_t>(nx) * j;
            zx_[e] = cx.result();
            zy_[e] = cy.result();
            zxy_[e] = cxy.result();
        }
    }

    // Bicubic coefficients P(m, n), value sum of P(m, n) u^m v^n, of every inside cell.
    cell_.assign(static_cast<size_t>(nx - 1) * (ny - 1) * 16, 0.0);
    for (int cj = 0; cj < ny - 1; ++cj)
        for (int ci = 0; ci < nx - 1; ++ci) {
            const size_t e00 = ci + static_cast<size_t>(nx) * cj, e10 = e00 + 1, e01 = e00 + nx, e11 = e01 + 1;
            const double dx = x_[ci + 1] - x_[ci], dy = y_[cj + 1] - y_[cj];
            const double z00 = z_[e00], z10 = z_[e10], z01 = z_[e01], z11 = z_[e11];
            const double zx00 = zx_[e00], zx10 = zx_[e10], zx01 = zx_[e01], zx11 = zx_[e11];
            const double zy00 = zy_[e00], zy10 = zy_[e10], zy01 = zy_[e01], zy11 = zy_[e11];
            const double q00 = zxy_[e00], q10 = zxy_[e10], q01 = zxy_[e01], q11 = zxy_[e11];
            const double sx0 = (z10 - z00) / dx, sy0 = (z01 - z00) / dy, sy1 = (z11 - z10) / dy;
            const double gy0 = (zx01 - zx00) / dy, gy1 = (zx11 - zx10) / dy;
            const double hx0 = (zy10 - zy00) / dx, hx1 = (zy11 - zy01) / dx;
            const double t = (sy1 - sy0) / dx;
            const double A = t - gy0 - hx0 + q00;
            const double B = gy1 - gy0 - q10 + q00;
            const double C = hx1 - hx0 - q01 + q00;
            const double D = q11 - q10 - q01 + q00;
            double* P = &cell_[(ci + static_cast<size_t>(nx - 1) * cj) * 16];  // P[4 m + n]
            P[0] = z00;
            P[1] = zy00;
            P[2] = (3.0 * sy0 - 2.0 * zy00 - zy01) / dy;
            P[3] = (zy00 + zy01 - 2.0 * sy0) / (dy * dy);
            P[4] = zx00;
            P[5] = q00;
            P[6] = (3.0 * gy0 - 2.0 * q00 - q01) / dy;
            P[7] = (q00 + q01 - 2.0 * gy0) / (dy * dy);
            P[8] = (3.0 * sx0 - 2.0 * zx00 - zx10) / dx;
            P[9] = (3.0 * hx0 - 2.0 * q00 - q10) / dx;
            P[10] = (9.0 * A - 3.0 * B - 3.0 * C + D) / (dx * dy);
            P[11] = (-6.0 * A + 2.0 * B + 3.0 * C - D) / (dx * dy * dy);
            P[12] = (zx00 + zx10 - 2.0 * sx0) / (dx * dx);
            P[13] = (q00 + q10 - 2.0 * hx0) / (dx * dx);
            P[14] = (-6.0 * A + 3.0 * B + 2.0 * C - D) / (dx * dx * dy);
            P[15] = (4.0 * A - 2.0 * B - 2.0 * C + D) / (dx * dx * dy * dy);
        }
    hint_kx_ = hint_ky_ = 0;
    row_ky_ = -1;
    row_stamp_ = 1;
    cell_stamp_.assign(static_cast<size_t>(nx - 1), 0);
    row_q_.assign(4 * static_cast<size_t>(nx - 1), 0.0);
    valid_ = true;
}

// Horner's rule in u for the cubic q(0) + q(1) u + q(2) u^2 + q(3) u^3: the one form in which every value of
// a patch is evaluated, point by point or along a row.
[[gnu::always_inline]] inline double cubic(const double q[4], double u)
{
    return q[0] + u * (q[1] + u * (q[2] + u * q[3]));
}

// The polynomials in v of inside cell i0 (0-based) of row ky (1..ny-1): q(m) = sum_n P(m, n) v^n.
[[gnu::always_inline]] inline void rgbi3p_setup::row_polynomial(int i0, int ky, double v, double q[4]) const
{
    const double* P = &cell_[(static_cast<size_t>(i0) + static_cast<size_t>(nx_ - 1) * (ky - 1)) * 16];
    for (int m = 0; m < 4; ++m) q[m] = P[4 * m] + v * (P[4 * m + 1] + v * (P[4 * m + 2] + v * P[4 * m + 3]));
}

// Beyond the first or last row (j0 = 0 or ny - 1), above inside cell i0: the cubic in u of the edge row's
// Hermite patch of z (slopes zx) plus v times that of zy (slopes zxy).
[[gnu::always_inline]] inline void rgbi3p_setup::edge_row_polynomial(int i0, int j0, double v, double q[4]) const
{
    const size_t e00 = i0 + static_cast<size_t>(nx_) * j0, e10 = e00 + 1;
    const double dx = x_[i0 + 1] - x_[i0];
    const double sx0 = (z_[e10] - z_[e00]) / dx, hx0 = (zy_[e10] - zy_[e00]) / dx;
    q[0] = z_[e00] + v * zy_[e00];
    q[1] = zx_[e00] + v * zxy_[e00];
    q[2] = (3.0 * sx0 - 2.0 * zx_[e00] - zx_[e10]) / dx + v * (3.0 * hx0 - 2.0 * zxy_[e00] - zxy_[e10]) / dx;
    q[3] = (zx_[e00] + zx_[e10] - 2.0 * sx0) / (dx * dx) + v * (zxy_[e00] + zxy_[e10] - 2.0 * hx0) / (dx * dx);
}

// Value at (x, y) in interval (kx, ky) (0..nx, 0..ny). Inside the grid, points of one y share the
// polynomials in v of their row's cells, each computed once; the value is then Horner's rule in u.
[[gnu::always_inline]] inline double rgbi3p_setup::evaluate(int kx, int ky, double x, double y)
{
    if (kx > 0 && kx < nx_ && ky > 0 && ky < ny_) {
        if (ky != row_ky_ || !(y == row_y_)) {
            // A new row: invalidate every cell's polynomials by moving the stamp on.
            if (++row_stamp_ == 0) {
                std::fill(cell_stamp_.begin(), cell_stamp_.end(), 0u);
                row_stamp_ = 1;
            }
            row_ky_ = ky;
            row_y_ = y;
        }
        const size_t i0 = static_cast<size_t>(kx - 1);
        double* q = &row_q_[4 * i0];
        if (cell_stamp_[i0] != row_stamp_) {
            row_polynomial(static_cast<int>(i0), ky, y - y_[ky - 1], q);
            cell_stamp_[i0] = row_stamp_;
        }
        return cubic(q, x - x_[i0]);
    }
    return evaluate_outside(kx, ky, x, y);
}

// Value at a point outside the grid on at least one axis (kx or ky at 0 or at the node count).
double rgbi3p_setup::evaluate_outside(int kx, int ky, double x, double y) const
{
    const int nx = nx_, ny = ny_;
    const bool xin = kx > 0 && kx < nx, yin = ky > 0 && ky < ny;
    const int i0 = xin ? kx - 1 : (kx == 0 ? 0 : nx - 1);
    const int j0 = yin ? ky - 1 : (ky == 0 ? 0 : ny - 1);
    const double u = x - x_[i0], v = y - y_[j0];
    const size_t e00 = i0 + static_cast<size_t>(nx) * j0;

    if (xin) {
        // Along the edge row: cubic Hermite in u of z (slopes zx) plus v times that of zy (slopes zxy).
        double q[4];
        edge_row_polynomial(i0, j0, v, q);
        return cubic(q, u);
    }
    if (yin) {
        // Along the edge column: cubic Hermite in v of z (slopes zy) plus u times that of zx (slopes zxy).
        const size_t e01 = e00 + nx;
        const double dy = y_[j0 + 1] - y_[j0];
        const double sy0 = (z_[e01] - z_[e00]) / dy, gy0 = (zx_[e01] - zx_[e00]) / dy;
        const double q0 = z_[e00] + v * (zy_[e00] + v * ((3.0 * sy0 - 2.0 * zy_[e00] - zy_[e01]) / dy +
                                                          v * (zy_[e00] + zy_[e01] - 2.0 * sy0) / (dy * dy)));
        const double q1 = zx_[e00] + v * (zxy_[e00] + v * ((3.0 * gy0 - 2.0 * zxy_[e00] - zxy_[e01]) / dy +
                                                            v * (zxy_[e00] + zxy_[e01] - 2.0 * gy0) / (dy * dy)));
        return q0 + u * q1;
    }
    // Beyond a corner: bilinear from the corner node's value and derivatives.
    return z_[e00] + v * zy_[e00] + u * (zx_[e00] + v * zxy_[e00]);
}

// True when xd, yd and zd are this set-up's own copies for an nxd x nyd grid.
[[gnu::always_inline]] inline bool rgbi3p_setup::owns(int32_t nxd, int32_t nyd, const float* xd, const float* yd,
                                                      const float* zd) const
{
    return valid_ && nx_ == nxd && ny_ == nyd && xd == xdf_.data() && yd == ydf_.data() && zd == zdf_.data();
}

// One point on its own (a block of one): located afresh, from the previous point's intervals.
[[gnu::always_inline]] inline float rgbi3p_setup::point(double x, double y)
{
    hint_kx_ = locate_from(x_.data(), nx_, hint_kx_, x);
    hint_ky_ = locate_from(y_.data(), ny_, hint_ky_, y);
    return static_cast<float>(evaluate(hint_kx_, hint_ky_, x, y));
}

void rgbi3p(rgbi3p_setup& setup, int32_t md, int32_t nxd, int32_t nyd, const float* xd, const float* yd,
            const float* zd, int32_t nip, const float* xi, const float* yi, float* zi, int32_t& ier)
{
    // The refinement's call: one point, reusing a set-up through its own copies. The grid passed its checks
    // at the set-up and nip = 1 passes its own, so nothing is left to check.
    if (md == 2 && nip == 1 && setup.owns(nxd, nyd, xd, yd, zd)) [[likely]] {
        ier = 0;
        *zi = setup.point(*xi, *yi);
        return;
    }
    rgbi3p_setup::general(setup, md, nxd, nyd, xd, yd, zd, nip, xi, yi, zi, ier);
}

// Every other call: argument checks, set-up or the check of its reuse, then the points.
[[gnu::noinline]] void rgbi3p_setup::general(rgbi3p_setup& setup, int32_t md, int32_t nxd, int32_t nyd,
                                            const float* xd, const float* yd, const float* zd, int32_t nip,
                                            const float* xi, const float* yi, float* zi, int32_t& ier)
{
    if (md == 2) {
        // Reuse only a set-up made from exactly these grid and data values: the set-up's own copies (which
        // only md = 1 can change), or caller's arrays holding the same bits. A grid identical to the set-up's
        // passed its checks then, so only nip remains to be checked; otherwise the checks run in full and
        // an argument error is reported before the missing set-up.
        const size_t nz = static_cast<size_t>(nxd) * nyd;
        const bool fits = setup.valid_ && setup.nx_ == nxd && setup.ny_ == nyd;
        const bool own = fits && xd == setup.xdf_.data() && yd == setup.ydf_.data() && zd == setup.zdf_.data();
        const bool same = own || (fits && same_bits(setup.xdf_.data(), xd, static_cast<size_t>(nxd)) &&
                                  same_bits(setup.ydf_.data(), yd, static_cast<size_t>(nyd)) &&
                                  same_bits(setup.zdf_.data(), zd, nz));
        ier = same && nip > 0 ? 0 : check_arguments(nxd, nyd, xd, yd, nip);
        if (ier != 0) return;
        if (!same) {
            ier = ier_nosetup;
            print_error(ier, "md = 2 without a set-up (md = 1) made from these grid and data values");
            return;
        }
    } else {
        ier = check_arguments(nxd, nyd, xd, yd, nip);
        if (ier != 0) return;
        const size_t nz = static_cast<size_t>(nxd) * nyd;
        setup.valid_ = false;
        setup.nx_ = nxd;
        setup.ny_ = nyd;
        setup.x_.assign(xd, xd + nxd);
        setup.y_.assign(yd, yd + nyd);
        setup.z_.assign(zd, zd + nz);
        keep_copy(setup.xdf_, xd, static_cast<size_t>(nxd));
        keep_copy(setup.ydf_, yd, static_cast<size_t>(nyd));
        keep_copy(setup.zdf_, zd, nz);
        setup.build();
    }

    // Points in blocks of 51; within a block a point keeps its predecessor's interval while it still fits.
    const double* gx = setup.x_.data();
    const double* gy = setup.y_.data();
    int kx = setup.hint_kx_, ky = setup.hint_ky_;
    for (int32_t p = 0; p < nip; ++p) {
        const double x = xi[p], y = yi[p];
        if (p % 51 == 0) {
            kx = locate_from(gx, nxd, kx, x);
            ky = locate_from(gy, nyd, ky, y);
        } else {
            if (!still_in(gx, nxd, kx, x)) kx = locate(gx, nxd, x);
            if (!still_in(gy, nyd, ky, y)) ky = locate(gy, nyd, y);
        }
        zi[p] = static_cast<float>(setup.evaluate(kx, ky, x, y));
    }
    setup.hint_kx_ = kx;
    setup.hint_ky_ = ky;
}

namespace {

// Per output column: its interval along x and, inside the grid, u = x - (left node of its cell).
struct Columns {
    std::vector<int> kx;
    std::vector<double> u;
};

Columns locate_columns(const std::vector<double>& g, int32_t nxi, const float* xi)
{
    Columns c;
    c.kx.resize(static_cast<size_t>(nxi));
    c.u.assign(static_cast<size_t>(nxi), 0.0);
    const int n = static_cast<int>(g.size());
    for (int32_t i = 0; i < nxi; ++i) {
        const double x = xi[i];
        const int k = locate(g.data(), n, x);
        c.kx[i] = k;
        if (k > 0 && k < n) c.u[i] = x - g[k - 1];
    }
    return c;
}

}  // namespace

double rgbi3p_setup::value_at(double x, double y) const
{
    const int kx = locate(x_.data(), nx_, x), ky = locate(y_.data(), ny_, y);
    if (kx > 0 && kx < nx_ && ky > 0 && ky < ny_) {
        double q[4];
        row_polynomial(kx - 1, ky, y - y_[ky - 1], q);
        return cubic(q, x - x_[kx - 1]);
    }
    return evaluate_outside(kx, ky, x, y);
}

void rgbi3p_setup::grid_values(int32_t nxi, const float* xi, int32_t nyi, const float* yi, float* zi) const
{
    if (!valid_ || nxi < 1 || nyi < 1) return;
    const Columns col = locate_columns(x_, nxi, xi);
    std::vector<double> q(4 * static_cast<size_t>(nx_ - 1));
    for (int32_t j = 0; j < nyi; ++j) {
        const double y = yi[j];
        const int ky = locate(y_.data(), ny_, y);
        const bool yin = ky > 0 && ky < ny_;
        float* row = zi + static_cast<size_t>(nxi) * j;
        if (yin)
            for (int c = 0; c < nx_ - 1; ++c) row_polynomial(c, ky, y - y_[ky - 1], &q[4 * static_cast<size_t>(c)]);
        for (int32_t i = 0; i < nxi; ++i) {
            const int k = col.kx[i];
            row[i] = static_cast<float>(yin && k > 0 && k < nx_ ? cubic(&q[4 * static_cast<size_t>(k - 1)], col.u[i])
                                                                : evaluate_outside(k, ky, xi[i], y));
        }
    }
}

std::array<int32_t, 2> rgbi3p_setup::grid_first_maximum(int32_t nxi, const float* xi, int32_t nyi,
                                                        const float* yi) const
{
    std::array<int32_t, 2> at{1, 1};
    if (!valid_ || nxi < 1 || nyi < 1) return at;
    const Columns col = locate_columns(x_, nxi, xi);

    // Runs of at most kRun consecutive columns in one inside cell, with the powers of the smallest and
    // largest u of the run (u >= 0 in a cell, so every u^m is monotone over the run); a column outside the
    // grid along x is a run of its own (cell -1). The runs of one cell form a group with the powers of the
    // whole group, so that a cell far from the maximum costs one bound per row.
    constexpr int kRun = 16;
    struct Span {
        int first = 0, last = 0;      // columns, 0-based, inclusive
        int cell = -1;                // inside cell (0-based) or -1
        double lo[4] = {}, hi[4] = {};  // umin^m, umax^m
        void widen(double u)
        {
            const double a = std::min(lo[1], u), b = std::max(hi[1], u);
            lo[1] = a, lo[2] = a * a, lo[3] = a * a * a;
            hi[1] = b, hi[2] = b * b, hi[3] = b * b * b;
        }
        void start(int i, int c, double u)
        {
            first = last = i;
            cell = c;
            lo[1] = hi[1] = u;
            widen(u);
        }
    };
    std::vector<Span> runs, groups;
    std::vector<size_t> group_end;  // per group, one past its last run
    for (int32_t i = 0; i < nxi; ++i) {
        const int k = col.kx[i];
        const int cell = k > 0 && k < nx_ ? k - 1 : -1;
        const bool extend = cell >= 0 && !runs.empty() && runs.back().cell == cell && runs.back().last == i - 1;
        if (extend && groups.back().cell == cell) {
            groups.back().last = i;
            groups.back().widen(col.u[i]);
        } else if (cell < 0 || !extend) {
            groups.emplace_back().start(i, cell, col.u[i]);
        }
        if (extend && runs.back().last - runs.back().first + 1 < kRun) {
            runs.back().last = i;
            runs.back().widen(col.u[i]);
        } else {
            runs.emplace_back().start(i, cell, col.u[i]);
        }
        group_end.resize(groups.size());
        group_end.back() = runs.size();
    }

    // A probe: the largest value at a sparse subset of the output points (a coarse lattice, a finer one
    // around its best point, and the point nearest the largest data value). It is a value the surface
    // attains, so a point whose bound lies clearly below it cannot be the maximum; the closer it comes to
    // the maximum, the fewer points need evaluating.
    constexpr int32_t kCoarse = 40, kFine = 8;
    float probe = -std::numeric_limits<float>::infinity();
    int32_t probe_i = 0, probe_j = 0;
    auto try_probe = [&](int32_t i, int32_t j) {
        const float v = static_cast<float>(value_at(xi[i], yi[j]));
        if (v > probe) probe = v, probe_i = i, probe_j = j;
    };
    for (int32_t j = 0; j < nyi; j += kCoarse)
        for (int32_t i = 0; i < nxi; i += kCoarse) try_probe(i, j);
    {
        const int32_t ci = probe_i, cj = probe_j;
        for (int32_t j = std::max(0, cj - kCoarse); j <= std::min(nyi - 1, cj + kCoarse); j += kFine)
            for (int32_t i = std::max(0, ci - kCoarse); i <= std::min(nxi - 1, ci + kCoarse); i += kFine)
                try_probe(i, j);
    }
    {
        size_t top = 0;
        bool found = false;
        for (size_t e = 0; e < z_.size(); ++e)
            if (z_[e] == z_[e] && (!found || z_[e] > z_[top])) top = e, found = true;
        if (found) {
            auto nearest = [](const float* t, int32_t n, double target) {
                int32_t best = 0;
                for (int32_t k = 1; k < n; ++k)
                    if (std::abs(t[k] - target) < std::abs(t[best] - target)) best = k;
                return best;
            };
            try_probe(nearest(xi, nxi, x_[top % nx_]), nearest(yi, nyi, y_[top / nx_]));
        }
    }

    // The rows: interval and v of each, and blocks of at most kBlock consecutive rows inside the grid in
    // one interval, with the powers of their smallest and largest v (v >= 0 there).
    constexpr int kBlock = 16;
    std::vector<int> row_ky(static_cast<size_t>(nyi)), row_block(static_cast<size_t>(nyi), -1);
    std::vector<double> row_v(static_cast<size_t>(nyi));
    struct Block {
        int ky = 0;
        double lo[4] = {1, 0, 0, 0}, hi[4] = {1, 0, 0, 0};
    };
    std::vector<Block> blocks;
    std::vector<int> block_rows;
    for (int32_t j = 0; j < nyi; ++j) {
        const double y = yi[j];
        const int ky = locate(y_.data(), ny_, y);
        const bool yin = ky > 0 && ky < ny_;
        const int j0 = ky == 0 ? 0 : ny_ - 1;
        row_ky[j] = ky;
        row_v[j] = yin ? y - y_[ky - 1] : y - y_[j0];
        if (!yin) continue;
        const double v = row_v[j];
        if (j == 0 || row_block[j - 1] < 0 || blocks.back().ky != ky || block_rows.back() >= kBlock) {
            Block& b = blocks.emplace_back();
            b.ky = ky;
            b.lo[1] = b.hi[1] = v;
            block_rows.push_back(0);
        }
        Block& b = blocks.back();
        b.lo[1] = std::min(b.lo[1], v);
        b.hi[1] = std::max(b.hi[1], v);
        for (int n = 2; n < 4; ++n) b.lo[n] = b.lo[n - 1] * b.lo[1], b.hi[n] = b.hi[n - 1] * b.hi[1];
        ++block_rows.back();
        row_block[j] = static_cast<int>(blocks.size()) - 1;
    }

    // Bounds of every group over every block, before any row is evaluated. Inside cell: the bicubic
    // sum P(m, n) u^m v^n, each term largest at one corner of the (u, v) box. Column beyond the grid along
    // x: the value is A(v) + u B(v) with u fixed, cubics in v from the edge column's Hermite patches. The
    // slack is as for the spans below.
    std::vector<double> block_bound(blocks.size() * groups.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        const Block& blk = blocks[b];
        for (size_t g = 0; g < groups.size(); ++g) {
            const Span& grp = groups[g];
            double sum = 0.0, size = 0.0;
            if (grp.cell >= 0) {
                const double* P =
                    &cell_[(static_cast<size_t>(grp.cell) + static_cast<size_t>(nx_ - 1) * (blk.ky - 1)) * 16];
                const double ulo[4] = {1, grp.lo[1], grp.lo[2], grp.lo[3]};
                const double uhi[4] = {1, grp.hi[1], grp.hi[2], grp.hi[3]};
                for (int m = 0; m < 4; ++m)
                    for (int n = 0; n < 4; ++n) {
                        const double c = P[4 * m + n];
                        sum += std::max(c * ulo[m] * blk.lo[n], c * uhi[m] * blk.hi[n]);
                        size += std::abs(c) * uhi[m] * blk.hi[n];
                    }
            } else {
                const int kx = col.kx[grp.first];
                const int i0 = kx == 0 ? 0 : nx_ - 1, j0 = blk.ky - 1;
                const double u = static_cast<double>(xi[grp.first]) - x_[i0];
                const size_t e00 = i0 + static_cast<size_t>(nx_) * j0, e01 = e00 + nx_;
                const double dy = y_[j0 + 1] - y_[j0];
                const double sy0 = (z_[e01] - z_[e00]) / dy, gy0 = (zx_[e01] - zx_[e00]) / dy;
                const double a[4] = {z_[e00], zy_[e00], (3.0 * sy0 - 2.0 * zy_[e00] - zy_[e01]) / dy,
                                     (zy_[e00] + zy_[e01] - 2.0 * sy0) / (dy * dy)};
                const double bb[4] = {zx_[e00], zxy_[e00], (3.0 * gy0 - 2.0 * zxy_[e00] - zxy_[e01]) / dy,
                                      (zxy_[e00] + zxy_[e01] - 2.0 * gy0) / (dy * dy)};
                for (int n = 0; n < 4; ++n) {
                    const double c = a[n] + u * bb[n];
                    sum += std::max(c * blk.lo[n], c * blk.hi[n]);
                    size += (std::abs(a[n]) + std::abs(u) * std::abs(bb[n])) * blk.hi[n];
                }
            }
            block_bound[b * groups.size() + g] = sum + 1e-12 * size + 1e-30;
        }
    }

    // Bound of the cubic q over a span: each term q(m) u^m is largest at one end of the span's u range; the
    // slack covers the rounding of the evaluation (Horner's rule errs by a few units in the last place of
    // the sum of the terms' magnitudes) many times over, and values near the underflow threshold.
    auto bound = [](const double q[4], const Span& s) {
        const double b = q[0] + std::max(q[1] * s.lo[1], q[1] * s.hi[1]) + std::max(q[2] * s.lo[2], q[2] * s.hi[2]) +
                         std::max(q[3] * s.lo[3], q[3] * s.hi[3]);
        const double size = std::abs(q[0]) + std::abs(q[1]) * s.hi[1] + std::abs(q[2]) * s.hi[2] +
                            std::abs(q[3]) * s.hi[3];
        return b + 1e-12 * size + 1e-30;
    };

    float best = -std::numeric_limits<float>::infinity();
    // A value below cut rounds to a single-precision value strictly below max(probe, best): one unit in the
    // last place of that value, and an absolute margin far above the single-precision underflow threshold.
    double cut = -std::numeric_limits<double>::infinity();
    auto update_cut = [&] {
        const double t = std::max(probe, best);
        cut = t - std::abs(t) * 0x1p-22 - 1e-30;
    };
    update_cut();
    auto take = [&](float v, int32_t i, int32_t j) {
        if (v > best) {
            best = v;
            at = {i + 1, j + 1};
            update_cut();
        }
    };

    for (int32_t j = 0; j < nyi; ++j) {
        const double y = yi[j];
        const int ky = row_ky[j];
        const bool yin = ky > 0 && ky < ny_;
        const int j0 = ky == 0 ? 0 : ny_ - 1;
        const double v = row_v[j];
        const double* bounds = yin ? &block_bound[static_cast<size_t>(row_block[j]) * groups.size()] : nullptr;
        size_t r = 0;
        for (size_t g = 0; g < groups.size(); r = group_end[g], ++g) {
            if (bounds != nullptr && bounds[g] < cut) continue;
            const Span& grp = groups[g];
            if (grp.cell < 0) {
                take(static_cast<float>(evaluate_outside(col.kx[grp.first], ky, xi[grp.first], y)), grp.first, j);
                continue;
            }
            double q[4];
            if (yin)
                row_polynomial(grp.cell, ky, v, q);
            else
                edge_row_polynomial(grp.cell, j0, v, q);
            if (bound(q, grp) < cut) continue;
            for (; r < group_end[g]; ++r) {
                const Span& s = runs[r];
                if (bound(q, s) < cut) continue;
                for (int i = s.first; i <= s.last; ++i) take(static_cast<float>(cubic(q, col.u[i])), i, j);
            }
        }
    }
    return at;
}

void rgbi3p(int32_t md, int32_t nxd, int32_t nyd, const float* xd, const float* yd, const float* zd, int32_t nip,
            const float* xi, const float* yi, float* zi, int32_t& ier)
{
    thread_local rgbi3p_setup setup;
    rgbi3p(setup, md, nxd, nyd, xd, yd, zd, nip, xi, yi, zi, ier);
}

}  // namespace grid_interpolation
