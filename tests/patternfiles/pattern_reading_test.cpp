// Reading single experimental patterns: the real Ni and Si h5ebsd files, a float32 HDF5 fixture with
// non-square patterns, a raw float32 file, several files open at once, and the failure statuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "korvexhdflib/patternmod.hpp"
#include "patternfiles/h5fixture.hpp"
#include "support/h5_crafted.hpp"

namespace {

// The tests read the Ni file as 60 x 60 patterns, nine of them (pattern number 9 is out of range
// in the failure cases), and the Si file as 480 x 480.
const std::string ni_file = KX_TEST_DATA_DIR "/ebsd/ni_small_patterns.h5";
const std::string si_file = KX_TEST_DATA_DIR "/ebsd/si_in.h5";
// Four names lead from the file root to the patterns dataset; the other six entries stay
// default-constructed strings.
const std::array<std::string, 10> scan1_paths{"Scan 1", "EBSD", "Data", "patterns"};

// Reads one pattern through the module; fails the test on a non-zero status.
std::vector<float> read_pattern(const std::string& file, const std::string& type,
                                const std::array<std::string, 10>& paths, int64_t nx, int64_t ny, int64_t p) {
  // The pixel count is narrowed to int32; the largest pattern used here, 480 x 480 = 230400, fits.
  const auto npix = static_cast<int32_t>(nx * ny);
  int handle = 0;
  int status = patternmod::openexppatternfile(file, npix, type, handle, paths);
  EXPECT_EQ(status, 0) << patternmod::patternmod_errortext(status);
  std::vector<float> pattern(static_cast<std::size_t>(npix), -1.0f);
  // The third offset coordinate is the zero-based pattern number; the statuses are only EXPECTed,
  // so the vector is returned even after a failure.
  status = patternmod::getsingleexppattern(npix, {nx, ny, 1}, {0, 0, p}, handle, type, pattern.data());
  EXPECT_EQ(status, 0) << patternmod::patternmod_errortext(status);
  // Each call opens and closes its own handle, so no handle outlives the helper.
  patternmod::closeexppatternfile(handle);
  return pattern;
}

// One stored element of a (pattern, row, column) dataset, read directly with the HDF5 C API.
int stored_pixel(const std::string& file, const std::string& dataset, hsize_t p, hsize_t r, hsize_t c) {
  // Reads through HDF5 alone, independent of patternmod, so it gives a reference value; the stored
  // type is converted to native int.
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  hid_t d = H5Dopen2(f, dataset.c_str(), H5P_DEFAULT);
  hid_t space = H5Dget_space(d);
  const hsize_t start[3] = {p, r, c};
  const hsize_t count[3] = {1, 1, 1};
  // Selects the single element at (pattern p, row r, column c) in the file; the one-element memory
  // space on the next lines receives it.
  H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
  const hsize_t one[1] = {1};
  hid_t mem = H5Screate_simple(1, one, nullptr);
  int value = -1;
  H5Dread(d, H5T_NATIVE_INT, mem, space, H5P_DEFAULT, &value);
  H5Sclose(mem);
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
  return value;
}

// The 0.0 start value makes std::accumulate sum in double, so 230400 pixels do not pile up float
// rounding; an empty vector gives 0.0 / 0.0, a NaN.
double mean(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

TEST(HDF5Patterns, NiPatternFourMatchesStoredPixels) {
  const auto pattern = read_pattern(ni_file, "hdf5", scan1_paths, 60, 60, 4);
  // Row after row, top row first: pixel (r, c) of pattern 4 sits at r * 60 + c.
  const std::vector<std::array<hsize_t, 2>> pixels{{0, 0}, {0, 1}, {0, 59}, {1, 0}, {17, 42}, {42, 17}, {59, 59}};
  // The pairs cover corners, the step across a row end ({0, 59} then {1, 0}), and the transposed
  // pair {17, 42} / {42, 17}, which would disagree if rows and columns were swapped.
  for (const auto& [r, c] : pixels)
    EXPECT_EQ(pattern[r * 60 + c], float(stored_pixel(ni_file, "/Scan 1/EBSD/Data/patterns", 4, r, c)))
        << "row " << r << " column " << c;
  // Pattern 4 is not pattern 0: the offset chooses the pattern.
  EXPECT_NE(pattern, read_pattern(ni_file, "hdf5", scan1_paths, 60, 60, 0));
}

TEST(HDF5Patterns, PatternMeansMatchPublishedStatistics) {
  struct Case {
    std::string file;
    int64_t side;
    double mean;
  };
  // Pattern 0 of each file is compared with its mean to within 0.005.
  for (const auto& c : {Case{ni_file, 60, 145.44}, Case{si_file, 480, 67.07}}) {
    const auto pattern = read_pattern(c.file, "hdf5", scan1_paths, c.side, c.side, 0);
    EXPECT_NEAR(mean(pattern), c.mean, 0.005) << c.file;
  }
}

// Two float32 patterns of 3 rows x 4 columns, pixel value p * 100 + r * 10 + c + 0.5.
class FloatPatternFile : public ::testing::Test {
 protected:
  // Values are pushed in pattern, row, column order, so element p * 12 + r * 4 + c holds p * 100 +
  // r * 10 + c + 0.5; for example index 23 (p 1, r 2, c 3) holds 123.5.
  void SetUp() override {
    std::vector<float> data;
    for (int p = 0; p < 2; ++p)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) data.push_back(float(p * 100 + r * 10 + c) + 0.5f);
    // H5F_ACC_TRUNC overwrites any file left at that path.
    hid_t f = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_FLOAT, {2, 3, 4}, data.data());
    H5Fclose(f);
  }
  // dir must stay declared before file: members are initialized in declaration order and file is
  // built from dir.
  kxtest::TempDir dir;
  std::string file = dir / "float_patterns.h5";
};

