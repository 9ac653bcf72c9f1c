// Scan orientations read as quaternions: the real Ni file against its published Euler angles, HDF5
// fixtures for where the angles are looked for, .ang (radians) and .ctf (degrees) text files, and the
// failures that end the run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvexhdflib/patternmod.hpp"
#include "korvexlib/rotations.hpp"
#include "patternfiles/h5fixture.hpp"
#include "support/h5_crafted.hpp"
#include "support/expect_error.hpp"

namespace {

const std::string ni_file = KX_TEST_DATA_DIR "/ebsd/ni_small_patterns.h5";
const std::array<std::string, 10> scan1_paths{"Scan 1", "EBSD", "Data", "patterns"};

using Euler = std::array<double, 3>;

// Published Euler angles (radians, five decimals) of the nine points of the Ni scan.
const std::vector<Euler> ni_euler{
    {4.50142, 0.99721, 1.59253}, {5.09305, 1.07741, 3.16028}, {5.09171, 1.07938, 3.15638},
    {6.08376, 1.55065, 2.57003}, {5.09183, 1.08272, 3.15661}, {5.08949, 1.08437, 3.15321},
    {4.50208, 0.99157, 0.02216}, {5.08526, 1.08578, 0.01307}, {3.53373, 1.58835, 0.49216}};

patternmod::ScanDataSource scan(const std::string& patternfile, int width, int height,
                                const std::string& orientationfile = "", const std::string& type = "hdf5") {
  patternmod::ScanDataSource nml;
  nml.scanwidth = width;
  nml.scanheight = height;
  nml.patternfile = patternfile;
  nml.patternfiletype = type;
  nml.orientationfile = orientationfile;
  nml.hdf5paths = scan1_paths;
  return nml;
}

patternmod::EBSDAngleType read_angles(const patternmod::ScanDataSource& nml) {
  patternmod::EBSDAngleType angles;
  const int64_t count = patternmod::gethrebsddata(nml, angles);
  EXPECT_EQ(static_cast<int64_t>(angles.quaternions.size()), 4 * count);
  return angles;
}

// Compares quaternion column i, turned back into Euler angles, with the expected orientation through
// the orientation matrices (equivalent Euler triplets give the same matrix).
void expect_orientation(const patternmod::EBSDAngleType& angles, std::size_t i, const Euler& expected, double tol) {
  ASSERT_GE(angles.quaternions.size(), 4 * (i + 1));
  const std::array<float, 4> q{angles.quaternions[4 * i], angles.quaternions[4 * i + 1],
                               angles.quaternions[4 * i + 2], angles.quaternions[4 * i + 3]};
  EXPECT_NEAR(std::hypot(std::hypot(q[0], q[1]), std::hypot(q[2], q[3])), 1.0, 1e-6) << "point " << i;
  EXPECT_GE(q[0], 0.0f) << "point " << i;
  const auto eu = rotations::qu2eu(q);
  const auto got = rotations::eu2om_d({double(eu[0]), double(eu[1]), double(eu[2])});
  const auto want = rotations::eu2om_d(expected);
  EXPECT_LT((got - want).cwiseAbs().maxCoeff(), tol) << "point " << i;
}

TEST(ScanOrientations, NiFileGivesPublishedAngles) {
  const auto angles = read_angles(scan(ni_file, 3, 3));
  ASSERT_EQ(angles.quaternions.size(), 4u * 9u);
  // Five published decimals: each matrix element within a few 1e-5.
  for (std::size_t i = 0; i < ni_euler.size(); ++i) expect_orientation(angles, i, ni_euler[i], 3e-5);

  // A smaller scan takes the orientations it needs from the front of the same list.
  const auto part = read_angles(scan(ni_file, 2, 2));
  ASSERT_GE(part.quaternions.size(), 4u * 4u);
  for (std::size_t i = 0; i < 4; ++i) expect_orientation(part, i, ni_euler[i], 3e-5);
}

// Where the angles are looked for: beside the patterns first, then the nearest ancestor's subtree, before
// a group nearer the root that a plain search from the root would meet first.
TEST(ScanOrientations, HDF5AnglesNearestThePatternsWin) {
  kxtest::TempDir dir;
  const std::vector<uint8_t> patterns(2 * 3600, 7);
  const std::vector<float> near1{0.1f, 0.2f}, near2{0.3f, 0.4f}, near3{0.5f, 0.6f};
  const std::vector<double> decoy{2.0, 2.5};

  struct Layout {
    const char* what;
    std::string groupname;  // where the right angles lie
    std::array<const char*, 3> names;
  };
  for (const auto& layout :
       {Layout{"beside the patterns, vendor spelling", "Scan 1/EBSD/Data", {"Phi1", "Phi", "Phi2"}},
        Layout{"in a sibling branch of the scan", "Scan 1/EBSD/CrystalMap/map/data", {"phi1", "PHI", "phi2"}}}) {
    SCOPED_TRACE(layout.what);
    const auto file = dir / "scan.h5";
    hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_UINT8, {2, 60, 60}, patterns.data());
    const auto g = layout.groupname + "/";
    fixture::write_dataset(f, g + layout.names[0], H5T_NATIVE_FLOAT, {2}, near1.data());
    fixture::write_dataset(f, g + layout.names[1], H5T_NATIVE_FLOAT, {2}, near2.data());
    fixture::write_dataset(f, g + layout.names[2], H5T_NATIVE_FLOAT, {2}, near3.data());
    for (const char* name : {"A/phi1", "A/PHI", "A/phi2"})
      fixture::write_dataset(f, name, H5T_NATIVE_DOUBLE, {2}, decoy.data());
    H5Fclose(f);

    const auto angles = read_angles(scan(file, 2, 1));
    ASSERT_EQ(angles.quaternions.size(), 8u);
    expect_orientation(angles, 0, {0.1, 0.3, 0.5}, 1e-6);
    expect_orientation(angles, 1, {0.2, 0.4, 0.6}, 1e-6);
  }
}

