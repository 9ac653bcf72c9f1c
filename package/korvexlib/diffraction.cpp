// Electron wavelength, Weickenmeier-Kohl elastic and absorptive scattering factors, Fourier coefficients
// of the crystal potential, their table by (h, k, l), and the excitation error.
#include "korvexlib/diffraction.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/scatteringtables.hpp"

#include <fmt/format.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace diffraction {

namespace {

// CODATA 2018 (exact SI values for h, e, c).
constexpr double kPlanck = 6.62607015e-34;          // J s
constexpr double kCharge = 1.602176634e-19;         // C
constexpr double kElectronMass = 9.1093837015e-31;  // kg
constexpr double kLightSpeed = 299792458.0;         // m/s
constexpr double kPi = std::numbers::pi;

// Largest Fourier-coefficient table accepted (entries); a smaller cut-off would need gigabytes.
constexpr std::int64_t kMaxLutEntries = 50'000'000;
// Coefficients within the cut-off sphere from which the table's set-up reports its progress: a gamma' cell at
// 0.02 nm holds about 2e5, a 5 nm cell at 0.1 nm about 4e6, which take minutes when its g^2 are many.
constexpr std::int64_t kProgressLutEntries = 1'000'000;

// Gauss-Legendre nodes and weights on [0, 1], by Newton iteration on the Legendre polynomial.
struct GaussLegendre {
    static constexpr int n = 24;
    std::array<double, n> x{};
    std::array<double, n> w{};
    GaussLegendre()
    {
        for (int i = 0; i < n; ++i) {
            double z = std::cos(kPi * (i + 0.75) / (n + 0.5));
            double dp = 0.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0, p1 = 0.0;
                for (int j = 1; j <= n; ++j) {
                    const double p2 = p1;
                    p1 = p0;
                    p0 = ((2.0 * j - 1.0) * z * p1 - (j - 1.0) * p2) / j;
                }
                dp = n * (z * p0 - p1) / (z * z - 1.0);
                const double dz = p0 / dp;
                z -= dz;
                if (std::abs(dz) < 1.0e-15) break;
            }
            x[static_cast<std::size_t>(i)] = 0.5 * (1.0 - z);
            w[static_cast<std::size_t>(i)] = 1.0 / ((1.0 - z * z) * dp * dp);
        }
    }
};

const GaussLegendre& gausslegendre()
{
    static const GaussLegendre rule;
    return rule;
}

void requirebeam(const crystal::UNITCELL& cell, const char* routine)
{
    if (!(cell.mLambda > 0.0)) {
        error::fatalerror(routine, fmt::format("the electron wavelength of the cell of {} is not set "
                                               "(calcwavelength first)", cell.fname));
    }
    if (cell.apos.size() != cell.atoms.size() || cell.atoms.empty()) {
        error::fatalerror(routine, fmt::format("the equivalent atom positions of the cell of {} are not set "
                                               "(calcpositions first)", cell.fname));
    }
}

// Scattering amplitudes of one site at one |g|: occupancy x f exp(-B s^2), and occupancy x f' (Angstrom).
std::pair<double, double> sitefactors(const crystal::UNITCELL& cell, const crystal::AtomSite& site, double gnm,
                                      bool absorption)
{
    const double g = gnm / 10.0;   // 1/Angstrom
    const double s = 0.5 * g;      // sin(theta)/lambda, 1/Angstrom
    const double B = site.B * 100.0;  // Angstrom^2
    const double fel = site.occupancy * wk_elastic(site.Z, s) * std::exp(-B * s * s);
    const double fab =
        absorption ? site.occupancy * wk_absorptive(site.Z, B, g, cell.mLambda * 10.0, cell.mRelcor) : 0.0;
    return {fel, fab};
}

// Numbers the distinct (Z, occupancy, B) of the cell's sites in order of first appearance: kind[i] for site i.
// Sites of one kind have the same scattering factors at every |g|.
std::vector<std::size_t> sitekinds(const crystal::UNITCELL& cell, std::size_t& nkinds)
{
    std::map<std::tuple<int, double, double>, std::size_t> known;
    std::vector<std::size_t> kind;
    kind.reserve(cell.atoms.size());
    for (const crystal::AtomSite& site : cell.atoms) {
        kind.push_back(known.try_emplace({site.Z, site.occupancy, site.B}, known.size()).first->second);
    }
    nkinds = known.size();
    return kind;
}

}  // namespace