TEST_F(FloatPatternFile, NonSquareFloatPatternKeepsRowsAndColumns) {
  // nx 4 is the column count and ny 3 the row count, so npix is 12; pattern 1 is read, and
  // pattern[2 * 4 + 3] must be 123.5.
  const auto pattern = read_pattern(file, "hdf5", scan1_paths, 4, 3, 1);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pattern[r * 4 + c], float(100 + r * 10 + c) + 0.5f);
}

TEST(BinaryPatterns, RoundTripOfThreePatterns) {
  kxtest::TempDir dir;
  const auto file = dir / "patterns.data";
  constexpr int npix = 5 * 4;
  std::vector<float> written(3 * npix);
  // Signs alternate and every value has a fraction of 0.125, both exact in float, so sign and
  // fraction must survive bit for bit; element 3 is -3.125.
  for (int i = 0; i < 3 * npix; ++i) written[i] = (i % 2 ? -1.0f : 1.0f) * (float(i) + 0.125f);
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(written.data(), sizeof(float), written.size(), out);  // little-endian machine
    std::fclose(out);
  }
  int handle = 0;
  // A raw file needs no HDF5 path, so an empty path array is passed.
  ASSERT_EQ(patternmod::openexppatternfile(file, npix, "binary", handle, {}), 0);
  std::vector<float> pattern(npix);
  // Pattern 2 is read before pattern 0, so the reader must position by pattern number rather than
  // read on from where it stopped; pattern p starts at float p * 20.
  for (int64_t p : {2, 0}) {
    ASSERT_EQ(patternmod::getsingleexppattern(npix, {5, 4, 1}, {0, 0, p}, handle, "binary", pattern.data()), 0);
    EXPECT_EQ(pattern, std::vector<float>(written.begin() + p * npix, written.begin() + (p + 1) * npix));
  }
  patternmod::closeexppatternfile(handle);
}

