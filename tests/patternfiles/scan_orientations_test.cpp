// Scan orientations read as quaternions: the real Ni file against its published Euler angles, HDF5
// fixtures for where the angles are looked for, .ang (radians) and .ctf (degrees) text files, and the
// failures that end the run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvexhdflib/patternmod.hpp"
#include "korvexlib/rotations.hpp"
#include "patternfiles/h5fixture.hpp"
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

// The same three orientations as .ang (radians, upper-case extension) and .ctf (degrees).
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
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& e = points[i];
    ang += fmt::format("  {:.5f} {:.5f} {:.5f}  {:.5f}  0.00000 1500.0 0.850 1 1 0.500\n", e[0], e[1], e[2], 1.5 * i);
    ctf += fmt::format("1\t{:.4f}\t0.0000\t9\t0\t{:.4f}\t{:.4f}\t{:.4f}\t0.4\t150\t200\r\n", 1.5 * i, e[0] * rad2deg,
                       e[1] * rad2deg, e[2] * rad2deg);
  }
  fixture::write_text(dir / "scan.ANG", ang);
  fixture::write_text(dir / "scan.ctf", ctf);

  for (const auto* name : {"scan.ANG", "scan.ctf"}) {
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

  struct Case {
    const char* what;
    patternmod::ScanDataSource nml;
    std::string regex;
  };
  const std::vector<Case> cases{
      {"too few orientations", scan(ni_file, 4, 3), "ni_small_patterns.h5: 9 orientations found.*4 x 3.*needs 12"},
      {"orientation file missing", scan(ni_file, 3, 3, dir / "none.ang"), "none.ang: not found"},
      {"no Euler datasets", scan(nopatterns, 1, 1), "noangles.h5: no group holds the Euler angle datasets"},
      {"binary pattern file, no orientation file", scan(dir / "p.data", 1, 1, "", "binary"),
       "p.data of type 'binary' holds no orientations"},
      {"ctf without column header", scan(ni_file, 1, 1, dir / "noheader.ctf"),
       "noheader.ctf: no column header line"},
      {"ang with a bad number", scan(ni_file, 1, 1, dir / "bad.ang"), "bad.ang, line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    patternmod::EBSDAngleType angles;
    EXPECT_ERROR(patternmod::gethrebsddata(c.nml, angles), 1, c.regex);
  }
}

}  // namespace
