// The image object: building, emptiness, and PNG/TIFF files read back with libpng and libtiff
// themselves, pixel by pixel and with row 1 of the array at the top of the picture.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <filesystem>
#include <string>
#include <vector>

#include "korvexlib/image.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A decoded picture as the writer receives it and as the readers below return it: px holds nx * ny
// bytes, row j starting at j * nx, so a whole-picture comparison is a plain vector equality.
struct Picture {
  int nx = 0;
  int ny = 0;
  std::vector<std::uint8_t> px;  // (column, row), first index fastest
};

// Non-square, every pixel different along a row and a column, 0 and 255 both present:
// a transposed, flipped or shifted picture cannot match.
Picture small_fixture() {
  // Pixel (i, j) is j * 50 + i * 7, so the first pixel is 0 and the last would be 4 * 50 + 6 * 7 =
  // 242 before being raised to 255.
  Picture p{7, 5, {}};
  for (int j = 0; j < p.ny; ++j)
    for (int i = 0; i < p.nx; ++i) p.px.push_back(static_cast<std::uint8_t>(j * 50 + i * 7));
  p.px.back() = 255;
  return p;
}

// Larger than one TIFF strip and one PNG deflate window, with pseudo-random bytes.
Picture large_fixture() {
  Picture p{301, 203, {}};
  std::uint32_t s = 12345u;
  for (int k = 0; k < p.nx * p.ny; ++k) {
    // The same linear congruential step as elsewhere in these tests; the top byte is kept because
    // the low bits of this generator repeat with short periods.
    s = s * 1664525u + 1013904223u;
    p.px.push_back(static_cast<std::uint8_t>(s >> 24));
  }
  return p;
}

// Reads with libpng's simplified API; on failure it records a test failure and returns a 0 x 0
// picture, so the size checks of the caller fail instead of reading past an empty vector.
Picture read_png(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    ADD_FAILURE() << "libpng cannot read " << path << ": " << img.message;
    return {};
  }
  EXPECT_EQ(img.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY)) << "not an 8-bit grayscale PNG";
  Picture p{static_cast<int>(img.width), static_cast<int>(img.height), {}};
  p.px.resize(PNG_IMAGE_SIZE(img));
  img.format = PNG_FORMAT_GRAY;
  // A row stride of 0 asks for packed rows, top row first, which matches the layout of Picture.
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, p.px.data(), 0, nullptr)) << img.message;
  return p;
}

// Reads scan line by scan line into row offsets of px, after checking that the file holds one
// 8-bit sample per pixel with 0 as black; a file that cannot be opened gives a failure and a 0 x 0
// picture.
Picture read_tiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) {
    ADD_FAILURE() << "libtiff cannot read " << path;
    return {};
  }
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, spp = 0, photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(spp, 1);
  EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
  Picture p{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(std::size_t(w) * h)};
  for (std::uint32_t row = 0; row < h; ++row)  // scan line 0 is the top of the picture
    EXPECT_EQ(TIFFReadScanline(tif, p.px.data() + std::size_t(row) * w, row, 0), 1);
  TIFFClose(tif);
  return p;
}

// Each test gets its own temporary directory, so a listing of it shows only the files that test
// left behind.
class ImageFiles : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  kxtest::TempDir dir_{"kximage"};
};

TEST(ImageObject, BuildCopiesTheArrayAndDestroyEmptiesIt) {
  Picture p = small_fixture();
  image::IMAGE_T img = image::image_build_i8(p.px.data(), p.nx, p.ny);
  ASSERT_FALSE(image::image_empty(img));
  EXPECT_EQ(image::image_size(img), (std::array<int, 2>{7, 5}));

  // The bytes are kept before the caller's array is zeroed, so a build that only pointed at p.px
  // would return zeros here.
  const std::vector<std::uint8_t> original = p.px;
  p.px.assign(p.px.size(), 0);  // the object holds its own copy
  EXPECT_EQ(image::image_get2_i8(img), original);
  const std::vector<double> asreal = image::image_get2_r64(img);
  // Index 4 * 7 + 6 = 34 is the last element, the pixel that small_fixture sets to 255.
  EXPECT_EQ(asreal[std::size_t(4) * 7 + 6], 255.0);  // pixel (7, 5), 1-based

  image::image_destroy(img);
  EXPECT_TRUE(image::image_empty(img));
  EXPECT_EQ(image::image_size(img), (std::array<int, 2>{0, 0}));
}

TEST(ImageObject, NothingToBuildGivesAnEmptyObject) {
  const std::vector<std::uint8_t> bytes(6, 1);
  EXPECT_TRUE(image::image_empty(image::IMAGE_T{}));
  EXPECT_TRUE(image::image_empty(image::image_build_i8(bytes.data(), 0, 0)));  // a mosaic of 0 x 0 tiles
  EXPECT_TRUE(image::image_empty(image::image_build_i8(bytes.data(), -2, 3)));
  EXPECT_TRUE(image::image_empty(image::image_build_i8(nullptr, 2, 3)));
  // Six bytes cannot fill 4 x 2 = 8 pixels; the next line's 3 x 2 uses exactly six.
  EXPECT_TRUE(image::image_empty(image::image_build_i8(bytes, 4, 2)));  // vector too short
  EXPECT_FALSE(image::image_empty(image::image_build_i8(bytes, 3, 2)));
}

