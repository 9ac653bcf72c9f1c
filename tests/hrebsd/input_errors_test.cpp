// KXHREBSD end to end on faulty input: namelist names taken for JSON, records the analysis cannot handle
// (refused at start-up, naming the field), pattern files that are missing, short, of the wrong shape or
// length, result files that would replace an input or cannot be created, too few orientations, a blank
// reference, and a blank pattern inside the scan (results kept, NaN for it).
// Also the raw float32 pattern format and other stored types and scales of the patterns, which must give the same
// results as the HDF5 file they came from.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>

#include "hrebsd_run.hpp"
#include "support/h5_crafted.hpp"

using namespace hrebsdtest;

namespace {

// The Ni scan's Euler angles as an EDAX/TSL .ang file (radians), with `extra` more copies of the last point.
void write_ang(const std::string& file, int extra = 0)
{
    const std::string map = "/Scan 1/EBSD/CrystalMap/crystal_map/data/";
    const H5Data phi1 = read_h5(kNiScan, map + "phi1"), Phi = read_h5(kNiScan, map + "Phi"),
                 phi2 = read_h5(kNiScan, map + "phi2");
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fprintf(f, "# Ni scan, 3 x 3 points\n# phi1 PHI phi2 x y\n");
    const int n = static_cast<int>(phi1.values.size());
    for (int i = 0; i < n + extra; ++i) {
        const int p = std::min(i, n - 1);
        std::fprintf(f, "%.17g %.17g %.17g %d %d\n", phi1.values[p], Phi.values[p], phi2.values[p], i % 3, i / 3);
    }
    std::fclose(f);
}

// The Ni patterns as raw little-endian float32, pattern after pattern, row after row; `blank` patterns
// (0-based) are set to a constant.
void write_binary(const std::string& file, std::initializer_list<int> blank = {})
{
    const H5Data pats = read_h5(kNiScan, "/Scan 1/EBSD/Data/patterns");
    std::vector<float> v(pats.values.begin(), pats.values.end());
    for (int p : blank) std::fill(v.begin() + 3600 * p, v.begin() + 3600 * (p + 1), 117.0f);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), 4 * v.size());
}

Namelist binary_namelist(const TempDir& dir)
{
    Namelist nml = ni_namelist();
    nml["patternfile"] = "'patterns.bin'";
    nml["patternfiletype"] = "'binary'";
    nml["orientationfile"] = "'scan.ang'";
    write_ang(dir / "scan.ang");
    return nml;
}

struct NamelistNameCase {
    const char* file;
    bool refused;
};

TEST(HREBSDStartup, NamelistNamesWithoutDotNmlAreRefusedAsJSON)
{
    for (const NamelistNameCase c : {NamelistNameCase{"scan.json", true}, {"scan.NML", true}, {"scan.nml.bak", false}}) {
        TempDir dir;
        Namelist nml = ni_namelist();
        nml["scanheight"] = "0";  // nothing to analyse: the run is quick when it is accepted
        const RunResult run = run_hrebsd(dir, nml, c.file);
        if (c.refused) {
            EXPECT_EQ(run.status, 1) << c.file;
            EXPECT_NE(run.err.find("KXHREBSD"), std::string::npos) << c.file << run.err;
            EXPECT_NE(run.err.find("JSON input not yet implemented"), std::string::npos) << c.file << run.err;
            EXPECT_EQ(run.out.find("Stiffness tensor"), std::string::npos) << c.file;
        } else {
            EXPECT_EQ(run.status, 0) << c.file << run.err;
            EXPECT_EQ(run.err.find("JSON"), std::string::npos) << c.file;
        }
    }
}

struct RefusalCase {
    const char* what;
    Namelist overrides;
    const char* message;  // the field and its value
};

