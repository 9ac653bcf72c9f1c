// KXHREBSD end to end on the real 3 x 3 Ni scan: the result file's eleven datasets (names, types, extents,
// values), the console blocks, fits that stop at the evaluation limit or whose misfit is not finite, the Euler
// angles' round trip through quaternions, a scan without points, and a result file that cannot be written
// completely (a full disk, also one that holds the console log): an earlier result then stays as it was.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <Eigen/Dense>

#include "hrebsd_run.hpp"

using namespace hrebsdtest;

namespace {

// Bunge passive orientation matrix, written out independently of the library.
Eigen::Matrix3d bunge(double p1, double P, double p2)
{
    const double c1 = std::cos(p1), s1 = std::sin(p1), c = std::cos(P), s = std::sin(P), c2 = std::cos(p2),
                 s2 = std::sin(p2);
    Eigen::Matrix3d g;
    g << c1 * c2 - s1 * s2 * c, s1 * c2 + c1 * s2 * c, s2 * s,
        -c1 * s2 - s1 * c2 * c, -s1 * s2 + c1 * c2 * c, c2 * s,
        s1 * s, -c1 * s, c;
    return g;
}

// The three numbers of the console line after the n-th occurrence of `label`, row `row` (0-based).
std::array<double, 3> console_row(const std::string& out, const std::string& label, int n, int row)
{
    size_t pos = 0;
    for (int k = 0; k <= n; ++k) pos = out.find(label, k == 0 ? 0 : pos + 1);
    std::istringstream in(out.substr(pos + label.size()));
    std::string line;
    std::getline(in, line);  // rest of the label line
    for (int r = 0; r <= row; ++r) std::getline(in, line);
    std::istringstream values(line);
    std::array<double, 3> v{};
    values >> v[0] >> v[1] >> v[2];
    return v;
}

class NiScan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        run_ = new RunResult(run_hrebsd(*dir_, ni_namelist()));
    }
    static void TearDownTestSuite()
    {
        delete run_;
        delete dir_;
    }
    static std::string result() { return *dir_ / "result.h5"; }
    static TempDir* dir_;
    static RunResult* run_;
};
TempDir* NiScan::dir_ = nullptr;
RunResult* NiScan::run_ = nullptr;

TEST_F(NiScan, ResultFileHoldsElevenDatasetsWithTheirTypesAndExtents)
{
    ASSERT_EQ(run_->status, 0) << run_->err;
    EXPECT_EQ(h5_members(result(), "/"), (std::vector<std::string>{"HREBSDdata"}));
    EXPECT_EQ(h5_members(result(), "/HREBSDdata", H5_INDEX_CRT_ORDER),
              (std::vector<std::string>{"Duration", "EulerAngles", "Shift", "Strain", "Rotation", "numangles", "PC",
                                        "minf", "PixelSize", "RefPosition_X", "RefPosition_Y"}));
    struct Expected {
        const char* name;
        H5T_class_t typeclass;
        std::vector<hsize_t> dims;  // slowest first
    };
    for (const Expected& e : {Expected{"Duration", H5T_FLOAT, {}}, {"EulerAngles", H5T_FLOAT, {9, 3}},
                              {"Shift", H5T_FLOAT, {9, 21, 3}}, {"Strain", H5T_FLOAT, {9, 3, 3}},
                              {"Rotation", H5T_FLOAT, {9, 3, 3}}, {"numangles", H5T_INTEGER, {}},
                              {"PC", H5T_FLOAT, {3}}, {"minf", H5T_FLOAT, {9}}, {"PixelSize", H5T_FLOAT, {}},
                              {"RefPosition_X", H5T_INTEGER, {}}, {"RefPosition_Y", H5T_INTEGER, {}}}) {
        const H5Data d = read_h5(result(), std::string("/HREBSDdata/") + e.name);
        EXPECT_EQ(d.typeclass, e.typeclass) << e.name;
        EXPECT_EQ(d.typesize, 4u) << e.name;
        EXPECT_EQ(d.dims, e.dims) << e.name;
    }
    EXPECT_EQ(read_h5(result(), "/HREBSDdata/numangles").values[0], 9);
    EXPECT_EQ(read_h5(result(), "/HREBSDdata/RefPosition_X").values[0], 1);
    EXPECT_EQ(read_h5(result(), "/HREBSDdata/RefPosition_Y").values[0], 1);
    EXPECT_EQ(read_h5(result(), "/HREBSDdata/PixelSize").values[0], 560.0f);
    EXPECT_EQ(read_h5(result(), "/HREBSDdata/PC").values, (std::vector<double>{25.64f, 47.13f, 30.0f}));
    const double duration = read_h5(result(), "/HREBSDdata/Duration").values[0];
    EXPECT_GT(duration, 0.0);
    EXPECT_LT(duration, 600.0);
}