TEST(PatternFiles, SeveralFilesOpenAtOnce) {
  kxtest::TempDir dir;
  const auto bin = dir / "two.data";
  std::vector<float> two(2 * 3600);
  // The values 0 to 7199 make each float equal to its index, so pattern 1 of the raw file starts
  // with 3600.
  std::iota(two.begin(), two.end(), 0.0f);
  {
    std::FILE* out = std::fopen(bin.c_str(), "wb");
    std::fwrite(two.data(), sizeof(float), two.size(), out);
    std::fclose(out);
  }
  int hh = 0, hb = 0;
  ASSERT_EQ(patternmod::openexppatternfile(ni_file, 3600, "hdf5", hh, scan1_paths), 0);
  ASSERT_EQ(patternmod::openexppatternfile(bin, 3600, "binary", hb, {}), 0);
  EXPECT_NE(hh, hb);

  std::vector<float> a(3600), b(3600);
  ASSERT_EQ(patternmod::getsingleexppattern(3600, {60, 60, 1}, {0, 0, 1}, hb, "binary", b.data()), 0);
  // Pattern 8 is the last of the Ni file's nine.
  ASSERT_EQ(patternmod::getsingleexppattern(3600, {60, 60, 1}, {0, 0, 8}, hh, "hdf5", a.data()), 0);
  EXPECT_EQ(b[0], 3600.0f);
  EXPECT_EQ(a[0], float(stored_pixel(ni_file, "/Scan 1/EBSD/Data/patterns", 8, 0, 0)));

  // Closing one file leaves the other readable; a closed handle is refused.
  patternmod::closeexppatternfile(hh);
  EXPECT_EQ(patternmod::getsingleexppattern(3600, {60, 60, 1}, {0, 0, 0}, hb, "binary", b.data()), 0);
  // Pattern 0 of the raw file holds 0, 1, 2 and so on, so b[1] is 1.
  EXPECT_EQ(b[1], 1.0f);
  EXPECT_EQ(patternmod::getsingleexppattern(3600, {60, 60, 1}, {0, 0, 0}, hh, "hdf5", a.data()), patternmod::PATTERN_BAD_HANDLE);
  patternmod::closeexppatternfile(hb);
}

