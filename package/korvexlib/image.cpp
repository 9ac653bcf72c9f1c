// The image object IMAGE_T and its writers: 8-bit grayscale PNG through libpng and TIFF through
// libtiff. Every failure comes back as a status and a short message; the library's own error
// printing is captured so that nothing reaches the console behind the caller's back.
#include "korvexlib/image.hpp"

#include <fcntl.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "korvexlib/files.hpp"

namespace image {

namespace {

constexpr const char* known_extensions = ".png, .tif, .tiff";

std::string fit_message(std::string text) {
  if (text.size() > image_message_length) text.resize(image_message_length);
  return text;
}

// Error text captured from libpng or libtiff; plain data, so that a longjmp out of libpng
// skips nothing that needs destroying.
struct EncoderSink {
  bool failed;
  char text[160];
};

// ---- PNG ----

void png_error_to_sink(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<EncoderSink*>(png_get_error_ptr(png));
  sink->failed = true;
  std::snprintf(sink->text, sizeof sink->text, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

// Encodes the rows into an open stream. Only trivially destructible locals live here, because
// libpng leaves through longjmp on an error.
bool encode_png(std::FILE* fp, const std::uint8_t* px, int nx, int ny, EncoderSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, png_error_to_sink, png_warning_ignored);
  if (png == nullptr) {
    sink->failed = true;
    std::snprintf(sink->text, sizeof sink->text, "%s", "cannot create the PNG writer");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    sink->failed = true;
    std::snprintf(sink->text, sizeof sink->text, "%s", "cannot create the PNG header");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(nx), static_cast<png_uint_32>(ny), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Array row 1 (the second index) is the top scan line; a row is nx consecutive bytes.
  for (int j = 0; j < ny; ++j) png_write_row(png, px + static_cast<std::size_t>(j) * static_cast<std::size_t>(nx));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The writers write the picture to `path` and name it `filename` in their messages.
int write_png(const IMAGE_T& img, const std::string& path, const std::string& filename, std::string& message) {
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) {
    message = fit_message(fmt::format("cannot create image file ({}): {}", std::strerror(errno), filename));
    return image_write_cannot_create;
  }
  EncoderSink sink{false, {}};
  const auto [nx, ny] = img.size();
  bool ok = encode_png(fp, img.pixels().data(), nx, ny, &sink);
  if (ok && std::fflush(fp) != 0) {
    ok = false;
    std::snprintf(sink.text, sizeof sink.text, "%s", std::strerror(errno));
  }
  if (std::fclose(fp) != 0 && ok) {
    ok = false;
    std::snprintf(sink.text, sizeof sink.text, "%s", std::strerror(errno));
  }
  if (!ok) {
    std::remove(path.c_str());  // never leave a truncated picture behind
    message = fit_message(fmt::format("PNG write failed ({}): {}", sink.text, filename));
    return image_write_encoder_error;
  }
  return image_write_ok;
}

// ---- TIFF ----

int tiff_error_to_sink(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  auto* sink = static_cast<EncoderSink*>(user_data);
  if (!sink->failed) {  // keep the first error, it names the cause
    sink->failed = true;
    char body[128];
    std::vsnprintf(body, sizeof body, fmt, ap);
    std::snprintf(sink->text, sizeof sink->text, "%s%s%s", module ? module : "", module ? ": " : "", body);
  }
  return 1;  // handled: libtiff prints nothing itself
}

int tiff_warning_ignored(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int write_tiff(const IMAGE_T& img, const std::string& path, const std::string& filename, std::string& message) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    message = fit_message(fmt::format("cannot create image file ({}): {}", std::strerror(errno), filename));
    return image_write_cannot_create;
  }
  EncoderSink sink{false, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_to_sink, &sink);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_ignored, nullptr);
  TIFF* tif = TIFFFdOpenExt(fd, filename.c_str(), "w", opts);
  TIFFOpenOptionsFree(opts);

  bool ok = tif != nullptr;
  if (!ok) {
    ::close(fd);
  } else {
    const auto [nx, ny] = img.size();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(nx));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(ny));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // Array row 1 is the top scan line (orientation top-left).
    std::vector<std::uint8_t> row(static_cast<std::size_t>(nx));
    for (int j = 0; j < ny && ok; ++j) {
      const auto* src = img.pixels().data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(nx);
      std::copy(src, src + nx, row.begin());
      ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(j), 0) == 1;
    }
    if (ok) ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);  // also closes fd
    ok = ok && !sink.failed;
  }
  if (!ok) {
    std::remove(path.c_str());
    if (!sink.failed) std::snprintf(sink.text, sizeof sink.text, "%s", "libtiff refused the data");
    message = fit_message(fmt::format("TIFF write failed ({}): {}", sink.text, filename));
    return image_write_encoder_error;
  }
  return image_write_ok;
}

