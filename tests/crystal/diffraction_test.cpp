// Electron wavelength, Weickenmeier-Kohl elastic and absorptive scattering factors, Fourier coefficients
// and extinction distances against published and independently computed values, structure-factor
// geometry, the Fourier-coefficient table and the excitation error.
#include "cells.hpp"

#include "korvexlib/scatteringtables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include "support/expect_error.hpp"

namespace {

constexpr double kPi = std::numbers::pi;

// Rows of a tab-separated check table (comment lines start with '#', first other line is the header).
std::vector<std::map<std::string, std::string>> readtable(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t')) fields.push_back(f);
        if (header.empty()) {
            header = fields;
            continue;
        }
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}

int atomicnumber(const std::string& material) { return scatteringtables::atomic_number(material); }

// An fcc element (Fm-3m, 4a) with a in Angstrom and B in Angstrom^2.
crystal::UNITCELL fcc(const std::string& element, double aA, double BA2, double kV)
{
    return testcells::cubic(aA / 10.0, 225, {{atomicnumber(element), 0, 0, 0, BA2 / 100.0}}, kV);
}

diffraction::ReflectionRecord ucg(const crystal::UNITCELL& cell, std::array<int, 3> g)
{
    diffraction::ReflectionRecord rlp;
    diffraction::calcucg(cell, rlp, g);
    return rlp;
}

TEST(Diffraction, RelativisticWavelength)
{
    struct Case {
        double kV, lambda, gamma;
    };
    // lambda (nm) and gamma at 100, 200 and 300 kV (CODATA 2018 constants).
    for (const Case c : {Case{100, 0.0037014, 1.195695}, Case{200, 0.0025079, 1.391390}, Case{300, 0.0019687, 1.587085}}) {
        crystal::UNITCELL cell;
        cell.voltage = c.kV;
        diffraction::ReflectionRecord rlp;
        diffraction::calcwavelength(cell, rlp, 3, false);
        EXPECT_NEAR(cell.mLambda, c.lambda, 6e-8) << c.kV;
        EXPECT_NEAR(cell.mRelcor, c.gamma, 1e-6) << c.kV;
        // Electron speed ratio: xi_g scales with v, v200/v100 = 1.26831.
        EXPECT_GT(cell.mSigma, 0.0);
    }
    crystal::UNITCELL c100, c200;
    c100.voltage = 100;
    c200.voltage = 200;
    diffraction::ReflectionRecord rlp;
    diffraction::calcwavelength(c100, rlp);
    diffraction::calcwavelength(c200, rlp);
    // lambda gamma = h / (m0 v): xi = 1/(lambda U) ~ 1/(lambda gamma) ~ v.
    EXPECT_NEAR((c100.mLambda * c100.mRelcor) / (c200.mLambda * c200.mRelcor), 1.26831, 2e-5);
}

TEST(Diffraction, ElasticFactorIsSmoothAtZeroAndTendsToRutherford)
{
    for (int Z : {13, 28, 29, 79}) {
        const auto A = scatteringtables::wk_amplitudes(Z);
        const auto& p = scatteringtables::wk_parameters(Z);
        double f0 = 0.0, asum = 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            f0 += A[i] * p.B[i];
            asum += A[i];
        }
        EXPECT_DOUBLE_EQ(diffraction::wk_elastic(Z, 0.0), f0);
        EXPECT_NEAR(diffraction::wk_elastic(Z, 1e-5), f0, 1e-8 * f0);
        // Sum of the amplitudes is Z / (8 pi^2 a0): the Rutherford limit f s^2 at large s.
        EXPECT_NEAR(asum, Z / (8 * kPi * kPi * 0.529177210903), 1e-9 * asum);
        EXPECT_NEAR(diffraction::wk_elastic(Z, 40.0) * 1600.0, asum, 1e-3 * asum);
    }
}

// J_ij at g = 0 in closed form: H(Bi, Bj, 0) - H(Bi, Bj, 2B).
double closedformJ0(double p, double q, double B)
{
    auto H = [](double p, double q, double c) {
        auto xlx = [](double x) { return x > 0.0 ? x * std::log(x) : 0.0; };
        return xlx(p + q + c) - xlx(p + c) - xlx(q + c) + xlx(c);
    };
    return H(p, q, 0.0) - H(p, q, 2.0 * B);
}