// Every failure gives a non-zero status whose text names the file and what is wrong.
TEST_F(FloatPatternFile, FailuresNameTheFileAndTheFault) {
  // Three patterns of 20 floats make 240 bytes: pattern number 3 lies beyond them, and with 7
  // pixels a pattern takes 28 bytes, which does not divide 240.
  const auto bin = dir / "three.data";
  {
    std::vector<float> three(3 * 20, 1.0f);
    std::FILE* out = std::fopen(bin.c_str(), "wb");
    std::fwrite(three.data(), sizeof(float), three.size(), out);
    std::fclose(out);
  }
  // The name ends in .h5 but the content is plain text, so opening it must give an unreadable-file
  // status rather than a not-found status.
  const auto text = dir / "notes.h5";
  fixture::write_text(text, "not an HDF5 file\n");
  // Never created; the same path serves the HDF5 and the binary not-found cases.
  const auto missing = dir / "missing.h5";
  // A pattern extent whose pixel count (3037000500^2) lies beyond the largest signed 64-bit integer.
  const auto huge = dir / "huge.h5";
  {
    hid_t f = H5Fcreate(huge.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::declare_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_NATIVE_UINT8, {1, 3037000500, 3037000500});
    H5Fclose(f);
  }

  // One flipped byte in the type of the patterns: "8-bit unsigned integer, 23304-bit precision".
  const auto flipped = dir / "flipped.h5";
  {
    const std::vector<uint8_t> data(2 * 3 * 4, 7);
    hid_t f = H5Fcreate(flipped.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    fixture::write_dataset(f, "Scan 1/EBSD/Data/patterns", H5T_STD_U8LE, {2, 3, 4}, data.data());
    H5Fclose(f);
    kxtest::set_stored_precision(flipped, "Scan 1/EBSD/Data/patterns", 23304);
  }

  struct Case {
    const char* what;
    std::string file, type;
    std::array<std::string, 10> paths;
    int32_t npix;
    std::array<int64_t, 3> dims;
    int64_t p;
    int status;
    std::vector<std::string> fragments;
  };
  // Each case gives the file, the type keyword, the paths, npix, the (columns, rows, 1) extent,
  // the pattern number, the expected status and the text fragments the message must hold.
  const std::vector<Case> cases{
      {"missing file", missing, "hdf5", scan1_paths, 3600, {60, 60, 1}, 0, patternmod::PATTERN_FILE_NOT_FOUND,
       {"not found"}},
      {"missing binary file", missing, "binary", {}, 20, {5, 4, 1}, 0, patternmod::PATTERN_FILE_NOT_FOUND,
       {"not found"}},
      {"not HDF5", text, "hdf5", scan1_paths, 3600, {60, 60, 1}, 0, patternmod::PATTERN_FILE_UNREADABLE,
       {"not a readable HDF5 file"}},
      {"missing group", ni_file, "hdf5", {"Scan 3", "EBSD", "Data", "patterns"}, 3600, {60, 60, 1}, 0,
       patternmod::PATTERN_PATH_NOT_FOUND, {"group 'Scan 3' not found"}},
      {"missing dataset", ni_file, "hdf5", {"Scan 1", "EBSD", "Data", "Pattern"}, 3600, {60, 60, 1}, 0,
       patternmod::PATTERN_PATH_NOT_FOUND, {"dataset 'Scan 1/EBSD/Data/Pattern' not found"}},
      {"no path", ni_file, "hdf5", {}, 3600, {60, 60, 1}, 0, patternmod::PATTERN_PATH_NOT_FOUND, {"hdf5paths"}},
      {"wrong pattern size", ni_file, "hdf5", scan1_paths, 3500, {70, 50, 1}, 0, patternmod::PATTERN_WRONG_SIZE,
       {"60 rows x 60 columns", "3500"}},
      {"rows and columns swapped", file, "hdf5", scan1_paths, 12, {3, 4, 1}, 0, patternmod::PATTERN_WRONG_SIZE,
       {"3 rows x 4 columns", "4 rows x 3 columns"}},
      {"pixel count beyond 64-bit signed", huge, "hdf5", scan1_paths, 12, {3, 4, 1}, 0,
       patternmod::PATTERN_WRONG_SIZE,
       {"3037000500 rows x 3037000500 columns = 9223372037000250000 pixels, expected 12"}},
      {"beyond the HDF5 file", ni_file, "hdf5", scan1_paths, 3600, {60, 60, 1}, 9, patternmod::PATTERN_OUT_OF_RANGE,
       {"pattern number 9", "holds 9 patterns"}},
      {"negative pattern number", ni_file, "hdf5", scan1_paths, 3600, {60, 60, 1}, -1,
       patternmod::PATTERN_OUT_OF_RANGE, {"pattern number -1"}},
      {"beyond the binary file", bin, "binary", {}, 20, {5, 4, 1}, 3, patternmod::PATTERN_OUT_OF_RANGE,
       {"pattern number 3", "holds 3 patterns"}},
      {"binary size not whole patterns", bin, "binary", {}, 7, {7, 1, 1}, 0, patternmod::PATTERN_WRONG_SIZE,
       {"240 bytes"}},
      {"type whose precision exceeds its size", flipped, "hdf5", scan1_paths, 12, {4, 3, 1}, 0,
       patternmod::PATTERN_FILE_UNREADABLE,
       {"dataset 'Scan 1/EBSD/Data/patterns' holds values of the type \"8-bit unsigned integer, 23304-bit precision "
        "at bit offset 0\""}},
      {"unknown keyword", ni_file, "tiff", scan1_paths, 3600, {60, 60, 1}, 0, patternmod::PATTERN_UNKNOWN_FILETYPE,
       {"'tiff'", "'hdf5'", "'binary'"}},
  };
  // Failures can come from opening or from reading; a read is tried only when the open succeeded,
  // and status ends up as that of the first step that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int handle = 0;
    int status = patternmod::openexppatternfile(c.file, c.npix, c.type, handle, c.paths);
    // In the swapped case the fixture stores 3 rows x 4 columns and the request is 3 columns x 4
    // rows: npix is 12 either way, so only the shape check can refuse it.
    if (status == 0) {
      std::vector<float> pattern(static_cast<std::size_t>(c.npix));
      status = patternmod::getsingleexppattern(c.npix, c.dims, {0, 0, c.p}, handle, c.type, pattern.data());
      patternmod::closeexppatternfile(handle);
    }
    EXPECT_EQ(status, c.status);
    const auto message = patternmod::patternmod_errortext(status);
    // Every message, whatever the fault, must contain the full file path.
    EXPECT_NE(message.find(c.file), std::string::npos) << message;
    for (const auto& fragment : c.fragments) EXPECT_NE(message.find(fragment), std::string::npos) << message;

    // The printed text is the same message, on standard error.
    ::testing::internal::CaptureStderr();
    // patternmod_errormessage must print exactly the errortext followed by a newline.
    patternmod::patternmod_errormessage(status);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + "\n");
  }
}

}  // namespace
