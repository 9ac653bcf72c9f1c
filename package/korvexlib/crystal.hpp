// The crystal structure record UNITCELL and the vector operations between the direct ("d"),
// reciprocal ("r") and Cartesian ("c") spaces of a cell (crystal::Space): conversions, lengths, dot and
// cross products.
//
// Cartesian crystal frame of the library: x along a, y in the (a, b) plane, z along c*.
// Units: lengths in nm, reciprocal lengths in 1/nm, angles in degrees (lattice) and radians (elsewhere),
// accelerating voltage in kV, Debye-Waller B in nm^2, Fourier coefficients U_g in 1/nm^2.
#pragma once

#include <Eigen/Dense>

#include <array>
#include <complex>
#include <string>
#include <string_view>
#include <vector>

namespace crystal {

// One space-group operation on fractional coordinates: x' = R x + t.
struct SymOp {
    Eigen::Matrix3i R = Eigen::Matrix3i::Identity();
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

// One atom site of the asymmetric unit.
struct AtomSite {
    std::string label;                           // site label from the file ("Ni1"), may be empty
    int Z = 0;                                   // atomic number
    Eigen::Vector3d pos = Eigen::Vector3d::Zero(); // fractional coordinates
    double occupancy = 1.0;                      // site occupancy
    double B = 0.0;                              // Debye-Waller B, nm^2 (exp(-B s^2), s = |g|/2)
};

// Debye-Waller B given to a site whose file states neither B_iso nor U_iso: 0.005 nm^2 (0.5 Angstrom^2),
// a typical room-temperature value of close-packed metals.
inline constexpr double kDefaultDebyeWaller = 0.005;

// The crystal structure record: lattice, metric and structure matrices, space group, atom sites and
// their equivalent positions, accelerating voltage, electron wavelength and the table of Fourier
// coefficients U_g indexed by (h, k, l).
struct UNITCELL {
    std::string fname;  // crystal structure file name

    // Lattice parameters (nm, degrees) and cell volume (nm^3).
    double a = 0.0, b = 0.0, c = 0.0;
    double alpha = 90.0, beta = 90.0, gamma = 90.0;
    double vol = 0.0;

    // Metric tensors and structure matrices. The columns of dsm are the Cartesian components of
    // a, b, c, the columns of rsm those of a*, b*, c*: v_c = dsm v_d, g_c = rsm g_r, rsm = dsm^-T.
    Eigen::Matrix3d dmt = Eigen::Matrix3d::Zero();  // direct metric tensor, nm^2
    Eigen::Matrix3d rmt = Eigen::Matrix3d::Zero();  // reciprocal metric tensor, 1/nm^2
    Eigen::Matrix3d dsm = Eigen::Matrix3d::Zero();  // direct structure matrix, nm
    Eigen::Matrix3d rsm = Eigen::Matrix3d::Zero();  // reciprocal structure matrix, 1/nm

    // Space group: International Tables number, Hermann-Mauguin symbol, Hall number of spglib's
    // database (0 when the operations came from the file and matched no entry) and all operations of
    // the conventional cell, centring translations included.
    int SYM_SGnum = 0;
    std::string SYM_SGname;
    int SYM_hallnum = 0;
    std::vector<SymOp> SYM_ops;
    bool SYM_centrosymmetric = false;

    // Atom sites of the asymmetric unit and, after symmetry::calcpositions, all their equivalent
    // positions in the cell, reduced to [0, 1) with duplicates merged: apos[i] belongs to atoms[i].
    std::vector<AtomSite> atoms;
    std::vector<std::vector<Eigen::Vector3d>> apos;

    // Electron beam: voltage (kV) and what diffraction::calcwavelength derives from it.
    double voltage = 0.0;  // accelerating voltage, kV
    double mLambda = 0.0;  // relativistic electron wavelength, nm
    double mRelcor = 0.0;  // relativistic factor gamma = 1 + eE/(m0 c^2)
    double mPsihat = 0.0;  // relativistic acceleration potential E (1 + eE/(2 m0 c^2)), V
    double mSigma = 0.0;   // interaction constant 2 pi m e lambda / h^2, 1/(V nm)

    // Fourier coefficients U_g = U_g(elastic) + i U'_g(absorptive), 1/nm^2, for -imh <= h <= imh,
    // -imk <= k <= imk, -iml <= l <= iml (h fastest); filled by diffraction::initialize_lut.
    int imh = 0, imk = 0, iml = 0;
    double dmin = 0.0;  // d-spacing cut-off the table was built for, nm
    std::vector<std::complex<double>> LUT;

    double lutg2max = 0.0;  // largest g^2 (1/nm^2) of the computed entries: the box's corners beyond it are not
                            // computed (an oblique cell's box holds far more than the sphere the lists need)