// The same three orientations as .ang (radians, upper-case extension) and .ctf (degrees, fields split at tabs).
TEST(ScanOrientations, AngAndCtfFilesAgree) {
  kxtest::TempDir dir;
  const std::vector<Euler> points{ni_euler[0], ni_euler[1], ni_euler[3]};
  const double rad2deg = 180.0 / 3.141592653589793;

  std::string ang =
      "# TEM_PIXperUM          1.000000\n# x-star                0.4251\n# Phase 1\n# MaterialName  \tNickel\n"
      "# GRID: SqrGrid\n# NCOLS_ODD: 3\n# NROWS: 1\n#\n";
  std::string ctf =
      "Channel Text File\nPrj\tni.cpr\nAuthor\t[Unknown]\nJobMode\tGrid\nXCells\t3\nYCells\t1\nXStep\t1.5\n"
      "YStep\t1.5\nEuler angles refer to Sample Coordinate system (CS0)!\tMag\t200\tCoverage\t100\tDevice\t0\n"
      "Phases\t1\n3.524;3.524;3.524\t90;90;90\tNickel\t11\t225\n"
      "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\tMAD\tBC\tBS\r\n";
  // The same .ctf with empty fields before the angles, as writers leave them: X and Y empty, and a row whose
  // Phase is empty (it starts with a tab). Each empty field is a column of its own.
  std::string gaps = ctf;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& e = points[i];
    ang += fmt::format("  {:.5f} {:.5f} {:.5f}  {:.5f}  0.00000 1500.0 0.850 1 1 0.500\n", e[0], e[1], e[2], 1.5 * i);
    ctf += fmt::format("1\t{:.4f}\t0.0000\t9\t0\t{:.4f}\t{:.4f}\t{:.4f}\t0.4\t150\t200\r\n", 1.5 * i, e[0] * rad2deg,
                       e[1] * rad2deg, e[2] * rad2deg);
    gaps += fmt::format("{}\t\t\t8\t0\t{:.4f}\t{:.4f}\t{:.4f}\t0.4\t150\t200\n", i == 1 ? "" : "1", e[0] * rad2deg,
                        e[1] * rad2deg, e[2] * rad2deg);
  }
  fixture::write_text(dir / "scan.ANG", ang);
  fixture::write_text(dir / "scan.ctf", ctf);
  fixture::write_text(dir / "gaps.ctf", gaps);
  // Both as other systems write them: a byte-order mark and lone CR line ends.
  const auto mac = [](const std::string& text) {
    std::string out = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i] == '\n' ? '\r' : text[i];
    return out;
  };
  fixture::write_text(dir / "mac.ang", mac(ang));
  fixture::write_text(dir / "mac.ctf", mac(ctf));

  for (const auto* name : {"scan.ANG", "scan.ctf", "gaps.ctf", "mac.ang", "mac.ctf"}) {
    SCOPED_TRACE(name);
    const auto angles = read_angles(scan(ni_file, 3, 1, dir / name));
    ASSERT_EQ(angles.quaternions.size(), 12u);
    for (std::size_t i = 0; i < points.size(); ++i) expect_orientation(angles, i, points[i], 1e-5);
  }
}