void calcwavelength(crystal::UNITCELL& cell, ReflectionRecord& /*rlp*/, int /*skip*/, bool verbose)
{
    if (!(cell.voltage > 0.0) || !std::isfinite(cell.voltage)) {
        error::fatalerror("calcwavelength",
                          fmt::format("accelerating voltage must be positive (kV), got {} for {}", cell.voltage,
                                      cell.fname));
    }
    const double E = cell.voltage * 1000.0;  // V
    const double rest = kElectronMass * kLightSpeed * kLightSpeed;
    cell.mRelcor = 1.0 + kCharge * E / rest;
    cell.mPsihat = E * (1.0 + kCharge * E / (2.0 * rest));
    cell.mLambda = 1.0e9 * kPlanck / std::sqrt(2.0 * kElectronMass * kCharge * cell.mPsihat);
    cell.mSigma = 2.0 * kPi * cell.mRelcor * kElectronMass * kCharge * (cell.mLambda * 1.0e-9) /
                  (kPlanck * kPlanck) * 1.0e-9;
    if (verbose) {
        fmt::print(" Accelerating voltage [kV]      = {}\n", cell.voltage);
        fmt::print(" Relativistic wavelength [nm]   = {}\n", cell.mLambda);
        fmt::print(" Relativistic factor gamma      = {}\n", cell.mRelcor);
        fmt::print(" Interaction constant [1/(V nm)] = {}\n", cell.mSigma);
    }
}

double wk_elastic(int Z, double s)
{
    const scatteringtables::WKParameters& p = scatteringtables::wk_parameters(Z);
    const std::array<double, 6> A = scatteringtables::wk_amplitudes(Z);
    const double s2 = s * s;
    double f = 0.0;
    for (std::size_t i = 0; i < 6; ++i) {
        const double x = p.B[i] * s2;
        // (1 - exp(-B s^2)) / s^2, by its series where the difference would cancel.
        f += A[i] * (x < 1.0e-8 ? p.B[i] * (1.0 - 0.5 * x) : -std::expm1(-x) / s2);
    }
    return f;
}

double wk_absorptive(int Z, double B, double g, double lambda, double gamma)
{
    if (!(B > 0.0)) return 0.0;  // no thermal motion, no thermal diffuse scattering
    const scatteringtables::WKParameters& p = scatteringtables::wk_parameters(Z);
    const std::array<double, 6> A = scatteringtables::wk_amplitudes(Z);
    const GaussLegendre& gl = gausslegendre();
    const double a2 = 0.25 * g * g;  // a = |g| / 2
    const double dw = std::exp(-B * a2);
    // x ln x, 0 at 0.
    auto xlx = [](double x) { return x > 0.0 ? x * std::log(x) : 0.0; };
    double sum = 0.0;
    for (std::size_t i = 0; i < 6; ++i) {
        for (std::size_t j = i; j < 6; ++j) {  // J_ij = J_ji
            const double Bi = p.B[i], Bj = p.B[j];
            // The 1/(t+u) corner of the first term is integrated in closed form,
            // int_0^Bi int_0^Bj dt du / (t+u) = (Bi+Bj) ln(Bi+Bj) - Bi ln Bi - Bj ln Bj;
            // the quadrature takes the bounded remainder, which vanishes at the corner.
            double J = 0.0;
            for (int ix = 0; ix < GaussLegendre::n; ++ix) {
                const double x = gl.x[static_cast<std::size_t>(ix)];
                const double t = Bi * x * x;
                double inner = 0.0;
                for (int iy = 0; iy < GaussLegendre::n; ++iy) {
                    const double y = gl.x[static_cast<std::size_t>(iy)];
                    const double u = Bj * y * y;
                    const double tu = t + u;
                    const double tu2 = tu + 2.0 * B;
                    const double term = dw * std::expm1(-t * u * a2 / tu) / tu -
                                        std::exp(-(t + B) * (u + B) * a2 / tu2) / tu2;
                    inner += gl.w[static_cast<std::size_t>(iy)] * y * term;
                }
                J += gl.w[static_cast<std::size_t>(ix)] * x * inner;
            }
            J = 4.0 * Bi * Bj * J + dw * (xlx(Bi + Bj) - xlx(Bi) - xlx(Bj));
            sum += (i == j ? 1.0 : 2.0) * A[i] * A[j] * J;
        }
    }
    return 2.0 * lambda * gamma * gamma * kPi * sum;
}