TEST_F(NiScan, ReferencePatternHasZeroShiftsAndTensorsHaveTheirSymmetry)
{
    ASSERT_EQ(run_->status, 0) << run_->err;
    const H5Data shift = read_h5(result(), "/HREBSDdata/Shift");
    const H5Data strain = read_h5(result(), "/HREBSDdata/Strain");
    const H5Data rotation = read_h5(result(), "/HREBSDdata/Rotation");
    const H5Data minf = read_h5(result(), "/HREBSDdata/minf");
    const int ref = 4;  // scan row 1, column 1
    for (int k = 0; k < 63; ++k) EXPECT_EQ(shift.values[63 * ref + k], 0.0) << k;
    EXPECT_LT(minf.values[ref], 1e-9);
    for (int p = 0; p < 9; ++p) {
        for (int k = 0; k < 21; ++k) EXPECT_EQ(shift.values[63 * p + 3 * k + 2], 0.0);  // no z component
        EXPECT_GE(minf.values[p], 0.0);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                EXPECT_EQ(strain.values[9 * p + a + 3 * b], strain.values[9 * p + b + 3 * a]);
                EXPECT_EQ(rotation.values[9 * p + a + 3 * b], -rotation.values[9 * p + b + 3 * a]);
            }
    }
    // Points of the reference's grain (same orientation within 0.5 degree) stay within the fit's small range.
    for (int p : {1, 2, 5, 7, 8})
        for (int k = 0; k < 9; ++k) EXPECT_LT(std::abs(strain.values[9 * p + k]), 0.01) << p;
}

TEST_F(NiScan, EulerAnglesSurviveTheQuaternionRoundTrip)
{
    ASSERT_EQ(run_->status, 0) << run_->err;
    const std::string map = "/Scan 1/EBSD/CrystalMap/crystal_map/data/";
    const H5Data phi1 = read_h5(kNiScan, map + "phi1"), Phi = read_h5(kNiScan, map + "Phi"),
                 phi2 = read_h5(kNiScan, map + "phi2");
    const H5Data eu = read_h5(result(), "/HREBSDdata/EulerAngles");
    ASSERT_EQ(phi1.values.size(), 9u);
    for (int p = 0; p < 9; ++p) {
        // Equivalent representations give the same orientation matrix.
        const Eigen::Matrix3d gfile = bunge(phi1.values[p], Phi.values[p], phi2.values[p]);
        const Eigen::Matrix3d gout = bunge(eu.values[3 * p], eu.values[3 * p + 1], eu.values[3 * p + 2]);
        EXPECT_LT((gfile - gout).cwiseAbs().maxCoeff(), 2e-6) << "pattern " << p + 1;
        // Away from the degenerate Phi = 0 these are the same angles, modulo 2 pi.
        for (int c = 0; c < 3; ++c) {
            const double f = c == 0 ? phi1.values[p] : c == 1 ? Phi.values[p] : phi2.values[p];
            const double d = std::remainder(eu.values[3 * p + c] - f, 2 * M_PI);
            EXPECT_LT(std::abs(d), 2e-6) << "pattern " << p + 1 << " angle " << c + 1;
        }
    }
}