TEST(ScanOrientations, EmptyScanReadsNothing) {
  auto nml = scan(ni_file, 0, 3, "/nonexistent/scan.ang");
  const auto angles = read_angles(nml);
  EXPECT_TRUE(angles.quaternions.empty());
}

// Euler datasets that declare 2^40 values in a file of a few kilobytes (chunks never written read as the
// fill value): only the values the scan needs are read, nothing is sized from the declared extent.
TEST(ScanOrientations, HugeDeclaredExtentReadsOnlyWhatTheScanNeeds) {
  kxtest::TempDir dir;
  const auto file = dir / "huge.h5";
  {
    const std::vector<uint8_t> patterns(2 * 3600, 7);
    hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_UINT8, {2, 60, 60}, patterns.data());
    const hsize_t huge = hsize_t{1} << 40, chunk = 1024, two = 2, start = 0;
    hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &chunk);
    hid_t space = H5Screate_simple(1, &huge, nullptr);
    hid_t mem = H5Screate_simple(1, &two, nullptr);
    H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &two, nullptr);
    const std::array<std::array<float, 2>, 3> values{{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}};
    const std::array<const char*, 3> names{"Scan 1/EBSD/Data/phi1", "Scan 1/EBSD/Data/PHI", "Scan 1/EBSD/Data/phi2"};
    for (int k = 0; k < 3; ++k) {
      hid_t d = H5Dcreate2(f, names[k], H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
      H5Dwrite(d, H5T_NATIVE_FLOAT, mem, space, H5P_DEFAULT, values[k].data());
      H5Dclose(d);
    }
    H5Sclose(mem);
    H5Sclose(space);
    H5Pclose(dcpl);
    H5Fclose(f);
  }
  ASSERT_LT(std::filesystem::file_size(file), 100000u);
  const auto angles = read_angles(scan(file, 2, 1));
  ASSERT_EQ(angles.quaternions.size(), 8u);
  expect_orientation(angles, 0, {0.1, 0.3, 0.5}, 1e-6);
  expect_orientation(angles, 1, {0.2, 0.4, 0.6}, 1e-6);

  // Angles stored as a scan map (rows, columns) are taken in storage order, also when the scan needs fewer.
  const auto map = dir / "map.h5";
  {
    const std::vector<uint8_t> patterns(3 * 3600, 7);
    const std::vector<float> a{0.1f, 0.2f, 0.3f, 0.4f}, b{0.5f, 0.6f, 0.7f, 0.8f}, c{0.9f, 1.0f, 1.1f, 1.2f};
    hid_t f = H5Fcreate(map.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_UINT8, {3, 60, 60}, patterns.data());
    fixture::write_dataset(f, "Scan 1/EBSD/Data/phi1", H5T_NATIVE_FLOAT, {2, 2}, a.data());
    fixture::write_dataset(f, "Scan 1/EBSD/Data/PHI", H5T_NATIVE_FLOAT, {2, 2}, b.data());
    fixture::write_dataset(f, "Scan 1/EBSD/Data/phi2", H5T_NATIVE_FLOAT, {2, 2}, c.data());
    H5Fclose(f);
  }
  const auto three = read_angles(scan(map, 3, 1));
  ASSERT_EQ(three.quaternions.size(), 12u);
  for (std::size_t i = 0; i < 3; ++i)
    expect_orientation(three, i, {0.1 + 0.1 * i, 0.5 + 0.1 * i, 0.9 + 0.1 * i}, 1e-6);
}

