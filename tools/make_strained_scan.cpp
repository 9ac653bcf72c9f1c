// Fixture maker for the HREBSD analysis: a small scan of known deformations, made from one real pattern.
// The pattern (divided by its static background) is remapped about the pattern centre by the inverse of a
// chosen deformation gradient F for each scan point, so each point shows F relative to the undeformed one.
// Each F is rescaled so that the sample surface is traction-free for the scan's orientation.
//
// Usage: make_strained_scan <pattern file with static background, h5ebsd> <output HDF5 file> [pattern-centre
// distance in pixels, default 240]
// Output: "/Scan 1/EBSD/Data/patterns" (float32, patterns x rows x columns) with phi1, PHI, phi2 (radians)
// beside it, and "/Truth" with the imposed F of every point (3 x 3 x n, first index fastest), the pattern
// centre (pcx, pcy above the bottom edge, L), the tilt (degrees), the Euler angles, the elastic constants
// and the scan size.
#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "hrebsd/RemapPattern.hpp"
#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/rotations.hpp"
#include "tools/StaticBackground.hpp"
#include "tools/TractionFree.hpp"

namespace {

constexpr int nx = 480, ny = 480;
constexpr int scanwidth = 3, scanheight = 2;
constexpr double pi = 3.141592653589793;

// The detector geometry and crystal of the scan (silicon, pattern centre of the recorded pattern).
constexpr double pcx = 245.9, pcy = 413.1, default_pcl = 240.0;
constexpr double tiltdeg = 70.0;
constexpr std::array<double, 3> euler = {0.3, 0.7, 1.1};
constexpr double c11 = 165.7, c12 = 63.9, c44 = 79.6;

[[noreturn]] void fail(const std::string& message)
{
    fmt::print(stderr, "make_strained_scan: {}\n", message);
    std::exit(1);
}

// The deformations of the scan points (detector frame), before the traction-free rescaling. Point 0 is the
// reference; the last point repeats it. Strains and rotations stay within 2e-3.
std::vector<Eigen::Matrix3d> deformations()
{
    std::vector<Eigen::Matrix3d> H(scanwidth * scanheight, Eigen::Matrix3d::Zero());
    H[1] << 0.0, -2.1e-3, 0.0,      // rotation about the detector normal
            2.1e-3, 0.0, 0.0,
            0.0, 0.0, 0.0;
    H[2] << 0.0, 0.0, 1.2e-3,       // rotations about the two in-plane axes
            0.0, 0.0, -0.9e-3,
            -1.2e-3, 0.9e-3, 0.0;
    H[3] << 1.9e-3, 0.4e-3, 0.0,    // strain only
            0.4e-3, -0.8e-3, 0.3e-3,
            0.0, 0.3e-3, 0.2e-3;
    H[4] << 1.0e-3, -0.7e-3, 0.4e-3,  // strain and rotation together
            1.1e-3, -0.5e-3, 1.0e-3,
            -0.2e-3, -0.6e-3, 0.6e-3;
    return H;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fmt::print(stderr, "usage: make_strained_scan <pattern file with static background> <output HDF5 file> "
                           "[pattern-centre distance in pixels]\n");
        return 2;
    }
    const std::string infile = argv[1], outfile = argv[2];
    double pcl = default_pcl;
    if (argc == 4) {
        char* end = nullptr;
        pcl = std::strtod(argv[3], &end);
        if (end == argv[3] || *end != '\0' || !std::isfinite(pcl) || pcl <= 0.0)
            fail(fmt::format("pattern-centre distance '{}' is not a positive number of pixels", argv[3]));
    }

