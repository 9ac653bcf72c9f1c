// Second phase of the two-beam run: the anisotropic elastic field of the dislocations, the constants of the
// column integration, the picture geometry (pixel step, depth step, core radii, start depth), the w list and
// the diagnostics file.
#include "hh4/phases/HHComputeImages.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"

namespace kxhh4 {

namespace {

using cf = std::complex<float>;
constexpr double kPi = std::numbers::pi;

// The largest 2 A d, A the absorption ratio and d the depth of the deepest image column's start below the top
// surface, at which the long column still resolves the weaker Bloch wave: ln(1e5).
constexpr double kLargestParting = 11.5;

// Free-format record: the values in their shortest form, each after one blank.
std::string freeformat(std::initializer_list<float> values)
{
    std::string s;
    for (float v : values) s += fmt::format(" {}", v);
    return s;
}

std::string freeformat(const float* v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += fmt::format(" {}", v[i]);
    return s;
}

cf pval(const hhmod::HHElasticCoefficients& coef, int t) { return {coef.c[t], coef.c[4 + t]}; }
cf Aval(const hhmod::HHElasticCoefficients& coef, int k, int t) { return {coef.c[8 + k + 4 * t], coef.c[24 + k + 4 * t]}; }
cf Lval(const hhmod::HHElasticCoefficients& coef, int t, int m) { return {coef.c[40 + t + 4 * m], coef.c[56 + t + 4 * m]}; }
float Hval(const hhmod::HHElasticCoefficients& coef, int m, int j) { return coef.c[72 + m + 4 * j]; }

// K(t, j) = gA(t) p(t) sum_m L(t, m) H(m, j), single-precision complex arithmetic.
std::array<std::array<cf, 3>, 3> Kmatrix(const hhmod::HHElasticCoefficients& coef, const Vec3& GD)
{
    std::array<std::array<cf, 3>, 3> K{};
    for (int t = 0; t < 3; ++t) {
        cf gA(0.0f, 0.0f);
        for (int k = 0; k < 3; ++k) gA += GD[k] * Aval(coef, k, t);
        const cf gAp = gA * pval(coef, t);
        for (int j = 0; j < 3; ++j) {
            cf N(0.0f, 0.0f);
            for (int m = 0; m < 3; ++m) N += Lval(coef, t, m) * Hval(coef, m, j);
            K[t][j] = gAp * N;
        }
    }
    return K;
}

// The picture geometry of the depth window [START, FINISH] and the separations SL, S2, SL2, S3 that g holds;
// e1, e2, e3 are the extents of the defect configuration in depth.
void picturegeometry(const HH4NameListType& enl, const HHGeometry& g, HHPicture& pic, float& e1, float& e2, float& e3)
{
    pic.q1 = g.SL2 * g.FNX[0] / g.FNX[1];
    pic.q2 = g.SL * g.FNX[0] / g.FNX[1];
    e1 = std::abs(g.S2 + pic.q2);
    e2 = std::abs(g.S3 - pic.q1);
    e3 = std::abs(g.S3 - g.S2 - pic.q1 - pic.q2);
    pic.X = g.S2 > 0.0f ? (2.0f * (g.S3 - pic.q1) + pic.q2) - pic.q2 : e1 + e2 + e2;
    pic.E = std::max(std::max(e1, e2), std::max(pic.X, e3));
    pic.r = (g.FINISH - g.START) / enl.thickness;
    pic.dz = static_cast<float>(kPi * (double(g.THBM) + double(pic.E)) * double(pic.r) / double(enl.ncols));
    pic.WL = pic.r * (pic.E / (g.BM[2] / g.BM[1] - g.FNX[2] / g.FNX[1]) + enl.thickness * g.BM[1] / g.FN[2]);
    pic.s = static_cast<float>(double(pic.WL) * 2.4033183350553484 / double(enl.nrows - 1));
    pic.WW = static_cast<float>(double(79.0f * pic.s) / kPi);
    pic.c1 = static_cast<float>(15.707963267948966 / double(g.XIGEE));
    pic.c2 = pic.c1 + pic.c1;
    pic.zbase = kPi * double(pic.E / 2.0f - (g.THBM + pic.E) * g.FINISH / enl.thickness);
    pic.zthick = kPi * double(g.THBM);
    pic.ref1 = static_cast<float>(kPi * double(g.THBM) / double(enl.ncols / 2));
    pic.ref2 = static_cast<float>(kPi * double(g.THBM));
}

// The shallowest and the deepest depth the integration of the picture's rows reaches (units of xi_g/pi), and
// whether both lie inside (-8050, 10000), the range below which crossed interfaces are marked and above which
// inactive faults are parked.
struct DepthReach {
    double top = 0.0, deepest = 0.0;
    bool finite() const { return std::isfinite(top) && std::isfinite(deepest); }
    bool inside() const { return top > -8050.0 && deepest < 10000.0; }
};

DepthReach depthreach(const HH4NameListType& enl, const HHGeometry& g, const HHPicture& pic)
{
    const double xmax = (double(enl.nrows) / 2.0 + 1.0) * double(pic.s) + double(pic.c2);
    const double tilt = std::abs(double(g.FNX[0]) / double(g.FNX[1])) * xmax;
    return {pic.zbase - tilt, pic.zbase + pic.zthick + (double(enl.ncols) + 1.0) * double(pic.dz) + tilt};
}

// The fields that take the picture's depths out of the integration's range, when the foil itself (the whole
// foil as the window, dislocations 2 and 3 at no separation) stays inside it: each of startdepth, finishdepth,
// sep and sep2 that does so on its own, or else all of them that are set. Empty when the foil is the cause.
std::vector<std::string> depthcauses(const HH4NameListType& enl, const HHGeometry& g)
{
    struct Field {
        std::string text;
        bool set;
        void (*apply)(const HHGeometry& given, HHGeometry& h);
    };
    const std::vector<Field> fields = {
        {fmt::format("startdepth = {}", enl.startdepth), g.START != 0.0f,
         [](const HHGeometry& given, HHGeometry& h) { h.START = given.START; }},
        {fmt::format("finishdepth = {}", enl.finishdepth), g.FINISH != enl.thickness,
         [](const HHGeometry& given, HHGeometry& h) { h.FINISH = given.FINISH; }},
        {fmt::format("sep = {}", enl.sep), g.SL != 0.0f || g.S2 != 0.0f,
         [](const HHGeometry& given, HHGeometry& h) {
             h.SL = given.SL;
             h.S2 = given.S2;
         }},
        {fmt::format("sep2 = {}", enl.sep2), g.SL2 != 0.0f || g.S3 != 0.0f,
         [](const HHGeometry& given, HHGeometry& h) {
             h.SL2 = given.SL2;
             h.S3 = given.S3;
         }},
    };
    HHGeometry foil = g;
    foil.START = 0.0f;
    foil.FINISH = enl.thickness;
    foil.SL = foil.S2 = foil.SL2 = foil.S3 = 0.0f;
    auto fits = [&](const HHGeometry& h) {
        HHPicture pic;
        float e1 = 0.0f, e2 = 0.0f, e3 = 0.0f;
        picturegeometry(enl, h, pic, e1, e2, e3);
        const DepthReach reach = depthreach(enl, h, pic);
        return reach.finite() && reach.inside();
    };
    if (!fits(foil)) return {};
    std::vector<std::string> alone, set;
    for (const Field& f : fields) {
        if (!f.set) continue;
        set.push_back(f.text);
        HHGeometry h = foil;
        f.apply(g, h);
        if (!fits(h)) alone.push_back(f.text);
    }
    return alone.empty() ? set : alone;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items)
{
    std::string s;
    for (std::size_t k = 0; k < items.size(); ++k)
        s += (k == 0 ? "" : k + 1 == items.size() ? " and " : ", ") + items[k];
    return s;
}

}  // namespace

void HHDislocationConstants(const hhmod::HHElasticCoefficients& coef, const Vec3& GD, const Vec3& d,
                            std::array<float, 3>& R, std::array<float, 3>& Q)
{
    const auto K = Kmatrix(coef, GD);
    for (int t = 0; t < 3; ++t) {
        const cf p = pval(coef, t);
        float r = 0.0f, q = 0.0f;
        for (int j = 0; j < 3; ++j) {
            r += K[t][j].real() * d[j];
            q += (K[t][j].real() * p.real() + K[t][j].imag() * p.imag()) * d[j];
        }
        R[t] = r;
        Q[t] = q;
    }
}

HHPicture HHElasticSetup(const HH4NameListType& enl, HHGeometry& g, hhmod::HHColumnState& hh, HHDiagnostics& diag)
{
    // 1. The elastic field: DC and the transposed constants.
    std::array<float, 9> dc{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dc[static_cast<std::size_t>(i + 3 * j)] = g.DC[i][j];
    std::array<float, 36> cij{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            cij[static_cast<std::size_t>(i + 6 * j)] = enl.elasticconstants[static_cast<std::size_t>(j + 6 * i)];
    hhmod::HHElasticCoefficients coef;
    int status = 0;
    hhmod::ancalc(dc, cij, status, coef, enl.diagnostics);
    if (status != 0) error::stop({}, 1);

    // 2. Diagnostics records 1 to 13.
    if (diag.open()) {
        for (int k = 0; k < 3; ++k) {
            std::string s;
            for (int t = 0; t < 3; ++t) s += freeformat({Aval(coef, k, t).real(), Aval(coef, k, t).imag()});
            diag.record(s);
        }
        diag.record(freeformat({g.GD[0], g.GD[1], g.GD[2]}));
        for (int t = 0; t < 3; ++t) diag.record(freeformat({pval(coef, t).real(), pval(coef, t).imag()}));
        for (int t = 0; t < 3; ++t) {
            std::string s;
            for (int m = 0; m < 3; ++m) s += freeformat({Lval(coef, t, m).real(), Lval(coef, t, m).imag()});
            diag.record(s);
        }
        for (int m = 0; m < 3; ++m)
            diag.record(io::fortranformat("(\"  H  \",3F20.10)", {Hval(coef, m, 0), Hval(coef, m, 1), Hval(coef, m, 2)}));
    }

    // 3. The constants of dislocation 1 and the roots.
    std::array<float, 3> R{}, Q{};
    HHDislocationConstants(coef, g.GD, g.BD[0], R, Q);
    for (int t = 0; t < 3; ++t) {
        hh[t] = R[t];
        hh[4 + t] = Q[t];
        hh[8 + t] = pval(coef, t).real();
        hh[12 + t] = pval(coef, t).imag() * pval(coef, t).imag();
    }
    if (diag.open()) diag.record(freeformat(&hh.r[0], 16));

    // 4. Dislocations 2, 3 and 4.
    const int at[3] = {21, 31, 50};
    for (int k = 1; k < 4; ++k) {
        HHDislocationConstants(coef, g.GD, g.BD[k], R, Q);
        for (int t = 0; t < 3; ++t) {
            hh[at[k - 1] + t] = R[t];
            hh[at[k - 1] + 4 + t] = Q[t];
        }
        hh[at[k - 1] + 3] = 0.0f;
        hh[at[k - 1] + 7] = 0.0f;
    }
    hh[3] = hh[7] = hh[11] = hh[15] = 0.0f;
    if (diag.open())
        for (int m = 0; m < 4; ++m)
            diag.record(io::fortranformat("(\" H-ANCALC \",4F10.4)", {Hval(coef, m, 0), Hval(coef, m, 1),
                                                                       Hval(coef, m, 2), Hval(coef, m, 3)}));

    // 5. Foil thickness along the beam and the picture geometry.
    g.THBM = enl.thickness / g.cosBMFN;
    HHPicture pic;
    float e1 = 0.0f, e2 = 0.0f, e3 = 0.0f;
    picturegeometry(enl, g, pic, e1, e2, e3);

    // Every depth of the integration must stay inside (-8050, 10000). The refusal names the thickness when the
    // foil alone leaves the range, else the depth window's or the separations' fields that do.
    const DepthReach reach = depthreach(enl, g, pic);
    if (!reach.finite() || !reach.inside()) {
        const std::vector<std::string> causes = depthcauses(enl, g);
        const std::string who = listed(causes) + (causes.size() == 1 ? " takes" : " take");
        // A depth in whole units, or with three significant digits where it has more than nine.
        const auto depth = [](double z) {
            return std::abs(z) < 1e9 ? fmt::format("{:.0f}", z) : fmt::format("{:.3g}", z);
        };
        if (!reach.finite() && causes.empty())
            error::fatalerror("HHComputeImages",
                              fmt::format("the foil is too thick for the column integration: thickness = {} takes "
                                          "the columns' depths beyond single precision, the limits are -8050 and "
                                          "10000 (units of xi_g/pi)",
                                          enl.thickness));
        if (!reach.finite())
            error::fatalerror("HHComputeImages",
                              fmt::format("{} the columns' depths beyond single precision, the limits of the column "
                                          "integration are -8050 and 10000 (units of xi_g/pi); thickness = {}",
                                          who, enl.thickness));
        if (causes.empty())
            error::fatalerror("HHComputeImages",
                              fmt::format("the foil is too thick for the column integration: the columns reach "
                                          "depths {} to {} (units of xi_g/pi), the limits are -8050 and "
                                          "10000; thickness = {}",
                                          depth(reach.top), depth(reach.deepest), enl.thickness));
        error::fatalerror("HHComputeImages",
                          fmt::format("{} the columns beyond the depths of the column integration: they reach depths "
                                      "{} to {} (units of xi_g/pi), the limits are -8050 and 10000; "
                                      "thickness = {}",
                                      who, depth(reach.top), depth(reach.deepest), enl.thickness));
    }

    // Every image column is the long column's solution at its end depth times the inverse of the solution at its
    // start depth. Down to a start depth d below the top surface the two Bloch waves part by exp(2 A d), and the
    // inverse holds the weaker one only to the single-precision rounding of the stronger (1 part in 1e7): beyond
    // a factor 1e5 (2 A d = 11.5) the deep columns turn to rounding noise and then overflow, so such a picture is
    // refused rather than computed.
    const double startspan = double(enl.ncols) * double(pic.dz);
    const double parting = 2.0 * std::abs(double(g.ANO)) * startspan;
    if (!(parting <= kLargestParting))
        error::fatalerror("HHComputeImages",
                          fmt::format("the picture cannot be computed in single precision: its image columns start "
                                      "up to {:.4g} (units of xi_g/pi) below the top surface, where the absorption "
                                      "ratio {} (crystalfile, voltage) parts the two Bloch waves by exp(2 x {} x "
                                      "{:.4g}) = exp({:.3g}), more than the exp({}) = 1e5 single precision resolves "
                                      "(thickness = {}, startdepth = {}, finishdepth = {}, sep = {}, sep2 = {})",
                                      startspan, g.ANO, g.ANO, startspan, parting, kLargestParting, enl.thickness,
                                      enl.startdepth, enl.finishdepth, enl.sep, enl.sep2));

    hh[19] = static_cast<float>(double(g.SL) * kPi / 2.0);
    hh[20] = static_cast<float>(double(g.S2) * kPi / 2.0);
    hh[29] = 1000.0f;
    hh[30] = hh[19] / g.BM[1];
    hh[39] = static_cast<float>(double(g.SL2) * kPi);
    hh[40] = static_cast<float>(double(g.S3) * kPi);
    hh[41] = hh[39] + hh[19];
    hh[42] = hh[20] - hh[40];
    hh[43] = hh[41] / g.BM[1];

    // 6. Diagnostics records 19 to 48.
    if (diag.open()) {
        auto rows = [&](const Mat3& m) {
            for (const Vec3& v : m) diag.record(io::fortranformat("(1X,3F12.8)", {v[0], v[1], v[2]}));
        };
        diag.record(io::fortranformat("(\"1\",\" DC-KOORDINATEN \")"));
        rows(g.DC);
        diag.record(io::fortranformat("(\" \",\" DCX-KOORDINATEN \")"));
        rows(g.DCX);
        diag.record(io::fortranformat("(\" \",\" KOORDINATEN DER BURGERSVEKTOREN UND FAULTPLANES\")"));
        std::vector<io::FortranValue> v;
        for (const Vec3* p : {&g.BD[0], &g.BD[1], &g.BD[2], &g.BM, &g.GD, &g.FN, &g.FNX, &g.FP1X, &g.FPX, &g.FP3X,
                              &g.FP, &g.FP3})
            for (float c : *p) v.emplace_back(c);
        diag.record(io::fortranformat(
            "(\"0\",3F12.8,\"  BD\",3F12.8,\" B2D\",3F12.8,\" B3D\",/\" \",3F12.8,\"  BM\",3F12.8,\"  GD\",3F12.8,"
            "\"  FN\",/\" \",3F12.8,\" FNX\",3F12.8,\"FP1X\",3F12.8,\" FPX\",/\" \",3F12.8,\"FP3X\",3F12.8,\"  FP\","
            "3F12.8,\" FP3\")",
            v));
        diag.record(io::fortranformat("(\"0\",\" ERSTER SEPARATIONSVEKTOR \")"));
        diag.record(io::fortranformat("(\" \",3F12.8,\" AB\",F12.8,\" SL\",F12.8,\" PT\",F12.8,\" DELT\")",
                                      {g.P2[0], g.P2[1], g.P2[2], g.S2, g.SL, pic.dz}));
        diag.record(io::fortranformat("(\"0\",\" ZWEITER SEPARATIONSVEKTOR \")"));
        diag.record(io::fortranformat("(\" \",3F12.8,\"AB1\",F12.8,\"PT2\",/\" \",F12.8,\"EXT1\",F12.8,\"EXT2\","
                                      "F12.8,\"EXT3\",F12.8,\"EXTRA\",/\" \",F12.8)",
                                      {g.P3[0], g.P3[1], g.P3[2], g.S3, g.SL2, e1, e2, e3, pic.E}));
        diag.record(io::fortranformat("(\" \",\" CN-KONSTANTEN \")"));
        std::vector<io::FortranValue> cn(hh.r.begin(), hh.r.begin() + 16);
        diag.record(io::fortranformat("(\" \",4F12.8)", cn));
        std::vector<io::FortranValue> disl;
        for (int p0 : {21, 31, 50})
            for (int k = 0; k < 8; ++k) disl.emplace_back(hh[p0 + k]);
        diag.record(io::fortranformat("(\" \",4F12.6)", disl));
    }

    // 7. The w list.
    const int32_t n = std::max(enl.wcount, 0);
    pic.w.resize(static_cast<std::size_t>(n));
    if (n == 1) {
        pic.w[0] = enl.wstart;
    } else if (n > 1) {
        const float d = (enl.wfinish - enl.wstart) / static_cast<float>(n - 1);
        for (int32_t i = 1; i <= n; ++i) pic.w[static_cast<std::size_t>(i - 1)] = enl.wstart + static_cast<float>(i - 1) * d;
    }
    for (float w : pic.w)
        if (!(std::abs(double(w)) <= hhmod::kLargestW))
            error::fatalerror("HHComputeImages",
                              fmt::format("w = {} lies beyond |w| = {}, the largest the column integration is run "
                                          "for: its steps grow with |w| (wstart = {}, wfinish = {})",
                                          w, hhmod::kLargestW, enl.wstart, enl.wfinish));

    // The dislocations' fields: the steps grow with g.b (and g.(b x u)) as they do with w, bounded through |g| |b|
    // in double precision (lengths in units of 1/a and a).
    const std::array<const std::array<int32_t, 3>*, 4> burgers = {&enl.burgers1, &enl.burgers2, &enl.burgers3,
                                                                  &enl.burgers4};
    const std::array<int32_t, 4> den = {enl.burgersden1, enl.burgersden2, enl.burgersden3, enl.burgersden4};
    auto length = [](const Vec3& v) {
        return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    };
    for (std::size_t k = 0; k < 4; ++k) {
        const double gb = length(g.gc) * length(g.Bc[k]) / std::abs(double(g.burgersden[k]));
        if (gb <= hhmod::kLargestGB) continue;
        const std::array<int32_t, 3>& b = *burgers[k];
        const double gdotb =
            (double(enl.gvector[0]) * b[0] + double(enl.gvector[1]) * b[1] + double(enl.gvector[2]) * b[2]) /
            double(g.burgersden[k]);
        error::fatalerror(
            "HHComputeImages",
            fmt::format(
                "dislocation {}: |g| |b| = {:.6g} (gvector = {} {} {}, burgers{} = {} {} {}, burgersden{} = {}; "
                "g.b = {:.6g}) lies beyond {}, the largest the column integration is run for: its steps grow "
                "with g.b and g.(b x u) as they do with w (about 2 pi |g.b| steps per image row)",
                k + 1, gb, enl.gvector[0], enl.gvector[1], enl.gvector[2], k + 1, b[0], b[1], b[2], k + 1, den[k],
                gdotb, hhmod::kLargestGB));
    }

    // 8. The absorption ratio.
    hh[121] = g.ANO;
    return pic;
}

}  // namespace kxhh4