    // True when (h, k, l) lies in the table: inside the box and within the sphere g^2 <= lutg2max.
    bool inlut(int h, int k, int l) const
    {
        if (LUT.empty() || h < -imh || h > imh || k < -imk || k > imk || l < -iml || l > iml) return false;
        const Eigen::Vector3d g(h, k, l);
        return g.dot(rmt * g) <= lutg2max;
    }
    // The table entry of (h, k, l); ends the run with a message when (h, k, l) lies outside the table.
    const std::complex<double>& lut(int h, int k, int l) const;
    std::complex<double>& lut(int h, int k, int l);
};

// Fills vol, dmt, rmt, dsm and rsm from the six lattice parameters. A cell of non-positive lengths or
// impossible angles ends the run with a message naming the cell's file.
void calcmatrices(UNITCELL& cell);

// Vector operations between the three spaces of a cell: direct (fractional components), reciprocal
// (Miller components) and Cartesian (nm or 1/nm). Inside the library a space is a Space; the keyword
// forms ("d", "r", "c", as the programs' calls name them) turn the keyword into a Space once, and any
// other keyword ends the run with a message naming the routine. The single-precision forms compute in
// double precision and round the result once.
enum class Space { direct, reciprocal, cartesian };

// The space a keyword names by its first character, 'd', 'r' or 'c'; anything else ends the run through
// error::fatalerror(routine, "unknown space '<keyword>' ...").
Space tospace(std::string_view keyword, std::string_view routine);

Eigen::Vector3d transspace(const UNITCELL& cell, const Eigen::Vector3d& t, Space inspace, Space outspace);
void transspacesingle(const UNITCELL& cell, const std::array<float, 3>& t, std::array<float, 3>& d, Space inspace,
                      Space outspace);

double calcdot(const UNITCELL& cell, const Eigen::Vector3d& p, const Eigen::Vector3d& q, Space space);
float calcdotsingle(const UNITCELL& cell, const std::array<float, 3>& p, const std::array<float, 3>& q, Space space);

double calclength(const UNITCELL& cell, const Eigen::Vector3d& p, Space space);
float calclengthsingle(const UNITCELL& cell, const std::array<float, 3>& p, Space space);

// Scales p to unit length in the given space; a zero vector is left unchanged.
void normvec(const UNITCELL& cell, Eigen::Vector3d& p, Space space);
void normvecsingle(const UNITCELL& cell, std::array<float, 3>& p, Space space);

// Cross product p x q of two vectors given in inspace, returned in outspace (the physical cross
// product of the two vectors). With iv != 0 and inspace direct or reciprocal, the result is divided by
// the cell volume (direct) or multiplied by it (reciprocal), which turns the cross product of two
// directions, returned in reciprocal space, (or of two plane normals, returned in direct space) into the
// formal index cross product of the zone law.
Eigen::Vector3d calccross(const UNITCELL& cell, const Eigen::Vector3d& p, const Eigen::Vector3d& q, Space inspace,
                          Space outspace, int iv = 0);
void calccrosssingle(const UNITCELL& cell, const std::array<float, 3>& p, const std::array<float, 3>& q,
                     std::array<float, 3>& r, Space inspace, Space outspace, int iv = 0);

// The keyword forms.
inline Eigen::Vector3d transspace(const UNITCELL& cell, const Eigen::Vector3d& t, std::string_view inspace,
                                  std::string_view outspace)
{
    return transspace(cell, t, tospace(inspace, "transspace"), tospace(outspace, "transspace"));
}
inline void transspacesingle(const UNITCELL& cell, const std::array<float, 3>& t, std::array<float, 3>& d,
                             std::string_view inspace, std::string_view outspace)
{
    transspacesingle(cell, t, d, tospace(inspace, "transspace"), tospace(outspace, "transspace"));
}
inline double calcdot(const UNITCELL& cell, const Eigen::Vector3d& p, const Eigen::Vector3d& q, std::string_view space)
{
    return calcdot(cell, p, q, tospace(space, "calcdot"));
}
inline float calcdotsingle(const UNITCELL& cell, const std::array<float, 3>& p, const std::array<float, 3>& q,
                           std::string_view space)
{
    return calcdotsingle(cell, p, q, tospace(space, "calcdot"));
}
inline double calclength(const UNITCELL& cell, const Eigen::Vector3d& p, std::string_view space)
{
    return calclength(cell, p, tospace(space, "calcdot"));
}
inline float calclengthsingle(const UNITCELL& cell, const std::array<float, 3>& p, std::string_view space)
{
    return calclengthsingle(cell, p, tospace(space, "calcdot"));
}
inline void normvec(const UNITCELL& cell, Eigen::Vector3d& p, std::string_view space)
{
    normvec(cell, p, tospace(space, "calcdot"));
}
inline void normvecsingle(const UNITCELL& cell, std::array<float, 3>& p, std::string_view space)
{
    normvecsingle(cell, p, tospace(space, "calcdot"));
}
inline Eigen::Vector3d calccross(const UNITCELL& cell, const Eigen::Vector3d& p, const Eigen::Vector3d& q,
                                 std::string_view inspace, std::string_view outspace, int iv = 0)
{
    const Space in = tospace(inspace, "calccross");
    return calccross(cell, p, q, in, tospace(outspace, "calccross"), iv);
}
inline void calccrosssingle(const UNITCELL& cell, const std::array<float, 3>& p, const std::array<float, 3>& q,
                            std::array<float, 3>& r, std::string_view inspace, std::string_view outspace, int iv = 0)
{
    const Space in = tospace(inspace, "calccross");
    calccrosssingle(cell, p, q, r, in, tospace(outspace, "calccross"), iv);
}

}  // namespace crystal
