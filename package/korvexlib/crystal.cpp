// Lattice geometry of a UNITCELL: metric tensors and structure matrices, and the vector operations
// between direct, reciprocal and Cartesian components.
#include "korvexlib/crystal.hpp"

#include "korvexlib/error.hpp"

#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace crystal {

namespace {

// Cosine and sine of an angle in degrees, exact for the right angles and the hexagonal 60/120 degrees
// so that orthogonal axes stay exactly orthogonal.
double cosd(double deg)
{
    // Only these exact stored values are caught; any other angle, such as 89.9999, goes through
    // std::cos, whose result near pi/2 is about 6e-17 rather than 0.
    if (deg == 90.0) return 0.0;
    if (deg == 60.0) return 0.5;
    if (deg == 120.0) return -0.5;
    return std::cos(deg * std::numbers::pi / 180.0);
}

// The 60 and 120 degree sines are the same, since sin(180 - x) = sin x, so a hexagonal gamma of
// 120 keeps exact dsm entries.
double sind(double deg)
{
    if (deg == 90.0) return 1.0;
    if (deg == 60.0 || deg == 120.0) return std::sqrt(3.0) / 2.0;
    return std::sin(deg * std::numbers::pi / 180.0);
}

// The single-precision variants widen their float triples here, do all arithmetic in double and
// round back to float only once, through narrow.
Eigen::Vector3d widen(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

void narrow(const Eigen::Vector3d& v, std::array<float, 3>& out)
{
    out = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// Flattens (h, k, l) into LUT with h fastest, each index offset by its bound so that -imh maps to
// 0. For example, imh = imk = iml = 2 gives nh = nk = 5, and (-2, 0, 1) maps to 0 + 5 * (2 + 5 *
// 3) = 85.
std::size_t lutindex(const UNITCELL& cell, int h, int k, int l)
{
    if (!cell.inlut(h, k, l)) {
        error::fatalerror("lut", fmt::format("reflection ({} {} {}) lies outside the Fourier-coefficient table "
                                             "(|h| <= {}, |k| <= {}, |l| <= {}) of {}",
                                             h, k, l, cell.imh, cell.imk, cell.iml, cell.fname));
    }
    const std::size_t nh = static_cast<std::size_t>(2 * cell.imh + 1);
    const std::size_t nk = static_cast<std::size_t>(2 * cell.imk + 1);
    return static_cast<std::size_t>(h + cell.imh) +
           nh * (static_cast<std::size_t>(k + cell.imk) + nk * static_cast<std::size_t>(l + cell.iml));
}

}  // namespace

// Both overloads go through lutindex, so reads and writes get the same table-bounds check.
const std::complex<double>& UNITCELL::lut(int h, int k, int l) const { return LUT[lutindex(*this, h, k, l)]; }
std::complex<double>& UNITCELL::lut(int h, int k, int l) { return LUT[lutindex(*this, h, k, l)]; }

// Fills vol, dmt, rmt, dsm and rsm from the lengths and angles. transspace, calcdot, calclength
// and calccross only read these fields, so this must run first for each cell.
void calcmatrices(UNITCELL& cell)
{
    const double ca = cosd(cell.alpha), cb = cosd(cell.beta), cg = cosd(cell.gamma);
    const double sg = sind(cell.gamma);
    // root is the determinant of the matrix of axis cosines, so vol = abc sqrt(root). A cubic cell
    // has root = 1 and vol = a^3.
    const double root = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    // The negated comparisons also reject NaN lengths or angles, since every comparison with NaN
    // is false.
    if (!(cell.a > 0.0 && cell.b > 0.0 && cell.c > 0.0) || !(root > 0.0)) {
        error::fatalerror("calcmatrices",
                          fmt::format("impossible unit cell in {}: a, b, c = {}, {}, {} nm, alpha, beta, gamma = "
                                      "{}, {}, {} degrees",
                                      cell.fname, cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma));
    }
    cell.vol = cell.a * cell.b * cell.c * std::sqrt(root);

    cell.dmt << cell.a * cell.a, cell.a * cell.b * cg, cell.a * cell.c * cb,
                cell.a * cell.b * cg, cell.b * cell.b, cell.b * cell.c * ca,
                cell.a * cell.c * cb, cell.b * cell.c * ca, cell.c * cell.c;
    cell.rmt = cell.dmt.inverse();

    // a along x, b in the x-y plane, c completing the right-handed set: z is then along c*.
    cell.dsm << cell.a, cell.b * cg, cell.c * cb,
                0.0, cell.b * sg, -cell.c * (cb * cg - ca) / sg,
                0.0, 0.0, cell.vol / (cell.a * cell.b * sg);
    // rsm is the inverse transpose of dsm, so it maps reciprocal components into the same
    // Cartesian frame as dsm. This lets transspace return from Cartesian space with transposes
    // instead of inverses.
    cell.rsm = cell.dsm.inverse().transpose();
}

// Only the first character decides, so "direct" and "d" both give Space::direct. An empty or
// unrecognised keyword ends the run through fatalerror under the caller's routine name.
Space tospace(std::string_view keyword, std::string_view routine)
{
    if (!keyword.empty()) {
        switch (keyword[0]) {
        case 'd': return Space::direct;
        case 'r': return Space::reciprocal;
        case 'c': return Space::cartesian;
        default: break;
        }
    }
    error::fatalerror(routine, fmt::format("unknown space '{}' (expected \"d\", \"r\" or \"c\")", keyword));
}

// Between direct and reciprocal components the metric tensor converts. In a cubic cell of side a,
// the direct vector [100] has reciprocal components (a^2, 0, 0).
Eigen::Vector3d transspace(const UNITCELL& cell, const Eigen::Vector3d& t, Space in, Space out)
{
    if (in == out) return t;
    switch (in) {
    case Space::direct:
        return out == Space::cartesian ? Eigen::Vector3d(cell.dsm * t) : Eigen::Vector3d(cell.dmt * t);
    case Space::reciprocal:
        return out == Space::cartesian ? Eigen::Vector3d(cell.rsm * t) : Eigen::Vector3d(cell.rmt * t);
    case Space::cartesian:  // dsm^-1 = rsm^T and rsm^-1 = dsm^T
        break;
    }
    return out == Space::direct ? Eigen::Vector3d(cell.rsm.transpose() * t) : Eigen::Vector3d(cell.dsm.transpose() * t);
}

void transspacesingle(const UNITCELL& cell, const std::array<float, 3>& t, std::array<float, 3>& d, Space inspace,
                      Space outspace)
{
    narrow(transspace(cell, widen(t), inspace, outspace), d);
}

// The metric of the given space makes this valid for non-Cartesian components. In a cubic cell of
// side 0.4 nm, [100].[100] = 0.16 nm^2.
double calcdot(const UNITCELL& cell, const Eigen::Vector3d& p, const Eigen::Vector3d& q, Space space)
{
    switch (space) {
    case Space::direct: return p.dot(cell.dmt * q);
    case Space::reciprocal: return p.dot(cell.rmt * q);
    case Space::cartesian: break;
    }
    return p.dot(q);
}

float calcdotsingle(const UNITCELL& cell, const std::array<float, 3>& p, const std::array<float, 3>& q, Space space)
{
    return static_cast<float>(calcdot(cell, widen(p), widen(q), space));
}

double calclength(const UNITCELL& cell, const Eigen::Vector3d& p, Space space)
{
    return std::sqrt(calcdot(cell, p, p, space));
}

float calclengthsingle(const UNITCELL& cell, const std::array<float, 3>& p, Space space)
{
    return static_cast<float>(calclength(cell, widen(p), space));
}

// A zero-length vector is left unchanged rather than divided by zero.
void normvec(const UNITCELL& cell, Eigen::Vector3d& p, Space space)
{
    const double len = calclength(cell, p, space);
    if (len > 0.0) p /= len;
}

void normvecsingle(const UNITCELL& cell, std::array<float, 3>& p, Space space)
{
    Eigen::Vector3d v = widen(p);
    normvec(cell, v, space);
    narrow(v, p);
}

// Both vectors are taken to Cartesian space for the cross product, then to outspace. A non-zero iv
// divides by vol for direct input and multiplies by vol for reciprocal input; for Cartesian input
// iv has no effect.
Eigen::Vector3d calccross(const UNITCELL& cell, const Eigen::Vector3d& p, const Eigen::Vector3d& q, Space inspace,
                          Space outspace, int iv)
{
    const Eigen::Vector3d pc = transspace(cell, p, inspace, Space::cartesian);
    const Eigen::Vector3d qc = transspace(cell, q, inspace, Space::cartesian);
    Eigen::Vector3d r = transspace(cell, pc.cross(qc), Space::cartesian, outspace);
    if (iv != 0) {
        if (inspace == Space::direct) r /= cell.vol;
        if (inspace == Space::reciprocal) r *= cell.vol;
    }
    return r;
}

void calccrosssingle(const UNITCELL& cell, const std::array<float, 3>& p, const std::array<float, 3>& q,
                     std::array<float, 3>& r, Space inspace, Space outspace, int iv)
{
    narrow(calccross(cell, widen(p), widen(q), inspace, outspace, iv), r);
}

}  // namespace crystal