TEST_F(NiScan, ConsoleShowsStiffnessAndPerPatternBlocksMatchingTheFile)
{
    ASSERT_EQ(run_->status, 0) << run_->err;
    const std::string& out = run_->out;
    EXPECT_NE(out.find("\nStiffness tensor (unit:GPa) = \n246.5 147.3 147.3 0 0 0\n147.3 246.5 147.3 0 0 0\n"
                       "147.3 147.3 246.5 0 0 0\n0 0 0 124.7 0 0\n0 0 0 0 124.7 0\n0 0 0 0 0 124.7\n"),
              std::string::npos)
        << out;
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(count_of(out, "\nNumber of pattern = " + std::to_string(i) + "\n"), 1);
    EXPECT_EQ(count_of(out, "\n\nLattice Rotation Matrix (w) = \n"), 9);
    EXPECT_EQ(count_of(out, "\n\nStrain Tensor (e) = \n"), 9);
    EXPECT_EQ(count_of(out, "\nfound min at x = "), 9);
    EXPECT_EQ(count_of(out, "\nmin |f(x)| = "), 9);
    EXPECT_EQ(out.find("evaluation limit"), std::string::npos);  // every fit converged
    EXPECT_EQ(out.find("misfit of the fit"), std::string::npos);

    // The printed tensors are the stored ones (the file keeps them in single precision).
    const H5Data strain = read_h5(result(), "/HREBSDdata/Strain");
    const H5Data rotation = read_h5(result(), "/HREBSDdata/Rotation");
    for (int p = 0; p < 9; ++p)
        for (int j = 0; j < 3; ++j) {
            const auto e = console_row(out, "Strain Tensor (e) = ", p, j);
            const auto w = console_row(out, "Lattice Rotation Matrix (w) = ", p, j);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(static_cast<float>(e[c]), strain.values[9 * p + j + 3 * c]);
                EXPECT_EQ(static_cast<float>(w[c]), rotation.values[9 * p + j + 3 * c]);
            }
        }
}