TEST(HREBSDStartup, RecordsTheAnalysisCannotHandleAreRefusedNamingTheField)
{
    const std::vector<RefusalCase> cases = {
        {"20 ROIs", {{"roicount", "20"}}, "roicount = 20"},
        {"one-pixel windows", {{"roiexponent", "0"}}, "roiexponent = 0"},
        {"2 x 2 windows, zero under the Hann window", {{"roiexponent", "1"}}, "roiexponent = 1"},
        {"pattern record beyond 32 bits", {{"patternwidth", "50000"}, {"patternheight", "50000"}},
         "patternwidth x patternheight = 50000 x 50000"},
        {"scan count beyond 32 bits", {{"scanwidth", "70000"}, {"scanheight", "70000"}},
         "scanwidth x scanheight = 70000 x 70000"},
        {"window larger than the pattern", {{"roiexponent", "6"}}, "roiexponent = 6"},
        {"windows leaving the pattern", {{"roiradius", "25"}}, "roiradius = 25"},
        {"circle far beyond the pattern", {{"roiradius", "2147483647"}}, "roiradius = 2147483647"},
        {"reference column beyond the scan", {{"refx", "3"}}, "refx = 3"},
        {"reference row before the scan", {{"refy", "-1"}}, "refy = -1"},
        {"negative scan size", {{"scanwidth", "-3"}}, "scanwidth = -3"},
        {"ROI circle of radius 0, all ROIs at the middle", {{"roiradius", "0"}}, "roiradius = 0"},
        {"pattern-centre distance 0", {{"pcl", "0"}}, "pcl = 0"},
        {"negative pattern-centre distance", {{"pcl", "-30"}}, "pcl = -30"},
        {"sample tilt beyond a right angle", {{"tiltangle", "1e30"}}, "tiltangle = 1e+30"},
        {"sample tilt just beyond minus a right angle", {{"tiltangle", "-90.5"}}, "tiltangle = -90.5"},
        {"high-pass far beyond every frequency", {{"highpass", "1e30"}}, "highpass = 1e+30"},
        {"negative high-pass", {{"highpass", "-0.1"}}, "highpass = -0.1"},
        {"low-pass that leaves only the mean", {{"lowpass", "0.001"}}, "lowpass = 0.001"},
        {"zero stiffness constant", {{"c44", "0"}}, "c11 = 246.5, c12 = 147.3, c44 = 0"},
        {"unstable cubic stiffness", {{"c12", "300"}}, "c11 = 246.5, c12 = 300, c44 = 124.7"},
        {"negative stiffness", {{"c11", "-246.5"}}, "c11 = -246.5"},
        {"hexagonal crystal without c33 and c13", {{"crystalstructure", "'hex'"}}, "c13 = 0, c33 = 0"},
        {"unknown crystal structure", {{"crystalstructure", "'tet'"}}, "crystalstructure = 'tet'"},
        {"upper-case crystal structure", {{"crystalstructure", "'CUB'"}}, "crystalstructure = 'CUB'"},
        {"pattern-centre correction without a pixel size", {{"pccorrection", "'y'"}, {"pixelsize", "0"}},
         "pixelsize = 0, stepsize = 1.5"},
        {"pattern-centre correction with a negative step", {{"pccorrection", "'y'"}, {"stepsize", "-1.5"}},
         "pixelsize = 560, stepsize = -1.5"},
        // A result file that cannot be written is refused naming why (files made below in every folder).
        {"result folder missing", {{"outputfile", "'no/such/folder/result.h5'"}},
         "/no/such/folder/result.h5 cannot be created: its folder "},
        {"result file is a folder", {{"outputfile", "'.'"}}, "is a folder"},
        {"result file a link to no file", {{"outputfile", "'dangling.h5'"}},
         "/dangling.h5 is a symbolic link to no file"},
        {"result file a loop of links", {{"outputfile", "'loop.h5'"}}, "/loop.h5 is a loop of symbolic links"},
        {"result file a FIFO", {{"outputfile", "'fifo.h5'"}}, "/fifo.h5 is a FIFO (named pipe), not a regular file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_symlink("nowhere.h5", dir / "dangling.h5");
        fs::create_symlink("loop.h5", dir / "loop.h5");
        ASSERT_EQ(mkfifo((dir / "fifo.h5").c_str(), 0644), 0);
        Namelist nml = ni_namelist();
        for (const auto& [k, v] : c.overrides) nml[k] = v;
        const RunResult run = run_hrebsd(dir, nml);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(run.out.find("Stiffness tensor"), std::string::npos) << c.what << ": refused before any work";
        EXPECT_FALSE(fs::exists(dir / "result.h5")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "nowhere.h5")) << c.what << ": the check changes nothing";
    }
}

