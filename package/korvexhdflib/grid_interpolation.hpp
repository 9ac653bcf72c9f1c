// grid_interpolation module: Akima's bivariate interpolation of data on a rectangular grid (ACM TOMS
// Algorithm 760, routine RGBI3P): a C1 surface of bicubic patches through the data, built from locally
// estimated partial derivatives, evaluated at scattered points (outside the grid it is extrapolated).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace grid_interpolation {

// Status values of rgbi3p (ier). 0 is success; every other value leaves zi and the set-up untouched.
inline constexpr int32_t ier_nxd = 1;       // nxd <= 1
inline constexpr int32_t ier_nyd = 2;       // nyd <= 1
inline constexpr int32_t ier_xd = 3;        // xd not strictly increasing
inline constexpr int32_t ier_yd = 4;        // yd not strictly increasing
inline constexpr int32_t ier_nip = 5;       // nip <= 0
inline constexpr int32_t ier_nosetup = 6;   // md = 2 with no set-up made from exactly these nxd, nyd, xd, yd, zd

// The set-up of one surface: a copy of the grid and data it was made from, the estimated partial
// derivatives zx, zy, zxy at every node and the bicubic coefficients of every cell.
//
// How md = 2 stays safe: a call with md = 2 reuses the set-up only for exactly the nxd, nyd, xd, yd and zd
// it was made from, and returns ier_nosetup otherwise. Arrays passed in by the caller are compared with the
// kept copy value by value (bitwise). The kept copy itself (xd(), yd(), zd() below) may be passed back
// instead: it is private to this set-up and only an md = 1 call on it can change it, so those pointers
// prove the data unchanged without a comparison. Either way a set-up is never reused for other data,
// whoever called rgbi3p in between. The md = 2 path allocates nothing; a set-up for the same grid size
// reuses its storage.
class rgbi3p_setup {
public:
    bool empty() const { return !valid_; }
    // Estimated (zx, zy, zxy) at node (i, j), 1-based, i along x. Only meaningful after a set-up.
    std::array<double, 3> derivatives(int32_t i, int32_t j) const;
    // The set-up's own copies of the grid and data it was made from (nxd, nyd and nxd * nyd values, first
    // index along x); null while empty. Valid until the next md = 1 call on this set-up.
    const float* xd() const { return valid_ ? xdf_.data() : nullptr; }
    const float* yd() const { return valid_ ? ydf_.data() : nullptr; }
    const float* zd() const { return valid_ ? zdf_.data() : nullptr; }

    // Values at every point (xi(i), yi(j)) of a rectangular output grid (nxi x nyi, first index along x) into
    // zi: bit for bit what rgbi3p gives for each point on its own with this set-up. The surface must be set up.
    void grid_values(int32_t nxi, const float* xi, int32_t nyi, const float* yi, float* zi) const;

    // 1-based (i, j) of the first maximum of those values in storage order (i innermost; only a strictly
    // greater value replaces the running maximum, so ties go to the earlier point and NaN never wins; (1, 1)
    // when no value beats minus infinity). Same answer as a scan of grid_values, but each run of points of
    // one patch and one yi is evaluated only when an upper bound of the patch's cubic in u over that run,
    // widened far beyond the rounding of the evaluation, reaches the largest value already seen (or a probe
    // value taken near the largest data value): a point that is skipped lies strictly below a value the
    // surface attains, so it can neither be the maximum nor tie with it.
    std::array<int32_t, 2> grid_first_maximum(int32_t nxi, const float* xi, int32_t nyi, const float* yi) const;

private:
    friend void rgbi3p(rgbi3p_setup&, int32_t, int32_t, int32_t, const float*, const float*, const float*, int32_t,
                       const float*, const float*, float*, int32_t&);
    static void general(rgbi3p_setup&, int32_t, int32_t, int32_t, const float*, const float*, const float*, int32_t,
                        const float*, const float*, float*, int32_t&);
    void build();
    bool owns(int32_t nxd, int32_t nyd, const float* xd, const float* yd, const float* zd) const;
    float point(double x, double y);
    double evaluate(int kx, int ky, double x, double y);
    double evaluate_outside(int kx, int ky, double x, double y) const;
    double value_at(double x, double y) const;
    void row_polynomial(int i0, int ky, double v, double q[4]) const;
    void edge_row_polynomial(int i0, int j0, double v, double q[4]) const;

    bool valid_ = false;
    int32_t nx_ = 0, ny_ = 0;
    std::vector<float> xdf_, ydf_, zdf_;     // the arguments the set-up was made from
    std::vector<double> x_, y_, z_;          // the same, widened
    std::vector<double> zx_, zy_, zxy_;      // nx * ny, first index along x
    std::vector<double> cell_;               // 16 coefficients P(m, n) (m along x) per inside cell
    // Evaluation shortcuts that change no result: the intervals of the previous point (checked against the
    // location rule before use) and, for the last inside row and y seen, the polynomials in v of that row's
    // cells, each made when first needed. A cell's polynomials belong to the current row when its stamp
    // equals row_stamp_, so a new row costs no clearing.
    int hint_kx_ = 0, hint_ky_ = 0;
    int row_ky_ = -1;
    double row_y_ = 0.0;
    std::uint32_t row_stamp_ = 0;
    std::vector<std::uint32_t> cell_stamp_;  // per cell along x
    std::vector<double> row_q_;              // q(m) = sum_n P(m, n) v^n, 4 per cell along x
};

// Interpolates the surface through zd (nxd x nyd, first index along x) on the grid xd (nxd values), yd (nyd
// values), both strictly increasing, at the nip points (xi(k), yi(k)) into zi(k).
// md = 2 reuses the set-up already in `setup` (see above); any other md makes the set-up from these data.
// The argument checks run on every call, in the order nxd, nyd, xd, yd, nip, and the first failure sets ier
// (1 to 5; 6 as described above), prints a one-line message on standard output and returns.
// Points are located independently per axis: a coordinate on or before the first node, or on or after the
// last node, is outside on that axis (extrapolation: cubic along the grid, linear outwards); an interior
// node value belongs to the cell on its right. Within one call, points are taken in blocks of 51 and a
// point keeps its predecessor's cell while it still lies in it, ends included (grid-line points then take
// the neighbouring cell's polynomial, equal up to rounding). Arithmetic is double precision; zi is single.
void rgbi3p(rgbi3p_setup& setup, int32_t md, int32_t nxd, int32_t nyd, const float* xd, const float* yd,
            const float* zd, int32_t nip, const float* xi, const float* yi, float* zi, int32_t& ier);

// The eleven-argument form: the same routine with a set-up kept per thread between calls (thread_local),
// so another thread can never disturb it, and an interleaved call on the same thread with other data makes
// the next md = 2 call fail with ier_nosetup rather than mix two surfaces.
void rgbi3p(int32_t md, int32_t nxd, int32_t nyd, const float* xd, const float* yd, const float* zd, int32_t nip,
            const float* xi, const float* yi, float* zi, int32_t& ier);

}  // namespace grid_interpolation
