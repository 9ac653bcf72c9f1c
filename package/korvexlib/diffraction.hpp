// Electron-diffraction quantities of a UNITCELL: relativistic wavelength, elastic and absorptive
// (thermal diffuse) scattering factors of the Weickenmeier-Kohl parametrisation, Fourier coefficients
// U_g with extinction and absorption distances, the table of U_g by (h, k, l), and excitation errors.
//
// Fourier coefficient: U_g = gamma F_g / (pi V_c) + i F'_g / (pi V_c), 1/nm^2, with
//   F_g  = sum_j occ_j f_j(s) exp(-B_j s^2) exp(-2 pi i g.r_j),   s = |g| / 2,
//   F'_g = sum_j occ_j f'_j(g) exp(-2 pi i g.r_j)  (f' already holds gamma^2 and the Debye-Waller terms).
// Extinction distance xi_g = 1 / (lambda |U_g|), absorption length xi'_g = 1 / (lambda |U'_g|), both nm.
//
// Excitation error (nm^-1), for reflection g and wave vector k (both reciprocal components, |k| = 1/lambda)
// and foil normal n:   s_g = -(2 k.g + g.g) / (2 k.n^),   n^ the unit foil normal.
// It is the distance of the reciprocal-lattice point g from the Ewald sphere measured along the foil
// normal to first order, and it is POSITIVE when g lies inside the Ewald sphere (|k + g| < |k|).
// At normal incidence along a zone axis (k.g = 0, n^ along k) it is -lambda g^2 / 2.
#pragma once

#include "korvexlib/crystal.hpp"

#include <array>
#include <complex>
#include <string>

namespace diffraction {

// The scattering quantities of one reflection, filled by calcucg.
struct ReflectionRecord {
    std::string method = "WK";       // scattering-factor method code: "WK" (Weickenmeier-Kohl) is the one known
    bool absorption = true;          // include the absorptive (thermal diffuse) part U'_g
    std::array<int, 3> hkl{};        // the reflection last computed
    std::complex<double> Ucg{};      // U_g + i U'_g, 1/nm^2
    std::complex<double> Uel{};      // elastic part U_g, 1/nm^2
    std::complex<double> Uab{};      // absorptive part U'_g, 1/nm^2
    double Umod = 0.0;               // |U_g|, 1/nm^2
    double Upmod = 0.0;              // |U'_g|, 1/nm^2
    double Vmod = 0.0;               // |V_g|, the elastic crystal potential coefficient, V
    double Vphase = 0.0;             // phase of U_g, radians
    double xg = 0.0;                 // extinction distance xi_g, nm (infinite for an absent reflection)
    double xgpnm = 0.0;              // absorption length xi'_g, nm (infinite without thermal motion)
    double ar = 0.0;                 // anomalous-absorption ratio xi_g / xi'_g = |U'_g| / |U_g|
    double xgp = 0.0;                // absorption quantity: -xi'_g / xi_g, so that -1/xgp = xi_g / xi'_g > 0
};

// Set-up record of the dynamical calculation, filled by the cell initialiser.
struct DYNTYPE {
    std::complex<double> U0{};  // U_0 + i U'_0 of the (0 0 0) entry, 1/nm^2
    double dmin = 0.0;          // d-spacing cut-off, nm
};

// Relativistic wavelength (nm), relativistic factor, acceleration potential and interaction constant
// from cell.voltage (kV, must be positive). `skip` is accepted for call compatibility: every value
// is computed for any skip. Verbose prints the wavelength.
void calcwavelength(crystal::UNITCELL& cell, ReflectionRecord& rlp, int skip = 3, bool verbose = false);

// Elastic scattering factor of element Z at s = sin(theta)/lambda (1/Angstrom), in Angstrom
// (static, non-relativistic, first Born approximation).
double wk_elastic(int Z, double s);

// Absorptive (thermal diffuse, Einstein model) form factor of element Z with Debye-Waller B (Angstrom^2)
// at |g| (1/Angstrom) for wavelength lambda (Angstrom) and relativistic factor gamma, in Angstrom;
// The 1/(t+u) corner of the double integral is done in closed form, the bounded rest by a 24 x 24
// Gauss-Legendre rule in t = B_i x^2, u = B_j y^2.
double wk_absorptive(int Z, double B, double g, double lambda, double gamma);

// Fills rlp for reflection hkl of the cell (wavelength and positions must be set).
void calcucg(const crystal::UNITCELL& cell, ReflectionRecord& rlp, const std::array<int, 3>& hkl);

// Builds cell.LUT: U_g for every (h, k, l) with |h| <= imh, ... chosen so that every reflection with
// d >= dmin and every difference of two such reflections lies in the table; (0 0 0) holds U_0.
void initialize_lut(crystal::UNITCELL& cell, ReflectionRecord& rlp, double dmin);

// Excitation error of g for wave vector k (reciprocal components, length 1/lambda) and foil normal fn
// given in fnspace (Cartesian by default). See the header comment for the formula and sign.
double calcsg(const crystal::UNITCELL& cell, const Eigen::Vector3d& g, const Eigen::Vector3d& k,
              const Eigen::Vector3d& fn, crystal::Space fnspace);
float calcsgsingle(const crystal::UNITCELL& cell, const std::array<float, 3>& g, const std::array<float, 3>& k,
                   const std::array<float, 3>& fn, crystal::Space fnspace);
// The keyword forms: fnspace "d", "r" or "c".
double calcsg(const crystal::UNITCELL& cell, const Eigen::Vector3d& g, const Eigen::Vector3d& k,
              const Eigen::Vector3d& fn, std::string_view fnspace = "c");
float calcsgsingle(const crystal::UNITCELL& cell, const std::array<float, 3>& g, const std::array<float, 3>& k,
                   const std::array<float, 3>& fn, std::string_view fnspace = "c");

}  // namespace diffraction