void calcucg(const crystal::UNITCELL& cell, ReflectionRecord& rlp, const std::array<int, 3>& hkl)
{
    if (rlp.method != "WK") {
        error::fatalerror("calcucg", fmt::format("unknown scattering-factor method \"{}\" (known: \"WK\")",
                                                 rlp.method));
    }
    requirebeam(cell, "calcucg");
    const Eigen::Vector3d g(hkl[0], hkl[1], hkl[2]);
    const double gnm = crystal::calclength(cell, g, crystal::Space::reciprocal);
    std::complex<double> Fel{}, Fab{};
    std::size_t nkinds = 0;
    const std::vector<std::size_t> kind = sitekinds(cell, nkinds);
    std::vector<std::optional<std::pair<double, double>>> factors(nkinds);
    for (std::size_t i = 0; i < cell.atoms.size(); ++i) {
        auto& known = factors[kind[i]];
        if (!known) known = sitefactors(cell, cell.atoms[i], gnm, rlp.absorption);
        const auto [fel, fab] = *known;
        std::complex<double> phase{};
        for (const Eigen::Vector3d& r : cell.apos[i]) phase += std::polar(1.0, -2.0 * kPi * g.dot(r));
        Fel += fel * phase;
        Fab += fab * phase;
    }
    const double volA = cell.vol * 1000.0;  // Angstrom^3
    // 1/Angstrom^2 -> 1/nm^2: factor 100.
    rlp.hkl = hkl;
    rlp.Uel = 100.0 * cell.mRelcor * Fel / (kPi * volA);
    rlp.Uab = 100.0 * Fab / (kPi * volA);
    rlp.Ucg = rlp.Uel + std::complex<double>(0.0, 1.0) * rlp.Uab;
    rlp.Umod = std::abs(rlp.Uel);
    rlp.Upmod = std::abs(rlp.Uab);
    rlp.Vphase = std::arg(rlp.Uel);
    // V_g = h^2 U_g / (2 m0 gamma e), U_g in 1/m^2.
    rlp.Vmod = kPlanck * kPlanck * rlp.Umod * 1.0e18 / (2.0 * kElectronMass * cell.mRelcor * kCharge);
    const double inf = std::numeric_limits<double>::infinity();
    rlp.xg = rlp.Umod > 0.0 ? 1.0 / (cell.mLambda * rlp.Umod) : inf;
    rlp.xgpnm = rlp.Upmod > 0.0 ? 1.0 / (cell.mLambda * rlp.Upmod) : inf;
    rlp.ar = rlp.Umod > 0.0 ? rlp.Upmod / rlp.Umod : 0.0;
    rlp.xgp = rlp.Upmod > 0.0 ? -rlp.Umod / rlp.Upmod : -inf;
}