// Only a lower-case "y" switches the pattern-centre correction on: with "Y" the correction, and so its need of a
// pixel size and a scan step, stays off.
TEST(HREBSDStartup, UpperCaseYLeavesThePatternCentreCorrectionOff)
{
    TempDir dir;
    Namelist nml = ni_namelist();
    nml["pccorrection"] = "'Y'";
    nml["pixelsize"] = "0";
    nml["scanheight"] = "0";  // nothing to analyse: the start-up is what is tried
    const RunResult run = run_hrebsd(dir, nml);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "result.h5"));
}

struct PatternFileCase {
    const char* what;
    Namelist overrides;
    int extra_orientations;
    std::vector<const char*> messages;
    bool when_read = true;  // reported when the patterns are read, not refused at start-up
};

TEST(HREBSDPatternFile, FaultsNameTheFileAndEndTheRunBeforeTheAnalysis)
{
    // The Ni patterns with one flipped byte in their type: "8-bit unsigned integer, 23304-bit precision".
    TempDir fixtures;
    const std::string flipped = fixtures / "flipped.h5";
    {
        const H5Data pats = read_h5(kNiScan, "/Scan 1/EBSD/Data/patterns");
        const std::vector<unsigned char> v(pats.values.begin(), pats.values.end());
        const hsize_t dims[3] = {9, 60, 60};
        const hid_t f = H5Fcreate(flipped.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(lcpl, 1);
        const hid_t d = H5Dcreate2(f, "Scan 1/EBSD/Data/patterns", H5T_STD_U8LE, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
        H5Dclose(d);
        H5Pclose(lcpl);
        H5Sclose(space);
        H5Fclose(f);
        kxtest::set_stored_precision(flipped, "Scan 1/EBSD/Data/patterns", 23304);
    }
    // A file that declares 2^31 - 1 patterns (chunked, none written: a few kilobytes on disk).
    const std::string huge = fixtures / "huge.h5";
    {
        const hsize_t dims[3] = {2147483647, 60, 60}, chunk[3] = {1, 60, 60};
        const hid_t f = H5Fcreate(huge.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(lcpl, 1);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 3, chunk);
        H5Dclose(H5Dcreate2(f, "Scan 1/EBSD/Data/patterns", H5T_STD_U8LE, space, lcpl, dcpl, H5P_DEFAULT));
        H5Pclose(dcpl);
        H5Pclose(lcpl);
        H5Sclose(space);
        H5Fclose(f);
    }
    const std::vector<PatternFileCase> cases = {
        {"patterns of a type whose precision exceeds its size", {{"patternfile", "'" + flipped + "'"}}, 0,
         {"flipped.h5: dataset 'Scan 1/EBSD/Data/patterns' holds values of the type \"8-bit unsigned integer, "
          "23304-bit precision at bit offset 0\""}},
        {"missing file", {{"patternfile", "'missing.h5'"}}, 0, {"missing.h5", "not found"}},
        {"missing dataset", {{"hdf5paths", "'Scan 1', 'EBSD', 'Data', 'pattern'"}}, 0,
         {"ni_small_patterns.h5", "'Scan 1/EBSD/Data/pattern' not found"}},
        {"other pattern size", {{"patternwidth", "64"}, {"patternheight", "64"}}, 0,
         {"ni_small_patterns.h5", "60 rows x 60 columns"}},
        // The HDF5 file names its pattern count: a larger scan is refused at start-up, before its orientations
        // are read and its arrays sized.
        {"scan longer than the file", {{"scanheight", "4"}}, 3,
         {"ni_small_patterns.h5 holds 9 patterns, but the scan of scanwidth x scanheight = 3 x 4 points needs 12"},
         false},
        // A file that holds them all: the results of the scan's points are more than any machine's memory.
        {"scan whose results exceed the memory",
         {{"patternfile", "'" + huge + "'"}, {"scanwidth", "2147483647"}, {"scanheight", "1"}, {"refy", "0"}}, 0,
         {"scanwidth x scanheight = 2147483647 x 1: the results of 2147483647 scan points need ",
          "bytes of this machine's physical memory"},
         false},
        {"scan of 2^31 - 1 points", {{"scanwidth", "2147483647"}, {"scanheight", "1"}, {"refy", "0"}}, 0,
         {"ni_small_patterns.h5 holds 9 patterns, but the scan of scanwidth x scanheight = 2147483647 x 1 points "
          "needs 2147483647"},
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Namelist nml = ni_namelist();
        nml["orientationfile"] = "'scan.ang'";
        write_ang(dir / "scan.ang", c.extra_orientations);
        for (const auto& [k, v] : c.overrides) nml[k] = v;
        const RunResult run = run_hrebsd(dir, nml);
        EXPECT_EQ(run.status, 1) << c.what;
        for (const char* m : c.messages) EXPECT_NE(run.err.find(m), std::string::npos) << c.what << ": " << run.err;
        if (c.when_read) {
            EXPECT_NE(run.err.find("MasterSubroutine:"), std::string::npos) << c.what << ": " << run.err;
            EXPECT_NE(run.err.find("Fatal error handling experimental pattern file"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(run.out.find("Stiffness tensor"), std::string::npos) << c.what << ": refused before any work";
        }
        EXPECT_EQ(run.out.find("Number of pattern"), std::string::npos) << c.what;
    }
}

// The raw format carries no sizes: a file whose length is not exactly that of the scan's patterns is
// refused before any work, even when it holds a whole number of patterns; a scan without points reads none.
TEST(HREBSDPatternFile, BinaryFileOfAnotherLengthThanTheScanIsRefused)
{
    struct Case {
        const char* what;
        Namelist overrides;
        int patterns;  // patterns written to the file
        const char* message;
    };
    const std::vector<Case> cases = {
        {"scan smaller than the file", {{"scanheight", "2"}}, 9, "holds 129600 bytes, but patternwidth x "
         "patternheight x scanwidth x scanheight x 4 = 60 x 60 x 3 x 2 x 4 = 86400 bytes"},
        {"file shorter than the scan", {}, 8, "holds 115200 bytes, but patternwidth x patternheight x scanwidth x "
         "scanheight x 4 = 60 x 60 x 3 x 3 x 4 = 129600 bytes"},
        // A scan without points reads no pattern: it runs and writes its empty result, as with an HDF5 file.
        {"scan without points", {{"scanheight", "0"}}, 9, nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Namelist nml = binary_namelist(dir);
        for (const auto& [k, v] : c.overrides) nml[k] = v;
        write_binary(dir / "patterns.bin");
        fs::resize_file(dir / "patterns.bin", 4u * 3600u * c.patterns);
        const RunResult run = run_hrebsd(dir, nml);
        if (c.message == nullptr) {
            EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
            EXPECT_TRUE(fs::exists(dir / "result.h5")) << c.what;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find("patternfile patterns.bin " + std::string(c.message)), std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_EQ(run.out.find("Stiffness tensor"), std::string::npos) << c.what << ": refused before any work";
    }
}

// A result file that would replace an input is refused before any work, whatever name leads to it (an input
// named with blanks or a tab around it is the file the reader opens); the input is left as it was.
TEST(HREBSDPatternFile, ResultFileThatWouldReplaceAnInputIsRefused)
{
    struct Case {
        const char* what;
        const char* outputfile;
        const char* message;
        Namelist inputs = {};  // the inputs as the namelist names them, where not the usual
    };
    const std::vector<Case> cases = {
        {"the pattern file's own name", "patterns.bin", "is the patternfile patterns.bin"},
        {"a link to the pattern file", "link.h5", "is the patternfile patterns.bin"},
        {"the orientation file, by another spelling", "sub/../scan.ang", "is the orientationfile scan.ang"},
        {"the namelist file", "KXHREBSD.nml", "is the namelist file KXHREBSD.nml"},
        {"the pattern file named with a leading blank", "patterns.bin", "is the patternfile patterns.bin",
         {{"patternfile", "' patterns.bin'"}}},
        {"the pattern file named with a trailing tab", "patterns.bin", "is the patternfile patterns.bin",
         {{"patternfile", "'patterns.bin\t'"}}},
        {"the orientation file named with a leading blank", "scan.ang", "is the orientationfile scan.ang",
         {{"orientationfile", "' scan.ang'"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Namelist nml = binary_namelist(dir);
        write_binary(dir / "patterns.bin");
        fs::create_symlink("patterns.bin", dir / "link.h5");
        fs::create_directory(dir / "sub");
        const std::string patterns = read_text(dir / "patterns.bin"), angles = read_text(dir / "scan.ang");
        nml["outputfile"] = std::string("'") + c.outputfile + "'";
        for (const auto& [k, v] : c.inputs) nml[k] = v;
        const RunResult run = run_hrebsd(dir, nml);
        EXPECT_EQ(read_text(dir / "KXHREBSD.nml").rfind("&KXHREBSD", 0), 0u) << c.what << ": the namelist is kept";
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(std::string("outputfile = '") + c.outputfile + "'"), std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(run.out.find("Stiffness tensor"), std::string::npos) << c.what << ": refused before any work";
        EXPECT_EQ(read_text(dir / "patterns.bin"), patterns) << c.what;
        EXPECT_EQ(read_text(dir / "scan.ang"), angles) << c.what;
    }
}

TEST(HREBSDPatternFile, FewerOrientationsThanScanPointsAreRefused)
{
    TempDir dir;
    Namelist nml = binary_namelist(dir);  // 9 orientations, and 12 patterns for a scan of 3 x 4 points
    nml["scanheight"] = "4";
    write_binary(dir / "patterns.bin");
    fs::resize_file(dir / "patterns.bin", 4u * 3600u * 12u);
    const RunResult run = run_hrebsd(dir, nml);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("9 orientations found, but the scan of 3 x 4 points needs 12"), std::string::npos)
        << run.err;
}

TEST(HREBSDPatternFile, BlankReferenceIsRefused)
{
    TempDir dir;
    Namelist nml = binary_namelist(dir);
    write_binary(dir / "patterns.bin", {4});
    const RunResult run = run_hrebsd(dir, nml);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("reference pattern 4 (refx = 1, refy = 1)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("zero standard deviation"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Number of pattern"), std::string::npos);
    // The result file was tried at start-up; a run that fails later leaves no empty file behind.
    EXPECT_FALSE(fs::exists(dir / "result.h5"));
}

// The Ni patterns stored in another form: raw float32 or an HDF5 dataset of the given type, each value times
// 2^exponent (exact: the patterns hold integers 0 to 255), times `scale`, or added to the integer `offset`; `blank`
// patterns (0-based) set to a constant. A float32 value below 2^-126 is written from its bits, a subnormal number.
// `rounded`: the results may lie from the HDF5 file's as far as the z-scores' rounding moves them (one step of the
// 0.01-pixel peak refinement in a shift, 1e-4 in a strain or rotation component, 1 % in a misfit); else they
// are equal to the last bit.
struct StoredForm {
    const char* what;
    const char* type;  // "binary" or "hdf5"
    hid_t h5type = H5T_IEEE_F32LE;
    int exponent = 0;
    std::vector<int> blank = {};
    double scale = 1.0;
    std::uint64_t offset = 0;
    bool rounded = false;
};

void write_form(const std::string& file, const StoredForm& form)
{
    const H5Data pats = read_h5(kNiScan, "/Scan 1/EBSD/Data/patterns");
    std::vector<double> v(pats.values.begin(), pats.values.end());
    for (int p : form.blank) std::fill(v.begin() + 3600 * p, v.begin() + 3600 * (p + 1), 117.0);
    for (double& x : v) x = std::ldexp(x, form.exponent) * form.scale;
    if (std::string(form.type) == "binary") {
        std::vector<float> f(v.size());
        for (std::size_t e = 0; e < v.size(); ++e)
            f[e] = v[e] >= 0x1p-126 ? static_cast<float>(v[e])
                                    : std::bit_cast<float>(static_cast<std::uint32_t>(v[e] / 0x1p-149));
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), 4 * f.size());
        return;
    }
    const hsize_t dims[3] = {9, 60, 60};
    const hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    const hid_t d = H5Dcreate2(f, "Scan 1/EBSD/Data/patterns", form.h5type, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
    if (form.offset != 0) {
        // Integers above the offset, exactly (a double holds no 64-bit integer near 2^64 to the unit).
        std::vector<std::uint64_t> u(v.size());
        for (std::size_t e = 0; e < v.size(); ++e) u[e] = form.offset + static_cast<std::uint64_t>(v[e]);
        H5Dwrite(d, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, u.data());
    } else {
        H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
    }
    H5Dclose(d);
    H5Pclose(lcpl);
    H5Sclose(space);
    H5Fclose(f);
}

// The scan in other stored forms gives the HDF5 file's results: as raw float32, also with pattern 3 blanked (NaN
// for it, the others kept), and scaled by powers of two to either end of single precision, which the z-score of
// every pattern cancels: 64-bit integers up to 1.8e19, float32 up to 3.4e38 (single-precision sums of either
// overflow), subnormal float32 values (read as 0 in the programs' flush-to-zero mode), and float64 values that
// single precision holds as subnormal numbers only. Stored values that single precision cannot hold apart (32-bit
// integers 1e8 above the pixels' values, whose steps of 1 it rounds to steps of 8; 64-bit integers 256 below
// 2^64; float64 values below its range) give the results to within the rounding of the z-scores.
TEST(HREBSDPatternFile, OtherStoredFormsGiveTheHDF5ResultsAndABlankPatternKeepsTheOthers)
{
    TempDir hdfdir;
    const RunResult hdf = run_hrebsd(hdfdir, ni_namelist());
    ASSERT_EQ(hdf.status, 0) << hdf.err;
    const std::vector<StoredForm> forms = {
        {"raw float32, pattern 3 blank", "binary", H5T_IEEE_F32LE, 0, {2}},
        {"64-bit integers up to 1.8e19", "hdf5", H5T_STD_U64LE, 56},
        {"raw float32 up to 3.4e38", "binary", H5T_IEEE_F32LE, 120},
        {"raw float32 from 1.4e-45 to 3.6e-43 (subnormal)", "binary", H5T_IEEE_F32LE, -149},
        {"float64 from 1.4e-45 to 3.6e-43", "hdf5", H5T_IEEE_F64LE, -149},
        {"32-bit integers 1e8 above the pixels", "hdf5", H5T_STD_I32LE, 0, {}, 1.0, 100000000, true},
        {"64-bit integers from 2^64 - 256", "hdf5", H5T_STD_U64LE, 0, {}, 1.0, 18446744073709551360ull, true},
        {"float64 1e-50 times the pixels", "hdf5", H5T_IEEE_F64LE, 0, {}, 1e-50, 0, true},
    };
    for (const StoredForm& form : forms) {
        SCOPED_TRACE(form.what);
        TempDir dir;
        Namelist nml = binary_namelist(dir);
        nml["patternfile"] = "'patterns.dat'";
        nml["patternfiletype"] = std::string("'") + form.type + "'";
        write_form(dir / "patterns.dat", form);
        const RunResult run = run_hrebsd(dir, nml);
        ASSERT_EQ(run.status, 0) << run.err;
        for (int p = 1; p <= 9; ++p) {
            const bool blank = std::find(form.blank.begin(), form.blank.end(), p - 1) != form.blank.end();
            EXPECT_EQ(run.out.find("\nNumber of pattern = " + std::to_string(p) + "\nPattern " + std::to_string(p) +
                                   " has zero standard deviation: no shifts or fit, results set to NaN\n\nNumber of "
                                   "pattern = " + std::to_string(p + 1) + "\n") != std::string::npos,
                      blank)
                << p << run.out;
        }
        for (const char* name : {"Shift", "Strain", "Rotation", "minf"}) {
            const H5Data a = read_h5(hdfdir / "result.h5", std::string("/HREBSDdata/") + name);
            const H5Data b = read_h5(dir / "result.h5", std::string("/HREBSDdata/") + name);
            ASSERT_EQ(a.values.size(), b.values.size()) << name;
            const size_t per = a.values.size() / 9;
            for (size_t e = 0; e < a.values.size(); ++e) {
                if (std::find(form.blank.begin(), form.blank.end(), static_cast<int>(e / per)) != form.blank.end())
                    EXPECT_TRUE(std::isnan(b.values[e])) << name << " of the blank pattern";
                else if (!form.rounded)
                    EXPECT_EQ(a.values[e], b.values[e]) << name << " value " << e;
                else {
                    const std::string n = name;
                    const double tolerance = n == "Shift" ? 0.011 : n == "minf" ? 1e-2 * std::abs(a.values[e]) : 1e-4;
                    EXPECT_NEAR(a.values[e], b.values[e], tolerance) << name << " value " << e;
                }
            }
        }
    }
}

}  // namespace