TEST(Diffraction, AbsorptiveFactorMatchesClosedFormAndReferenceValues)
{
    const double lambda200 = 0.025079, gamma200 = 1.391390;
    for (int Z : {13, 29, 79}) {
        for (double B : {0.3, 0.816}) {
            const auto A = scatteringtables::wk_amplitudes(Z);
            const auto& p = scatteringtables::wk_parameters(Z);
            double sum = 0.0;
            for (std::size_t i = 0; i < 6; ++i) {
                for (std::size_t j = 0; j < 6; ++j) sum += A[i] * A[j] * closedformJ0(p.B[i], p.B[j], B);
            }
            const double exact = 2.0 * lambda200 * gamma200 * gamma200 * kPi * sum;
            EXPECT_NEAR(diffraction::wk_absorptive(Z, B, 0.0, lambda200, gamma200), exact, 1e-4 * exact)
                << "Z " << Z << " B " << B;
        }
    }
    // Reference values at 200 kV (Angstrom): Cu B = 0.562: f'(0), f'(111); Al B = 0.816: f'(111).
    EXPECT_NEAR(diffraction::wk_absorptive(29, 0.562, 0.0, lambda200, gamma200), 0.20452, 2e-4);
    EXPECT_NEAR(diffraction::wk_absorptive(29, 0.562, 0.47913, lambda200, gamma200), 0.18718, 2e-4);
    EXPECT_NEAR(diffraction::wk_absorptive(13, 0.816, 0.42772, lambda200, gamma200), 0.05385, 1e-4);
    // A static lattice scatters no thermal diffuse intensity.
    EXPECT_EQ(diffraction::wk_absorptive(29, 0.0, 0.47913, lambda200, gamma200), 0.0);
}

TEST(Diffraction, AluminiumStaticLatticeExtinctionDistancesMatchTheClassicTable)
{
    // Hirsch et al. (1965), 100 kV: Al 111 55.6 nm, Al 200 67.3 nm; static lattice (B = 0).
    const crystal::UNITCELL al = fcc("Al", 4.0495, 0.0, 100.0);
    EXPECT_NEAR(ucg(al, {1, 1, 1}).xg, 55.6, 0.02 * 55.6);
    EXPECT_NEAR(ucg(al, {2, 0, 0}).xg, 67.3, 0.02 * 67.3);
    // Without thermal motion there is no absorption: ANO = -1/xgp = 0.
    EXPECT_EQ(-1.0 / ucg(al, {1, 1, 1}).xgp, 0.0);
}

TEST(Diffraction, ExtinctionAndAbsorptionDistancesMatchIndependentComputation)
{
    const auto rows = readtable(std::string(KX_TEST_DATA_DIR) + "/scattering/extinction-check.tsv");
    ASSERT_EQ(rows.size(), 12u);
    for (const auto& row : rows) {
        const std::string material = row.at("material"), hkl = row.at("hkl");
        const double kV = std::stod(row.at("kV"));
        const crystal::UNITCELL cell = fcc(material, std::stod(row.at("a_A")), std::stod(row.at("B_DW_A2")), kV);
        const std::array<int, 3> g{hkl[0] - '0', hkl[1] - '0', hkl[2] - '0'};
        const diffraction::ReflectionRecord rlp = ucg(cell, g);
        const std::string what = material + " " + hkl + " " + row.at("kV") + " kV";
        EXPECT_NEAR(rlp.xg * 10.0, std::stod(row.at("xi_WK_A")), 0.01 * std::stod(row.at("xi_WK_A"))) << what;
        EXPECT_NEAR(rlp.xgpnm * 10.0, std::stod(row.at("xi_prime_WK_A")), 0.02 * std::stod(row.at("xi_prime_WK_A")))
            << what;
        // The two-beam absorption ratio: ANO = -1/xgp = xi_g / xi'_g, positive.
        const double ano = -1.0 / rlp.xgp;
        EXPECT_NEAR(ano, std::stod(row.at("xi_over_xi_prime")), 0.02 * std::stod(row.at("xi_over_xi_prime"))) << what;
        EXPECT_NEAR(ano, rlp.xg / rlp.xgpnm, 1e-12);
        // |Ug| and xi_g are the two faces of one number.
        EXPECT_NEAR(rlp.Umod * cell.mLambda * rlp.xg, 1.0, 1e-12);
        EXPECT_EQ(rlp.method, "WK");
    }
    // Cu 111 at 200 kV: xi'_g = 790.4 nm.
    const diffraction::ReflectionRecord cu = ucg(fcc("Cu", 3.615, 0.562, 200.0), {1, 1, 1});
    EXPECT_NEAR(cu.xgpnm, 790.4, 0.02 * 790.4);
}