TEST_F(ImageFiles, RoundTripEveryPixelTopRowFirst) {
  struct Case {
    const char* name;
    bool png;
  };
  // The extension is matched without regard to case, and dots earlier in the name do not count.
  const Case cases[] = {{"pic.png", true}, {"pic.PNG", true},   {"pic.tif", false},
                        {"pic.TIFF", false}, {"pic.Tiff", false}, {"my.dir.name.tiff", false}};
  for (const Picture& p : {small_fixture(), large_fixture()}) {
    const image::IMAGE_T img = image::image_build_i8(p.px, p.nx, p.ny);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(p.nx) + "x" + std::to_string(p.ny));
      const std::string file = path(c.name);
      // Status and message start at values image_write must overwrite, so a call that leaves them
      // untouched fails the next two checks.
      int status = -1;
      std::string message = "stale";
      image::image_write(img, file, status, message);
      ASSERT_EQ(status, 0) << message;
      EXPECT_TRUE(message.empty());

      const Picture back = c.png ? read_png(file) : read_tiff(file);
      ASSERT_EQ(back.nx, p.nx);
      ASSERT_EQ(back.ny, p.ny);
      // Array row 1 is the picture's top scan line, column 1 its left edge.
      EXPECT_TRUE(std::equal(back.px.begin(), back.px.begin() + p.nx, p.px.begin()));
      // The whole picture must match, which also fails a transposed, flipped or shifted copy of
      // the non-square fixture.
      EXPECT_EQ(back.px, p.px);
      fs::remove(file);
    }
  }
}

TEST_F(ImageFiles, UnknownExtensionFailsAndNamesTheKnownOnes) {
  const image::IMAGE_T img = image::image_build_i8(small_fixture().px, 7, 5);
  // Only a final, complete extension counts; a name that is nothing but ".png" is refused too.
  for (const char* name : {"pic.jpg", "pic", "pic.png.bak", "pic.tiffx", "pic.pn", ".png"}) {
    SCOPED_TRACE(name);
    int status = 0;
    std::string message;
    image::image_write(img, path(name), status, message);
    EXPECT_NE(status, 0);
    EXPECT_LE(message.size(), 128u);
    for (const char* known : {".png", ".tif", ".tiff"}) EXPECT_NE(message.find(known), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(path(name))) << "a refused write must not leave a file";
  }
}

TEST_F(ImageFiles, FileThatCannotBeCreatedIsAFailedWrite) {
  const image::IMAGE_T img = image::image_build_i8(small_fixture().px, 7, 5);
  const std::string longdir(300, 'd');  // the message stays within 128 characters all the same
  for (const std::string& name : {path("missing/pic.png"), path("missing/pic.tif"), path(longdir + "/pic.tiff")}) {
    SCOPED_TRACE(name);
    int status = 0;
    std::string message;
    image::image_write(img, name, status, message);
    EXPECT_EQ(status, image::image_write_cannot_create);
    EXPECT_NE(message.find("cannot create"), std::string::npos) << message;
    EXPECT_LE(message.size(), 128u);
  }
}

// A write that fails half-way (a disk that fills up: here a file-size limit of 16 KB, its signal ignored) leaves
// an earlier file of that name as it was and no half-written picture or temporary beside it.
TEST_F(ImageFiles, FailedWriteKeepsTheEarlierFile) {
  // Random bytes hardly compress, so either file would be near 160 KB, far beyond the 16 KB limit
  // set below.
  std::vector<std::uint8_t> noise(400 * 400);
  std::uint32_t x = 12345;
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const image::IMAGE_T img = image::image_build_i8(noise, 400, 400);
  for (const char* name : {"earlier.png", "earlier.tif"}) {
    SCOPED_TRACE(name);
    // A recognisable earlier file, whose text must survive the failed write unchanged.
    std::ofstream(path(name)) << "an earlier picture";
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered and the hard one kept, so the original limit can be restored
    // afterwards.
    const rlimit small{16384, saved.rlim_max};
    // With SIGXFSZ ignored, a write past the limit fails with an error the writer can report
    // instead of ending the test process.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    int status = 0;
    std::string message;
    image::image_write(img, path(name), status, message);
    // Limit and handler are restored straight after the write, before anything else in the test
    // writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(status, image::image_write_encoder_error) << message;
    EXPECT_NE(message.find(path(name)), std::string::npos) << message;
    std::stringstream kept;
    kept << std::ifstream(path(name)).rdbuf();
    EXPECT_EQ(kept.str(), "an earlier picture");
  }
  std::vector<std::string> left;
  // A listing holding only the two earlier files shows that no temporary or partial picture was
  // left beside them.
  for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"earlier.png", "earlier.tif"}));
}

TEST_F(ImageFiles, EmptyObjectIsAFailedWriteNotACrash) {
  const image::IMAGE_T img = image::image_build_i8(nullptr, 0, 0);
  for (const char* name : {"empty.png", "empty.tif"}) {
    int status = 0;
    std::string message;
    image::image_write(img, path(name), status, message);
    EXPECT_EQ(status, image::image_write_empty) << name;
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(fs::exists(path(name)));
  }
}

TEST_F(ImageFiles, RewritingAFileReplacesItsPicture) {
  Picture a = small_fixture();
  // The second picture is smaller than the first, so a rewrite that kept stale bytes or the old
  // size would not read back as b.
  Picture b{3, 2, {9, 8, 7, 6, 5, 4}};
  for (const char* name : {"again.png", "again.tif"}) {
    SCOPED_TRACE(name);
    int status = -1;
    std::string message;
    image::image_write(image::image_build_i8(a.px, a.nx, a.ny), path(name), status, message);
    ASSERT_EQ(status, 0) << message;
    image::image_write(image::image_build_i8(b.px, b.nx, b.ny), path(name), status, message);
    ASSERT_EQ(status, 0) << message;
    const Picture back = std::string(name).ends_with(".png") ? read_png(path(name)) : read_tiff(path(name));
    EXPECT_EQ(back.nx, 3);
    EXPECT_EQ(back.px, b.px);
  }
}

}  // namespace