// Fits that need a word: each such pattern gets one line after its fit and before its tensors, the run a count
// at the end, and the results are written all the same (status 0).
TEST(HREBSDResultFile, FitsThatNeedAWordAreNamedCountedAndStillWritten)
{
    struct Case {
        const char* what;
        Namelist overrides;
        std::string said;     // the line after "Pattern i"
        std::string summary;  // the end line after "n of 9 patterns: "
        bool misfitinf;       // the stored misfit of those patterns is inf
    };
    const std::string limit = ": the fit stopped at the evaluation limit (800 evaluations); its strain and rotation "
                              "may be inaccurate\n";
    const std::string limitsummary =
        "the fit stopped at the evaluation limit; their strain and rotation may be inaccurate\n";
    const std::string notfinite =
        ": the misfit of the fit is not finite (inf in single precision); its strain and rotation are meaningless\n";
    const std::vector<Case> cases = {
        // A pattern-centre distance of 3000 pixels for a ROI circle of radius 18: the ROIs see a cone of less than
        // one degree, where the fit of the measured shifts does not settle within its evaluation limit.
        {"ROIs in a narrow cone", {{"pcl", "3000.0"}}, limit, limitsummary, false},
        // A pattern centre far off makes ROI vectors whose misfit exceeds single precision: the fit cannot move.
        {"pattern centre far above the pattern", {{"pcy", "1e38"}}, notfinite,
         "the misfit of the fit is not finite; their strain and rotation are meaningless (check the pattern centre "
         "pcx = 25.64, pcy = 1e+38, pcl = 30)\n",
         true},
        {"pattern centre far from the detector", {{"pcl", "1e38"}}, notfinite,
         "the misfit of the fit is not finite; their strain and rotation are meaningless (check the pattern centre "
         "pcx = 25.64, pcy = 47.13, pcl = 1e+38)\n",
         true},
        // The pattern-centre correction moves the shifts by the scan step over the pixel size: 1.5e30 pixels here.
        {"pattern-centre correction with a pixel size of 1e-30 micrometres",
         {{"pccorrection", "'y'"}, {"pixelsize", "1e-30"}}, notfinite,
         "the misfit of the fit is not finite; their strain and rotation are meaningless (check the pattern centre "
         "pcx = 25.64, pcy = 47.13, pcl = 30, and the scan step and detector pixel size of the pattern-centre "
         "correction, stepsize = 1.5, pixelsize = 1e-30)\n",
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Namelist nml = ni_namelist();
        for (const auto& [k, v] : c.overrides) nml[k] = v;
        const RunResult run = run_hrebsd(dir, nml);
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        const std::string& out = run.out;
        int named = 0;
        for (int i = 1; i <= 9; ++i) {
            const std::string line = "\nPattern " + std::to_string(i) + c.said;
            const int n = count_of(out, line);
            EXPECT_LE(n, 1) << c.what;
            if (n == 0) continue;
            ++named;
            // The line follows that pattern's fit and comes before its tensors.
            const size_t block = out.find("\nNumber of pattern = " + std::to_string(i) + "\n");
            const size_t fit = out.find("\nmin |f(x)| = ", block);
            const size_t said = out.find(line, block);
            EXPECT_LT(fit, said) << c.what;
            EXPECT_LT(said, out.find("\nLattice Rotation Matrix (w) = ", block)) << c.what;
        }
        EXPECT_GE(named, 1) << c.what << ": " << out;
        EXPECT_EQ(count_of(out, c.said), named) << c.what;
        EXPECT_NE(out.find("\n\n" + std::to_string(named) + " of 9 patterns: " + c.summary), std::string::npos)
            << c.what << ": " << out;
        // Their results are written all the same.
        const H5Data strain = read_h5(dir / "result.h5", "/HREBSDdata/Strain");
        ASSERT_EQ(strain.values.size(), 81u) << c.what;
        for (double v : strain.values) EXPECT_TRUE(std::isfinite(v)) << c.what;
        const H5Data minf = read_h5(dir / "result.h5", "/HREBSDdata/minf");
        ASSERT_EQ(minf.values.size(), 9u) << c.what;
        const auto infinite = std::count_if(minf.values.begin(), minf.values.end(),
                                            [](double v) { return !std::isfinite(v); });
        EXPECT_EQ(infinite, c.misfitinf ? named : 0) << c.what;
    }
}

TEST(HREBSDResultFile, ScanWithoutPointsStillWritesAllElevenDatasets)
{
    TempDir dir;
    Namelist nml = ni_namelist();
    nml["scanheight"] = "0";
    const RunResult run = run_hrebsd(dir, nml);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Number of pattern"), std::string::npos);
    const std::string file = dir / "result.h5";
    EXPECT_EQ(h5_members(file, "/HREBSDdata").size(), 11u);
    EXPECT_EQ(read_h5(file, "/HREBSDdata/EulerAngles").dims, (std::vector<hsize_t>{0, 3}));
    EXPECT_EQ(read_h5(file, "/HREBSDdata/Shift").dims, (std::vector<hsize_t>{0, 21, 3}));
    EXPECT_EQ(read_h5(file, "/HREBSDdata/Strain").dims, (std::vector<hsize_t>{0, 3, 3}));
    EXPECT_EQ(read_h5(file, "/HREBSDdata/Rotation").dims, (std::vector<hsize_t>{0, 3, 3}));
    EXPECT_EQ(read_h5(file, "/HREBSDdata/minf").dims, (std::vector<hsize_t>{0}));
    EXPECT_EQ(read_h5(file, "/HREBSDdata/numangles").values, (std::vector<double>{0}));
    EXPECT_EQ(read_h5(file, "/HREBSDdata/PC").values.size(), 3u);
}

// An earlier file of the result's name is replaced by the whole new result, and nothing else stays beside it;
// so is a result of the longest name a folder takes (its temporary's name is cut short to fit).
TEST(HREBSDResultFile, EarlierFileIsReplacedByTheWholeNewResult)
{
    for (const std::string& name : {std::string("result.h5"), std::string(248, 'r') + ".h5", std::string(252, 'r') + ".h5"}) {
        TempDir dir;
        { std::ofstream(dir / name) << "an earlier result"; }
        Namelist nml = ni_namelist();
        nml["scanheight"] = "0";
        nml["outputfile"] = "'" + name + "'";
        const RunResult run = run_hrebsd(dir, nml);
        ASSERT_EQ(run.status, 0) << name.size() << ": " << run.err;
        EXPECT_EQ(h5_members(dir / name, "/HREBSDdata").size(), 11u);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// A disk that fills up while the result file is written: `blocks` blocks of 512 bytes for the files the program
// writes.
// In the sanitizer build the program records the whole call stack of each allocation: the one leak of the HDF5
// library that the leak check is told of (a failed creation, lsan.supp) is known by a function deep inside the
// library, where the default fast unwinding, stopping at the library's first frame, never reaches.
void record_whole_allocation_stacks()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (asan != nullptr && std::string(asan).find("fast_unwind_on_malloc") == std::string::npos)
        setenv("ASAN_OPTIONS", (std::string(asan) + ":fast_unwind_on_malloc=0").c_str(), 1);
}

RunResult run_with_file_size_limit(const TempDir& dir, const Namelist& nml, int blocks)
{
    record_whole_allocation_stacks();
    write_namelist(dir / "KXHREBSD.nml", nml);
    return programrun::RunProgramOnFullDisk(dir.path(), kProgram, "KXHREBSD.nml", dir.path().string(), blocks);
}

TEST(HREBSDResultFile, FullDiskReportsTheFailedWritesRemovesTheFileAndEndsWithFailure)
{
    struct Case {
        const char* what;
        int blocks;
        std::vector<const char*> reported;  // on standard error
        int closefailures;                   // reports of the failed close of the file
    };
    const std::vector<Case> cases = {
        // Writes that could not reach the disk are reported, the failed close of the file among them.
        {"full after a few datasets", 8, {"HDF_writeDatasetArray3D pattern shift data\n", "File too large"}, 1},
        // The file is made, empty, but not even its header fits: no file is left behind either.
        {"full from the start", 0, {"HDF_createFile \n", "cannot create"}, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const RunResult run = run_with_file_size_limit(dir, ni_namelist(), c.blocks);
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
        // The console is complete: every pattern's blocks, then the reports.
        EXPECT_EQ(count_of(run.out, "\nStrain Tensor (e) = \n"), 9) << c.what;
        for (const char* m : c.reported) EXPECT_NE(run.err.find(m), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(count_of(run.err, "H5close_korvex (closing the result file)\n"), c.closefailures)
            << c.what << ": " << run.err;
        const std::string result = dir / "result.h5";
        EXPECT_NE(run.out.find("The incomplete result file " + result + " was removed\n"), std::string::npos)
            << c.what << ": " << run.out;
        EXPECT_NE(run.err.find("Result file " + result + " is incomplete: "), std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_FALSE(fs::exists(result)) << c.what;
    }
}

// The disk that fills up also holds the console log (`KXHREBSD KXHREBSD.nml > log.txt 2>&1`, 4 KB for each
// file): the log is full before the result file is written, so the reports of the failed writes are lost as
// well. The run still fails, and the result file is the earlier one, untouched, or absent: never a part of a
// file, and no temporary stays beside it.
TEST(HREBSDResultFile, FullDiskHoldingTheLogLeavesTheEarlierResultOrNone)
{
    for (const bool earlier : {false, true}) {
        const char* what = earlier ? "with an earlier result" : "without an earlier result";
        TempDir dir;
        const std::string result = dir / "result.h5";
        std::string before;
        if (earlier) {
            const RunResult first = run_hrebsd(dir, ni_namelist());
            ASSERT_EQ(first.status, 0) << first.err;
            before = read_text(result);
            ASSERT_GT(before.size(), 4096u) << "the earlier result must be larger than the limit";
        }
        record_whole_allocation_stacks();
        write_namelist(dir / "KXHREBSD.nml", ni_namelist());
        const std::string d = dir.path().string();
        const std::string cmd = "cd '" + d + "' && KX_DATAPATH='" + d + "' sh -c \"trap '' XFSZ; (ulimit -f 8; '" +
                                kProgram + "' KXHREBSD.nml > log.txt 2>&1 < /dev/null); echo \\$? > status.txt\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(read_text(dir / "status.txt"), "1\n") << what;
        EXPECT_EQ(fs::file_size(dir / "log.txt"), 4096u) << what << ": the log must have filled the disk";
        if (earlier)
            EXPECT_TRUE(read_text(result) == before) << what << ": the earlier result was changed";
        else
            EXPECT_FALSE(fs::exists(result)) << what;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << what << ": " << entry.path();
    }
}

}  // namespace