TEST(Diffraction, CentringAbsencesHaveNoFourierCoefficient)
{
    const crystal::UNITCELL ni = fcc("Ni", 3.524, 0.370, 200.0);
    for (std::array<int, 3> g : {std::array<int, 3>{1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {0, 0, 3}}) {
        const diffraction::ReflectionRecord rlp = ucg(ni, g);
        EXPECT_LT(rlp.Umod, 1e-6);
        EXPECT_LT(std::abs(rlp.Ucg), 1e-6);
        EXPECT_FALSE(symmetry::isgallowed(ni, g));
    }
    EXPECT_GT(ucg(ni, {1, 1, 1}).Umod, 1.0);
}

TEST(Diffraction, OrderedL12StructureFactors)
{
    // Ni3Al: Al at 1a, Ni at 3c. F(100) = f_Al - f_Ni (superlattice), F(200) = f_Al + 3 f_Ni.
    const double BAl = 0.00816, BNi = 0.0037, a = 0.3568;
    const crystal::UNITCELL cell = testcells::cubic(a, 221, {{13, 0, 0, 0, BAl}, {28, 0, 0.5, 0.5, BNi}}, 200.0);
    auto f = [](int Z, double B, double gnm) {
        const double s = gnm / 20.0;  // 1/Angstrom
        return diffraction::wk_elastic(Z, s) * std::exp(-B * 100.0 * s * s);
    };
    const double scale = 100.0 * cell.mRelcor / (kPi * a * a * a * 1000.0);  // Angstrom -> 1/nm^2
    const diffraction::ReflectionRecord r100 = ucg(cell, {1, 0, 0}), r200 = ucg(cell, {2, 0, 0});
    EXPECT_TRUE(symmetry::isgallowed(cell, {1, 0, 0}));
    EXPECT_NEAR(r100.Uel.real(), scale * (f(13, BAl, 1 / a) - f(28, BNi, 1 / a)), 1e-9);
    EXPECT_NEAR(r200.Uel.real(), scale * (f(13, BAl, 2 / a) + 3 * f(28, BNi, 2 / a)), 1e-9);
    // Al at the origin is a centre of symmetry: both parts real.
    EXPECT_NEAR(r100.Uel.imag(), 0.0, 1e-12);
    EXPECT_NEAR(r100.Uab.imag(), 0.0, 1e-12);
    EXPECT_LT(r100.Uel.real(), 0.0);  // f_Ni > f_Al
    // The absorptive superlattice coefficient has the sign of f'_Al - f'_Ni.
    const double fpAl = diffraction::wk_absorptive(13, BAl * 100.0, 0.1 / a, cell.mLambda * 10.0, cell.mRelcor);
    const double fpNi = diffraction::wk_absorptive(28, BNi * 100.0, 0.1 / a, cell.mLambda * 10.0, cell.mRelcor);
    EXPECT_EQ(r100.Uab.real() > 0.0, fpAl > fpNi);
}

TEST(Diffraction, NoncentrosymmetricCoefficientsAreHermitian)
{
    // Zincblende GaAs (F-43m): U(-g) = U(g)* for the elastic and the absorptive potential separately,
    // while U(g) itself is complex for the 111 reflection.
    const crystal::UNITCELL gaas =
        testcells::cubic(0.5653, 216, {{31, 0, 0, 0, 0.006}, {33, 0.25, 0.25, 0.25, 0.005}}, 200.0);
    for (std::array<int, 3> g : {std::array<int, 3>{1, 1, 1}, {2, 0, 0}, {3, 1, 1}}) {
        const diffraction::ReflectionRecord p = ucg(gaas, g), m = ucg(gaas, {-g[0], -g[1], -g[2]});
        EXPECT_NEAR(std::abs(p.Uel - std::conj(m.Uel)), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(p.Uab - std::conj(m.Uab)), 0.0, 1e-12);
    }
    EXPECT_GT(std::abs(ucg(gaas, {1, 1, 1}).Uel.imag()), 0.1);
}

TEST(DiffractionErrors, MissingBeamOrUnknownMethodEndsTheRun)
{
    crystal::UNITCELL cell = testcells::cubic(0.36, 225, {{29, 0, 0, 0}});
    diffraction::ReflectionRecord rlp;
    EXPECT_ERROR(diffraction::calcucg(cell, rlp, {1, 1, 1}), 1, "wavelength");
    cell.voltage = 0.0;
    EXPECT_ERROR(diffraction::calcwavelength(cell, rlp), 1, "voltage must be positive");
    cell.voltage = 200.0;
    diffraction::calcwavelength(cell, rlp);
    rlp.method = "XR";
    EXPECT_ERROR(diffraction::calcucg(cell, rlp, {1, 1, 1}), 1, "unknown scattering-factor method");
    rlp.method = "WK";
    EXPECT_ERROR(diffraction::initialize_lut(cell, rlp, 0.0), 1, "cut-off must be positive");
    // Cells far too large for the table: extents beyond 64-bit integers, and extents whose product wraps.
    for (const double a : {3.5e17, 27500.0}) {
        crystal::UNITCELL big = testcells::cubic(a, 225, {{29, 0, 0, 0}}, 200.0);
        EXPECT_ERROR(diffraction::initialize_lut(big, rlp, 0.05), 1,
                     "Fourier-coefficient table would need .* entries, more than 50000000")
            << "a = " << a << " nm";
    }
}

// A table of millions of coefficients says so before its long set-up and reports each hundredth done; the tables
// of real small cells set up without a line.
TEST(Diffraction, LongFourierTableSetUpReportsItsProgress)
{
    diffraction::ReflectionRecord rlp;
    struct Case {
        double a, dmin;
        std::size_t lines;
    };
    for (const Case& c : {Case{0.3568, 0.05, 0}, Case{3.3, 0.1, 101}}) {
        crystal::UNITCELL cell = testcells::cubic(c.a, 221, {{28, 0, 0, 0}}, 200.0);
        cell.fname = "big.cif";
        testing::internal::CaptureStdout();
        diffraction::initialize_lut(cell, rlp, c.dmin);
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(out.substr(at, end - at));
        ASSERT_EQ(lines.size(), c.lines) << out;
        if (c.lines == 0) continue;
        EXPECT_TRUE(lines.front().starts_with("--> Fourier-coefficient table of big.cif: ")) << lines.front();
        EXPECT_TRUE(lines.front().ends_with(" coefficients (d-spacing cut-off 0.1 nm), a long set-up")) << lines.front();
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], fmt::format("--> Fourier-coefficient table: {}% done", i));
    }
}

