// Truth test of the whole analysis: a scan made from a real silicon pattern remapped by known, traction-free
// deformation gradients (the fixture maker), analysed by KXHREBSD at two detector geometries; the strain and
// lattice rotation tensors must come back close to the imposed ones, every fit must converge, and a pattern equal
// to the reference must give zero shifts.
#include <cmath>
#include <string>
#include <tuple>

#include <Eigen/Dense>

#include "hrebsd_run.hpp"

using namespace hrebsdtest;

namespace {

// A detector geometry of the scan and the filters of its analysis, with the largest error allowed per window size.
struct Geometry {
    const char* name;
    const char* pcl;     // pattern-centre distance given to the fixture maker, pixels
    bool largestradius;  // ROI circle as large as the windows allow, or radius 160
    const char* highpass;
    const char* lowpass;
    double tol64, tol128;
};

// Wide: distance 240 (half the pattern width), radius 160, a low-pass cut-off that keeps the correlation peak a
// few pixels wide. Common: distance 312 (0.65 of the width), the largest ROI circle, once with the record's default
// filters and once with that low-pass cut-off. On this pattern the default's sharper peak (lowpass 0.3) locks the
// refined positions towards whole pixels: that, not the fit, costs about 3e-4 in strain at either distance.
const Geometry kGeometries[] = {{"Wide", "240", false, "0.05", "0.1", 1.5e-4, 1.5e-4},
                                {"Common", "312", true, "0.05", "0.3", 5e-4, 4e-4},
                                {"CommonBroadPeak", "312", true, "0.05", "0.1", 1.5e-4, 1e-4}};

class StrainedScan : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        for (const Geometry& g : kGeometries) {
            if (fs::exists(*dir_ / scanfile(g))) continue;
            const RunResult made = run_in(*dir_, kFixtureMaker, "'" + kSiPattern + "' " + scanfile(g) + " " + g.pcl,
                                          dir_->path().string());
            ASSERT_EQ(made.status, 0) << made.out << made.err;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string scanfile(const Geometry& g) { return std::string("scan") + g.pcl + ".h5"; }

    // The scan's namelist: ROIs on a circle around the pattern middle of the 480 x 480 frame.
    static Namelist namelist(const Geometry& g, int roiexponent, const std::string& output)
    {
        const std::string scan = scanfile(g);
        const H5Data pc = read_h5(*dir_ / scan, "/Truth/PC");
        const H5Data cij = read_h5(*dir_ / scan, "/Truth/C11_C12_C44");
        const H5Data tilt = read_h5(*dir_ / scan, "/Truth/TiltAngle");
        const H5Data size = read_h5(*dir_ / scan, "/Truth/ScanSize");
        auto num = [](double v) { return fmt_double(v); };
        // Largest circle whose windows stay inside: the leftmost window starts at column 240 - radius - N/2 >= 1.
        const int radius = g.largestradius ? 240 - (1 << roiexponent) / 2 - 1 : 160;
        return {{"patternwidth", "480"}, {"patternheight", "480"},
                {"scanwidth", num(size.values[0])}, {"scanheight", num(size.values[1])},
                {"roiexponent", std::to_string(roiexponent)}, {"roiradius", std::to_string(radius)},
                {"refx", "0"}, {"refy", "0"}, {"pixelsize", "90.0"}, {"tiltangle", num(tilt.values[0])},
                {"c11", num(cij.values[0])}, {"c12", num(cij.values[1])}, {"c44", num(cij.values[2])},
                {"highpass", g.highpass}, {"lowpass", g.lowpass},
                {"pcx", num(pc.values[0])}, {"pcy", num(pc.values[1])}, {"pcl", num(pc.values[2])},
                {"outputfile", "'" + output + "'"}, {"patternfile", "'" + scan + "'"},
                {"hdf5paths", "'Scan 1', 'EBSD', 'Data', 'patterns'"}};
    }
    static std::string fmt_double(double v)
    {
        std::ostringstream s;
        s.precision(17);
        s << v;
        return s.str();
    }