void initialize_lut(crystal::UNITCELL& cell, ReflectionRecord& rlp, double dmin)
{
    if (!(dmin > 0.0) || !std::isfinite(dmin)) {
        error::fatalerror("initialize_lut", fmt::format("d-spacing cut-off must be positive (nm), got {}", dmin));
    }
    if (rlp.method != "WK") {
        error::fatalerror("initialize_lut", fmt::format("unknown scattering-factor method \"{}\" (known: \"WK\")",
                                                        rlp.method));
    }
    requirebeam(cell, "initialize_lut");
    // Reflections of the lists have |g| <= 1/dmin, their differences |g| <= 2/dmin; |h| = |g.a| <= |g| a.
    // The extents and their product are formed in double precision and checked before any conversion to an
    // integer: a huge cell length would overflow the integers (or give an infinite or NaN extent).
    const double gmax = 2.0 / dmin;
    auto extent = [&](double len) { return std::ceil(gmax * len - 1.0e-9); };
    const double xh = extent(cell.a), xk = extent(cell.b), xl = extent(cell.c);
    const double size = (2.0 * xh + 1.0) * (2.0 * xk + 1.0) * (2.0 * xl + 1.0);
    if (!(size <= static_cast<double>(kMaxLutEntries))) {
        error::fatalerror("initialize_lut", fmt::format("d-spacing cut-off {} nm is too small for {} (a, b, c = {}, "
                                                        "{}, {} nm): the Fourier-coefficient table would need {} "
                                                        "entries, more than {}",
                                                        dmin, cell.fname, cell.a, cell.b, cell.c, size,
                                                        kMaxLutEntries));
    }
    const std::int64_t eh = static_cast<std::int64_t>(xh), ek = static_cast<std::int64_t>(xk),
                       el = static_cast<std::int64_t>(xl);
    const std::int64_t entries = (2 * eh + 1) * (2 * ek + 1) * (2 * el + 1);
    cell.imh = static_cast<int>(eh);
    cell.imk = static_cast<int>(ek);
    cell.iml = static_cast<int>(el);
    cell.dmin = dmin;
    cell.LUT.assign(static_cast<std::size_t>(entries), {});

    // Only entries within the sphere of the largest difference are computed (with a margin for rounding); the
    // others of the box stay 0 and inlut() reports them absent, so a lookup there takes the coefficient from
    // calcucg. For an oblique cell (an angle near 180 degrees) the box is thousands of times the sphere.
    cell.lutg2max = gmax * gmax * (1.0 + 1.0e-6);

    // The site scattering factors depend on |g| and the site's element, occupancy and B only: computed once per
    // distinct g^2 for each distinct (Z, occupancy, B), which sites of the same kind share.
    const std::size_t nsites = cell.atoms.size();
    std::size_t nkinds = 0;
    const std::vector<std::size_t> kind = sitekinds(cell, nkinds);
    std::vector<std::unordered_map<std::int64_t, std::pair<double, double>>> cache(nkinds);
    const double volA = cell.vol * 1000.0;
    const std::complex<double> I(0.0, 1.0);

    // A table of millions of coefficients (a large or oblique cell with a small cut-off) takes minutes, with many
    // sites hours: the run says so, with the count, and reports each hundredth done. Real small cells stay far
    // below the count.
    std::int64_t insphere = 0;
    for (int l = -cell.iml; l <= cell.iml; ++l)
        for (int k = -cell.imk; k <= cell.imk; ++k)
            for (int h = -cell.imh; h <= cell.imh; ++h) {
                const Eigen::Vector3d g(h, k, l);
                if (g.dot(cell.rmt * g) <= cell.lutg2max) ++insphere;
            }
    const bool progress = insphere >= kProgressLutEntries;
    if (progress)
        io::message(
            fmt::format("--> Fourier-coefficient table of {}: {} coefficients (d-spacing cut-off {} nm), a "
                        "long set-up",
                        cell.fname, insphere, dmin));
    std::int64_t done = 0;
    int hundredths = 0;

    for (int l = -cell.iml; l <= cell.iml; ++l) {
        for (int k = -cell.imk; k <= cell.imk; ++k) {
            for (int h = -cell.imh; h <= cell.imh; ++h) {
                const Eigen::Vector3d g(h, k, l);
                if (!(g.dot(cell.rmt * g) <= cell.lutg2max)) continue;
                if (progress && 100 * ++done >= (hundredths + 1) * insphere)
                    io::message(fmt::format("--> Fourier-coefficient table: {}% done", ++hundredths));
                const double g2 = std::max(0.0, g.dot(cell.rmt * g));
                const std::int64_t key = std::llround(g2 * 1.0e8);
                std::complex<double> Fel{}, Fab{};
                for (std::size_t i = 0; i < nsites; ++i) {
                    auto& known = cache[kind[i]];
                    auto it = known.find(key);
                    if (it == known.end()) {
                        it = known.emplace(key, sitefactors(cell, cell.atoms[i], std::sqrt(g2), rlp.absorption)).first;
                    }
                    std::complex<double> phase{};
                    for (const Eigen::Vector3d& r : cell.apos[i]) phase += std::polar(1.0, -2.0 * kPi * g.dot(r));
                    Fel += it->second.first * phase;
                    Fab += it->second.second * phase;
                }
                cell.lut(h, k, l) = 100.0 * (cell.mRelcor * Fel + I * Fab) / (kPi * volA);
            }
        }
    }
}

double calcsg(const crystal::UNITCELL& cell, const Eigen::Vector3d& g, const Eigen::Vector3d& k,
              const Eigen::Vector3d& fn, crystal::Space fnspace)
{
    using crystal::Space;
    Eigen::Vector3d n = crystal::transspace(cell, fn, fnspace, Space::cartesian);
    crystal::normvec(cell, n, Space::cartesian);
    const double kn = crystal::transspace(cell, k, Space::reciprocal, Space::cartesian).dot(n);
    const double numerator =
        -(2.0 * crystal::calcdot(cell, k, g, Space::reciprocal) + crystal::calcdot(cell, g, g, Space::reciprocal));
    return numerator / (2.0 * kn);
}

float calcsgsingle(const crystal::UNITCELL& cell, const std::array<float, 3>& g, const std::array<float, 3>& k,
                   const std::array<float, 3>& fn, crystal::Space fnspace)
{
    return static_cast<float>(calcsg(cell, Eigen::Vector3d(g[0], g[1], g[2]), Eigen::Vector3d(k[0], k[1], k[2]),
                                     Eigen::Vector3d(fn[0], fn[1], fn[2]), fnspace));
}

double calcsg(const crystal::UNITCELL& cell, const Eigen::Vector3d& g, const Eigen::Vector3d& k,
              const Eigen::Vector3d& fn, std::string_view fnspace)
{
    return calcsg(cell, g, k, fn, crystal::tospace(fnspace, "transspace"));
}

float calcsgsingle(const crystal::UNITCELL& cell, const std::array<float, 3>& g, const std::array<float, 3>& k,
                   const std::array<float, 3>& fn, std::string_view fnspace)
{
    return calcsgsingle(cell, g, k, fn, crystal::tospace(fnspace, "transspace"));
}

}  // namespace diffraction