TEST(Diffraction, FourierTableHoldsEveryDifferenceOfTheReflectionList)
{
    const double dmin = 0.05;
    crystal::UNITCELL cell =
        testcells::cubic(0.3568, 221, {{13, 0, 0, 0, 0.00816}, {28, 0, 0.5, 0.5, 0.0037}}, 200.0);
    diffraction::ReflectionRecord rlp;
    diffraction::initialize_lut(cell, rlp, dmin);
    // Every reflection with d >= dmin, and the difference of any two of them (at most 2g), is in the table.
    const int n = 8;
    for (int h = -n; h <= n; ++h) {
        for (int k = -n; k <= n; ++k) {
            for (int l = -n; l <= n; ++l) {
                const double g = crystal::calclength(cell, Eigen::Vector3d(h, k, l), "r");
                if (g > 1.0 / dmin) continue;
                EXPECT_TRUE(cell.inlut(2 * h, 2 * k, 2 * l)) << h << " " << k << " " << l;
            }
        }
    }
    // The entries are the coefficients of calcucg; (0 0 0) is U_0 with positive mean potential and absorption.
    for (std::array<int, 3> g : {std::array<int, 3>{0, 0, 0}, {1, 0, 0}, {2, 2, 0}, {-3, 1, 2}, {14, 0, 0}}) {
        const diffraction::ReflectionRecord r = ucg(cell, g);
        EXPECT_NEAR(std::abs(cell.lut(g[0], g[1], g[2]) - r.Ucg), 0.0, 1e-12 * (1.0 + std::abs(r.Ucg)))
            << g[0] << g[1] << g[2];
    }
    EXPECT_GT(cell.lut(0, 0, 0).real(), 0.0);
    EXPECT_GT(cell.lut(0, 0, 0).imag(), 0.0);
    EXPECT_ERROR(cell.lut(cell.imh + 1, 0, 0), 1, "outside the Fourier-coefficient table");
}