// Failures end the run with exit status 1 and a message naming the file and what is wrong.
TEST(ScanOrientationsErrors, FailuresEndTheRun) {
  kxtest::TempDir dir;
  const auto nopatterns = dir / "noangles.h5";
  {
    const std::vector<uint8_t> patterns(3600, 1);
    hid_t f = H5Fcreate(nopatterns.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_UINT8, {1, 60, 60}, patterns.data());
    H5Fclose(f);
  }
  fixture::write_text(dir / "noheader.ctf", "Channel Text File\nPhases\t1\n1\t0\t0\t9\t0\t10\t20\t30\n");
  fixture::write_text(dir / "bad.ang", "# header\n0.1 0.2 0.3 0 0\n0.1 x 0.3 0 0\n");
  fixture::write_text(dir / "nan.ang", "# header\n0.1 0.2 0.3 0 0\n0.1 nan 0.3 0 0\n");
  fixture::write_text(dir / "inf.ctf", "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\n"
                                      "1\t0\t0\t9\t0\t10\t20\t30\n1\t1\t0\t9\t0\t10\t20\t-inf\n");
  // Finite angles that single precision, in which the angles are kept, cannot hold.
  fixture::write_text(dir / "big.ang", "# header\n0.1 0.2 0.3 0 0\n1e39 0.2 0.3 0 0\n");
  fixture::write_text(dir / "big.ctf", "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\n"
                                      "1\t0\t0\t9\t0\t10\t20\t30\n1\t1\t0\t9\t0\t10\t1e300\t30\n");
  // Rows of a .ctf whose fields do not fill the columns of the angles: an empty Euler1, a row cut short, and a row
  // split by blanks instead of tabs (one field).
  const std::string columns =
      "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\tMAD\n1\t0\t0\t9\t0\t10\t20\t30\t0.4\n";
  fixture::write_text(dir / "empty.ctf", columns + "1\t1\t0\t9\t0\t\t20\t30\t0.4\n");
  fixture::write_text(dir / "short.ctf", columns + "1\t1\t0\t9\t0\t10\t20\n");
  fixture::write_text(dir / "blanks.ctf", columns + "1 1 0 9 0 10 20 30 0.4\n");
  fixture::write_text(dir / "word.ctf", columns + "1\t1\t0\t9\t0\t10\t20 30\t30\t0.4\n");
  // A row of tabs only: its angles are empty, not a line to pass over (every later point would shift by one).
  fixture::write_text(dir / "tabs.ctf", columns + "\t\t\t\t\t\t\t\t\n1\t1\t0\t9\t0\t10\t20\t30\t0.4\n");
  // An HDF5 scan whose PHI holds a NaN for scan point 1.
  const auto nanfile = dir / "nan.h5";
  {
    const std::vector<float> patterns(2 * 3600, 1.0f), good{0.1f, 0.2f}, bad{0.3f, std::nanf("")};
    hid_t f = H5Fcreate(nanfile.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_FLOAT, {2, 60, 60}, patterns.data());
    fixture::write_dataset(f, "Scan 1/EBSD/Data/phi1", H5T_NATIVE_FLOAT, {2}, good.data());
    fixture::write_dataset(f, "Scan 1/EBSD/Data/PHI", H5T_NATIVE_FLOAT, {2}, bad.data());
    fixture::write_dataset(f, "Scan 1/EBSD/Data/phi2", H5T_NATIVE_FLOAT, {2}, good.data());
    H5Fclose(f);
  }
  // A file without Euler datasets in which a group holds itself twice over: a search that does not keep
  // the groups it met would walk 2^32 paths.
  const auto loopfile = dir / "loop.h5";
  {
    const std::vector<uint8_t> patterns(3600, 1);
    hid_t f = H5Fcreate(loopfile.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_UINT8, {1, 60, 60}, patterns.data());
    hid_t g = H5Gopen2(f, "Scan 1/EBSD", H5P_DEFAULT);
    H5Lcreate_hard(g, ".", g, "again", H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_hard(g, ".", g, "once more", H5P_DEFAULT, H5P_DEFAULT);
    H5Gclose(g);
    H5Fclose(f);
  }

  // Euler datasets that declare 2^40 values, none of them written: a file of a few kilobytes.
  const auto unwritten = dir / "unwritten.h5";
  {
    const std::vector<uint8_t> patterns(3600, 1);
    hid_t f = H5Fcreate(unwritten.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_UINT8, {1, 60, 60}, patterns.data());
    for (const char* name : {"Scan 1/EBSD/Data/phi1", "Scan 1/EBSD/Data/PHI", "Scan 1/EBSD/Data/phi2"})
      fixture::declare_dataset(f, name, H5T_NATIVE_FLOAT, {hsize_t{1} << 40});
    H5Fclose(f);
  }

  // Euler angles stored as 4-byte floats that claim 91 bits of precision.
  const auto flipped = dir / "flipped.h5";
  {
    const std::vector<float> patterns(3600, 1.0f), angles{0.1f};
    hid_t f = H5Fcreate(flipped.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_FLOAT, {1, 60, 60}, patterns.data());
    for (const char* name : {"Scan 1/EBSD/Data/phi1", "Scan 1/EBSD/Data/PHI", "Scan 1/EBSD/Data/phi2"})
      fixture::write_dataset(f, name, H5T_IEEE_F32LE, {1}, angles.data());
    H5Fclose(f);
    kxtest::set_stored_precision(flipped, "Scan 1/EBSD/Data/PHI", 91);
  }

  struct Case {
    const char* what;
    patternmod::ScanDataSource nml;
    std::string regex;
  };
  const std::vector<Case> cases{
      {"too few orientations", scan(ni_file, 4, 3), "ni_small_patterns.h5: 9 orientations found.*4 x 3.*needs 12"},
      {"orientation file missing", scan(ni_file, 3, 3, dir / "none.ang"), "none.ang: not found"},
      {"pattern file missing, orientations read from it", scan(dir / "none.h5", 3, 3),
       "pattern file .*none.h5: not found \\(no orientationfile is named, so the scan's orientations are read from "
       "the pattern file\\)"},
      {"Euler angles of a type whose precision exceeds its size", scan(flipped, 1, 1),
       "flipped.h5: dataset 'Scan 1/EBSD/Data/PHI' holds values of the type \"32-bit floating-point number, "
       "91-bit precision"},
      {"no Euler datasets", scan(nopatterns, 1, 1), "noangles.h5: no group holds the Euler angle datasets"},
      {"binary pattern file, no orientation file", scan(dir / "p.data", 1, 1, "", "binary"),
       "p.data of type 'binary' holds no orientations"},
      {"ctf without column header", scan(ni_file, 1, 1, dir / "noheader.ctf"),
       "noheader.ctf: no column header line"},
      {"ang with a bad number", scan(ni_file, 1, 1, dir / "bad.ang"), "bad.ang, line 3"},
      {"ang with a NaN angle", scan(ni_file, 2, 1, dir / "nan.ang"),
       "nan.ang, line 3: Euler angle 2 \\(nan\\) is not a finite number"},
      {"ctf with an infinite angle", scan(ni_file, 2, 1, dir / "inf.ctf"),
       "inf.ctf, line 3: Euler3 \\(-inf\\) is not a finite number"},
      {"ang with an angle beyond single precision", scan(ni_file, 2, 1, dir / "big.ang"),
       "big.ang, line 3: Euler angle 1 \\(1e39\\) is not a finite single-precision number"},
      {"ctf with an angle beyond single precision", scan(ni_file, 2, 1, dir / "big.ctf"),
       "big.ctf, line 3: Euler2 \\(1e300\\) is not a finite single-precision number"},
      {"ctf with an empty Euler field", scan(ni_file, 2, 1, dir / "empty.ctf"),
       "empty.ctf, line 3: column Euler1 \\(field 6 of the tab-separated row\\) is empty"},
      {"ctf row cut short", scan(ni_file, 2, 1, dir / "short.ctf"),
       "short.ctf, line 3: column Euler3 \\(field 8 of the tab-separated row\\) is missing: the row has 7 "
       "tab-separated fields"},
      {"ctf row split by blanks", scan(ni_file, 2, 1, dir / "blanks.ctf"),
       "blanks.ctf, line 3: column Euler1 \\(field 6 of the tab-separated row\\) is missing: the row has 1 "
       "tab-separated field"},
      {"ctf field of two numbers", scan(ni_file, 2, 1, dir / "word.ctf"),
       "word.ctf, line 3: column Euler2 \\(field 7 of the tab-separated row\\) holds '20 30', not a number"},
      {"ctf row of tabs only", scan(ni_file, 2, 1, dir / "tabs.ctf"),
       "tabs.ctf, line 3: column Euler1 \\(field 6 of the tab-separated row\\) is empty"},
      {"HDF5 angles with a NaN", scan(nanfile, 2, 1),
       "nan.h5: dataset 'Scan 1/EBSD/Data/PHI' holds the Euler angle nan at index 1"},
      {"group that holds itself", scan(loopfile, 1, 1), "loop.h5: no group holds the Euler angle datasets"},
      {"declared extent far beyond the stored angles", scan(unwritten, 2147483647, 1),
       "unwritten.h5: dataset 'Scan 1/EBSD/Data/phi1' declares 1099511627776 values but stores at most 0, fewer "
       "than the 2147483647 the scan needs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    patternmod::EBSDAngleType angles;
    EXPECT_ERROR(patternmod::gethrebsddata(c.nml, angles), 1, c.regex);
  }
}

}  // namespace