    // The recorded pattern divided by its static background, as a (row, column) image, row index fastest.
    int fnx = 0, fny = 0;
    std::string why;
    const std::vector<float> flat = fixture::DivideByStaticBackground(infile, fnx, fny, why);
    if (flat.empty()) fail(why);
    if (fnx != nx || fny != ny) fail(fmt::format("{}: pattern of {} x {} pixels, expected {} x {}", infile, fnx, fny, nx, ny));
    std::vector<double> base(nx * ny);
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) base[r + ny * c] = flat[r * nx + c];

    const Eigen::Matrix3d g = rotations::eu2om_d(euler);
    const double t = -tiltdeg * pi / 180.0;
    Eigen::Matrix3d Q;  // the sample tilt: a passive rotation about x by -tilt
    Q << 1.0, 0.0, 0.0,
         0.0, std::cos(t), std::sin(t),
         0.0, -std::sin(t), std::cos(t);
    const Eigen::Matrix<double, 6, 6> S = fixture::sample_stiffness(fixture::cubic_stiffness(c11, c12, c44), g);

    const std::vector<Eigen::Matrix3d> H = deformations();
    const int n = static_cast<int>(H.size());
    std::vector<float> patterns(static_cast<size_t>(n) * nx * ny);
    std::vector<double> Fall(9 * n);
    const std::array<double, 3> centre = {pcx, ny - pcy, pcl};
    std::vector<double> out(nx * ny);
    for (int p = 0; p < n; ++p) {
        // Each F rescaled to a traction-free surface; the undeformed points stay exactly undeformed.
        const Eigen::Matrix3d F0 = Eigen::Matrix3d::Identity() + H[p];
        const Eigen::Matrix3d F = H[p].isZero(0.0) ? F0 : fixture::traction_free(F0, S, Q);
        for (int e = 0; e < 9; ++e) Fall[9 * p + e] = F(e % 3, e / 3);

        // A pattern remapped with F^-1 shows the deformation F.
        const Eigen::Matrix3d mat = F.inverse();
        RemapPattern(nx, ny, mat, centre, base.data(), out.data());
        for (int r = 0; r < ny; ++r)
            for (int c = 0; c < nx; ++c)
                patterns[static_cast<size_t>(p) * nx * ny + static_cast<size_t>(r) * nx + c] =
                    static_cast<float>(out[r + ny * c]);

        const Eigen::Matrix3d Fs = Q * F * Q.transpose();
        const Eigen::Matrix3d e = 0.5 * (Fs + Fs.transpose()) - Eigen::Matrix3d::Identity();
        const Eigen::Matrix3d w = 0.5 * (Fs - Fs.transpose());
        fmt::print("point {}: scale {:.6f}, sigma33 {:.2e} GPa, largest |strain| {:.2e}, largest |rotation| {:.2e}\n",
                   p, F(2, 2) / F0(2, 2), fixture::sigma33(S, Q, F), e.cwiseAbs().maxCoeff(), w.cwiseAbs().maxCoeff());
    }

    // The scan file, written through the suite's HDF5 layer (extents first index first).
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack;
    int bad = hdfsupport::hdf_createfile(outfile, stack);
    for (const char* group : {"Scan 1", "EBSD", "Data"}) bad |= hdfsupport::hdf_creategroup(group, stack);
    bad |= hdfsupport::hdf_writedatasetfloatarray3d("patterns", patterns.data(), nx, ny, n, stack);
    std::vector<double> phi1(n, euler[0]), Phi(n, euler[1]), phi2(n, euler[2]);
    bad |= hdfsupport::hdf_writedatasetdoublearray1d("phi1", phi1.data(), n, stack);
    bad |= hdfsupport::hdf_writedatasetdoublearray1d("PHI", Phi.data(), n, stack);
    bad |= hdfsupport::hdf_writedatasetdoublearray1d("phi2", phi2.data(), n, stack);
    hdfsupport::hdf_pop(stack, true);

    stack.clear();
    bad |= hdfsupport::hdf_openfile(outfile, stack);
    bad |= hdfsupport::hdf_creategroup("Truth", stack);
    bad |= hdfsupport::hdf_writedatasetdoublearray3d("F", Fall.data(), 3, 3, n, stack);
    const double pc[3] = {pcx, pcy, pcl};
    bad |= hdfsupport::hdf_writedatasetdoublearray1d("PC", pc, 3, stack);
    bad |= hdfsupport::hdf_writedatasetdouble("TiltAngle", tiltdeg, stack);
    bad |= hdfsupport::hdf_writedatasetdoublearray1d("EulerAngles", euler.data(), 3, stack);
    const double cij[3] = {c11, c12, c44};
    bad |= hdfsupport::hdf_writedatasetdoublearray1d("C11_C12_C44", cij, 3, stack);
    const int32_t scan[2] = {scanwidth, scanheight};
    bad |= hdfsupport::hdf_writedatasetintegerarray1d("ScanSize", scan, 2, stack);
    hdfsupport::hdf_pop(stack, true);
    hdfsupport::h5close_korvex(status);
    if (bad != 0) fail(fmt::format("{}: writing the scan failed ({})", outfile, hdfsupport::hdf_lasterror()));
    fmt::print("wrote {} patterns of {} x {} to {}\n", n, nx, ny, outfile);
    return 0;
}
