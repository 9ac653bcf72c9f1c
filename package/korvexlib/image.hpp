// The image object IMAGE_T: an 8-bit grayscale picture built from a 2-D byte array indexed
// (column, row), first index fastest, and written as PNG or TIFF according to the file name's
// extension. Row 1 of the array is the top row of the written picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace image {

// Status codes returned by image_write; 0 is success, every failure is non-zero.
inline constexpr int image_write_ok = 0;
inline constexpr int image_write_empty = 1;          // the object holds no picture
inline constexpr int image_write_unknown_format = 2; // extension is none of .png, .tif, .tiff
inline constexpr int image_write_cannot_create = 3;  // the file cannot be created
inline constexpr int image_write_encoder_error = 4;  // libpng or libtiff refused the data

// Longest message image_write returns (characters); longer texts are cut at this length.
inline constexpr std::size_t image_message_length = 128;

class IMAGE_T {
public:
  IMAGE_T() = default;
  // Copies nx * ny bytes from data, pixel (i, j) (1-based column i, row j) at data[(j-1)*nx + i-1].
  // A null pointer or a non-positive extent gives an empty object.
  IMAGE_T(const std::uint8_t* data, int nx, int ny);

  void clear();
  bool empty() const { return pixels_.empty(); }
  // Extents (columns, rows); (0, 0) when empty.
  std::array<int, 2> size() const { return {nx_, ny_}; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  // Writes the picture; see image_write below.
  int write(const std::string& filename, std::string& message) const;

  // The picture as a 2-D array of another kind, same (column, row) order, values 0..255.
  template <typename T>
  std::vector<T> get2() const {
    return std::vector<T>(pixels_.begin(), pixels_.end());
  }

private:
  int nx_ = 0;
  int ny_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// Builds an image object holding a copy of the nx x ny byte array (column, row order).
IMAGE_T image_build_i8(const std::uint8_t* data, int nx, int ny);
// The same from a vector; a vector shorter than nx * ny gives an empty object.
IMAGE_T image_build_i8(const std::vector<std::uint8_t>& data, int nx, int ny);

// True when the object holds no picture (nothing built, a failed build, or after clear/destroy).
bool image_empty(const IMAGE_T& img);
// Drops the picture; the object is empty afterwards.
void image_clear(IMAGE_T& img);
// Extents (columns, rows) of the picture.
std::array<int, 2> image_size(const IMAGE_T& img);
// Releases the picture (the finaliser); the object may be built again afterwards.
void image_destroy(IMAGE_T& img);

// Writes the picture as 8-bit grayscale: PNG for ".png", TIFF for ".tif" or ".tiff" (case-insensitive).
// status = 0 on success (message empty); otherwise one of the codes above and a message of at most
// 128 characters saying why (an unknown extension names the known ones). Never throws or ends the run.
// The picture is written as a files::StagedFile, under a temporary name beside the file, and put in place only
// when complete (with the other outputs of the run, when a files::CommitGroup is open): a failed write (or a
// stopped run) leaves an earlier file of that name as it was and no half-written picture.
void image_write(const IMAGE_T& img, const std::string& filename, int& status, std::string& message);

// Why a picture could not be written to `filename` now, or "" when it can: what files::outputproblem finds where
// the file goes, or an extension none of the known ones; the reason reads after the file's name. For the start-up
// checks of the programs, so that an image that cannot be written is refused before the work; changes nothing.
std::string image_writeproblem(const std::string& filename);

// The picture's pixels as 2-D arrays of the usual kinds, (column, row) order.
std::vector<std::uint8_t> image_get2_i8(const IMAGE_T& img);
std::vector<std::int16_t> image_get2_i16(const IMAGE_T& img);
std::vector<std::int32_t> image_get2_i32(const IMAGE_T& img);
std::vector<std::int64_t> image_get2_i64(const IMAGE_T& img);
std::vector<float> image_get2_r32(const IMAGE_T& img);
std::vector<double> image_get2_r64(const IMAGE_T& img);

}  // namespace image