    static TempDir* dir_;
};

TempDir* StrainedScan::dir_ = nullptr;

TEST_P(StrainedScan, RecoversImposedStrainAndRotation)
{
    const Geometry& g = kGeometries[std::get<0>(GetParam())];
    const int e = std::get<1>(GetParam());
    const double tol = e == 6 ? g.tol64 : g.tol128;
    const std::string stem = std::string(g.name) + std::to_string(e);
    const std::string output = "result" + stem + ".h5";
    write_namelist(*dir_ / ("scan" + stem + ".nml"), namelist(g, e, output));
    const RunResult run = run_in(*dir_, kProgram, "scan" + stem + ".nml", dir_->path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    // Every fit reached its minimum within the evaluation limit.
    EXPECT_EQ(run.out.find("evaluation limit"), std::string::npos) << run.out;

    const H5Data F = read_h5(*dir_ / scanfile(g), "/Truth/F");
    const H5Data strain = read_h5(*dir_ / output, "/HREBSDdata/Strain");
    const H5Data rotation = read_h5(*dir_ / output, "/HREBSDdata/Rotation");
    const H5Data shift = read_h5(*dir_ / output, "/HREBSDdata/Shift");
    const int n = static_cast<int>(F.dims[0]);
    ASSERT_EQ(strain.dims, (std::vector<hsize_t>{hsize_t(n), 3, 3}));

    // Imposed tensors in the sample frame: Fs = Q F Q^T with Q the passive rotation about x by -tilt; the
    // strain is its symmetric part minus I, the lattice rotation its antisymmetric part (exact to second order).
    const double t = -read_h5(*dir_ / scanfile(g), "/Truth/TiltAngle").values[0] * M_PI / 180.0;
    Eigen::Matrix3d Q;
    Q << 1, 0, 0, 0, std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t);
    double worst_strain = 0, worst_rotation = 0, largest_imposed = 0;
    for (int p = 0; p < n; ++p) {
        Eigen::Matrix3d Fp;
        for (int k = 0; k < 9; ++k) Fp(k % 3, k / 3) = F.values[9 * p + k];
        const Eigen::Matrix3d Fs = Q * Fp * Q.transpose();
        const Eigen::Matrix3d e_true = 0.5 * (Fs + Fs.transpose()) - Eigen::Matrix3d::Identity();
        const Eigen::Matrix3d w_true = 0.5 * (Fs - Fs.transpose());
        for (int k = 0; k < 9; ++k) {
            const int a = k % 3, b = k / 3;
            const double de = std::abs(strain.values[9 * p + k] - e_true(a, b));
            const double dw = std::abs(rotation.values[9 * p + k] - w_true(a, b));
            EXPECT_LE(de, tol) << "strain(" << a + 1 << "," << b + 1 << ") of pattern " << p + 1;
            EXPECT_LE(dw, tol) << "rotation(" << a + 1 << "," << b + 1 << ") of pattern " << p + 1;
            worst_strain = std::max(worst_strain, de);
            worst_rotation = std::max(worst_rotation, dw);
            largest_imposed = std::max({largest_imposed, std::abs(e_true(a, b)), std::abs(w_true(a, b))});
        }
    }
    EXPECT_GE(largest_imposed, 1.9e-3);  // the scan does exercise strains and rotations of that size
    std::cout << g.name << " geometry, N = " << (1 << e) << ": largest strain error " << worst_strain << ", largest rotation error "
              << worst_rotation << "\n";
    RecordProperty("largest_strain_error", std::to_string(worst_strain));
    RecordProperty("largest_rotation_error", std::to_string(worst_rotation));

    // The reference (point 1) and the point that repeats it (the last) have exactly zero shifts.
    for (int p : {0, n - 1})
        for (int k = 0; k < 63; ++k) EXPECT_EQ(shift.values[63 * p + k], 0.0) << "shift " << k << " of pattern " << p + 1;
}

INSTANTIATE_TEST_SUITE_P(GeometriesAndWindowSizes, StrainedScan,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Values(6, 7)),
                         [](const auto& info) {
                             return std::string(kGeometries[std::get<0>(info.param)].name) + "N" +
                                    std::to_string(1 << std::get<1>(info.param));
                         });

}  // namespace