TEST(Diffraction, ExcitationErrorGeometry)
{
    const crystal::UNITCELL cell = testcells::cubic(0.3524, 225, {{28, 0, 0, 0}}, 200.0);
    const double k0 = 1.0 / cell.mLambda;
    const Eigen::Vector3d z(0, 0, 1);
    auto toR = [&](const Eigen::Vector3d& c) { return crystal::transspace(cell, c, "c", "r"); };

    // Normal incidence along [001]: s_g = -lambda g^2 / 2 for g in the zero-order Laue zone.
    for (Eigen::Vector3d g : {Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(2, 2, 0), Eigen::Vector3d(-4, 2, 0)}) {
        const double gl = crystal::calclength(cell, g, "r");
        const double sg = diffraction::calcsg(cell, g, toR(k0 * z), z);
        EXPECT_NEAR(sg, -cell.mLambda * gl * gl / 2.0, 1e-9 * gl * gl * cell.mLambda);
    }

    // Exact Bragg condition for g = (2 0 0): k = -g/2 + t z with |k| = k0 puts g on the Ewald sphere.
    const Eigen::Vector3d g(2, 0, 0);
    const Eigen::Vector3d gc = crystal::transspace(cell, g, "r", "c");
    const double t = std::sqrt(k0 * k0 - gc.squaredNorm() / 4.0);
    const Eigen::Vector3d kb = -gc / 2.0 + t * z;
    EXPECT_NEAR(diffraction::calcsg(cell, g, toR(kb), z), 0.0, 1e-9);

    // Tilting away from the Bragg condition: the sign follows whether g lies inside the sphere (positive).
    for (double tilt : {-2e-3, -1e-4, 1e-4, 2e-3}) {
        const Eigen::Vector3d k = (kb + tilt * k0 * Eigen::Vector3d(1, 0, 0)).normalized() * k0;
        const double sg = diffraction::calcsg(cell, g, toR(k), z);
        const bool inside = (k + gc).norm() < k0;
        EXPECT_EQ(sg > 0.0, inside) << tilt;
        EXPECT_NE(sg, 0.0);
    }
    // Single precision, and the foil normal given in other spaces.
    const std::array<float, 3> gs{2, 2, 0};
    const Eigen::Vector3d kr = toR(k0 * z);
    const std::array<float, 3> ks{static_cast<float>(kr[0]), static_cast<float>(kr[1]), static_cast<float>(kr[2])};
    const float sgs = diffraction::calcsgsingle(cell, gs, ks, {0, 0, 1});
    EXPECT_NEAR(sgs, diffraction::calcsg(cell, {2, 2, 0}, kr, z), 1e-6 * std::abs(sgs));
    EXPECT_NEAR(diffraction::calcsg(cell, {2, 2, 0}, kr, {0, 0, 1}, "d"), diffraction::calcsg(cell, {2, 2, 0}, kr, z), 1e-12);
    EXPECT_NEAR(diffraction::calcsg(cell, {2, 2, 0}, kr, {0, 0, 5}, "r"), diffraction::calcsg(cell, {2, 2, 0}, kr, z), 1e-12);
}

}  // namespace