enum class Format { png, tiff, unknown };

Format format_of(const std::string& filename, std::string& ext) {
  ext = std::filesystem::path(filename).extension().string();
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == ".png") return Format::png;
  if (lower == ".tif" || lower == ".tiff") return Format::tiff;
  return Format::unknown;
}

// The message of an unknown extension, or "" for a known one.
std::string extension_problem(const std::string& filename, Format& format) {
  std::string ext;
  format = format_of(filename, ext);
  if (format != Format::unknown) return {};
  if (ext.empty())
    return fit_message(fmt::format("image file name has no extension (known extensions: {})", known_extensions));
  if (ext.size() > 24) ext = ext.substr(0, 24) + "...";
  return fit_message(fmt::format("unknown image file extension '{}' (known extensions: {})", ext, known_extensions));
}

}  // namespace

IMAGE_T::IMAGE_T(const std::uint8_t* data, int nx, int ny) {
  if (data == nullptr || nx <= 0 || ny <= 0) return;
  nx_ = nx;
  ny_ = ny;
  pixels_.assign(data, data + static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
}

void IMAGE_T::clear() {
  nx_ = 0;
  ny_ = 0;
  pixels_.clear();
  pixels_.shrink_to_fit();
}

int IMAGE_T::write(const std::string& filename, std::string& message) const {
  message.clear();
  if (empty()) {
    message = fit_message(fmt::format("no image to write (the image object is empty): {}", filename));
    return image_write_empty;
  }
  Format format = Format::unknown;
  if (std::string why = extension_problem(filename, format); !why.empty()) {
    message = std::move(why);
    return image_write_unknown_format;
  }
  // The picture goes to a temporary beside the file and takes its place whole: a write that fails (a full
  // disk) or a run that is stopped leaves an earlier file of that name as it was.
  files::StagedFile staged(filename);
  const auto cannot_create = [&] {
    message = fit_message(fmt::format("cannot create image file ({}): {}", std::strerror(staged.error()), filename));
    return image_write_cannot_create;
  };
  if (staged.path().empty()) return cannot_create();
  const int status = format == Format::png ? write_png(*this, staged.path(), filename, message)
                                           : write_tiff(*this, staged.path(), filename, message);
  if (status != image_write_ok) return status;
  if (!staged.commit()) return cannot_create();
  return image_write_ok;
}

std::string image_writeproblem(const std::string& filename) {
  if (std::string why = files::outputproblem(filename); !why.empty()) return why;
  std::string ext;
  if (format_of(filename, ext) == Format::unknown) {
    if (ext.empty()) return fmt::format("has no extension that names an image format (known extensions: {})",
                                        known_extensions);
    return fmt::format("has the extension '{}', which names no image format the writer knows (known extensions: {})",
                       ext, known_extensions);
  }
  return {};
}

IMAGE_T image_build_i8(const std::uint8_t* data, int nx, int ny) { return IMAGE_T(data, nx, ny); }

IMAGE_T image_build_i8(const std::vector<std::uint8_t>& data, int nx, int ny) {
  if (nx <= 0 || ny <= 0 || data.size() < static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)) return {};
  return IMAGE_T(data.data(), nx, ny);
}

bool image_empty(const IMAGE_T& img) { return img.empty(); }
void image_clear(IMAGE_T& img) { img.clear(); }
std::array<int, 2> image_size(const IMAGE_T& img) { return img.size(); }
void image_destroy(IMAGE_T& img) { img.clear(); }

void image_write(const IMAGE_T& img, const std::string& filename, int& status, std::string& message) {
  status = img.write(filename, message);
}

std::vector<std::uint8_t> image_get2_i8(const IMAGE_T& img) { return img.pixels(); }
std::vector<std::int16_t> image_get2_i16(const IMAGE_T& img) { return img.get2<std::int16_t>(); }
std::vector<std::int32_t> image_get2_i32(const IMAGE_T& img) { return img.get2<std::int32_t>(); }
std::vector<std::int64_t> image_get2_i64(const IMAGE_T& img) { return img.get2<std::int64_t>(); }
std::vector<float> image_get2_r32(const IMAGE_T& img) { return img.get2<float>(); }
std::vector<double> image_get2_r64(const IMAGE_T& img) { return img.get2<double>(); }

}  // namespace image
