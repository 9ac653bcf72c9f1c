// Experimental EBSD pattern files (h5ebsd-style HDF5 and raw little-endian float32) and the scan's
// orientations (HDF5 Euler datasets, .ang and .ctf text files), read through the raw HDF5 C API so
// that patterns of any stored type arrive as single-precision values.
#include "korvexhdflib/patternmod.hpp"

#include <hdf5.h>
#include <xmmintrin.h>

#include <algorithm>
#include <type_traits>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/rotations.hpp"
#include "korvexlib/strings.hpp"

namespace patternmod {

namespace {

// ---------------------------------------------------------------------------------------------
// Status texts: the last failure of this thread, with the file and what is wrong.

thread_local error::LastFailure last_failure;

int fail(int status, std::string message) { return last_failure.record(status, std::move(message)); }

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The non-blank entries of the HDF5 path list, in order: groups first, the dataset last.
std::vector<std::string> path_names(const std::array<std::string, 10>& hdf5paths) {
  std::vector<std::string> names;
  for (const auto& p : hdf5paths) {
    auto t = strings::trim_whitespace(p);
    if (!t.empty()) names.push_back(std::move(t));
  }
  return names;
}

std::string join_path(const std::vector<std::string>& names, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count && i < names.size(); ++i) {
    if (i > 0) path += '/';
    path += names[i];
  }
  return path;
}

// ---------------------------------------------------------------------------------------------
// HDF5 helpers: owned ids and silenced library error printing (failures are reported by our texts).

using hdfsupport::H5Id;
using hdfsupport::H5Quiet;

bool link_exists(hid_t loc, const std::string& name) { return H5Lexists(loc, name.c_str(), H5P_DEFAULT) > 0; }

// ---------------------------------------------------------------------------------------------
// Table of open pattern files; the handle is the table index plus one, so 0 is never a valid handle.

enum class PatternKind { hdf5, binary };

struct OpenPatternFile {
  PatternKind kind = PatternKind::hdf5;
  std::string filename;
  int64_t npix = 0;
  int64_t npatterns = 0;
  // HDF5: the file and the patterns dataset, shaped (patterns, rows, columns) slowest first.
  H5Id file;
  H5Id dataset;
  std::string datasetpath;
  int64_t rows = 0;
  int64_t columns = 0;
  // How the stored values are read: as single precision directly, or, for types wider than its 24-bit
  // significand (integers of 32 and 64 bits, double precision), in the stored type's own precision first.
  enum class Stored { narrow, signedint, unsignedint, wide } stored = Stored::narrow;
  // Raw float32 file.
  std::ifstream stream;
};

// Never destroyed: files still open at the end of the run are left to the process end, after the
// HDF5 library has shut itself down.
std::mutex table_mutex;
std::vector<std::unique_ptr<OpenPatternFile>>& open_files = *new std::vector<std::unique_ptr<OpenPatternFile>>;

int store(std::unique_ptr<OpenPatternFile> entry) {
  std::lock_guard lock(table_mutex);
  for (std::size_t i = 0; i < open_files.size(); ++i) {
    if (!open_files[i]) {
      open_files[i] = std::move(entry);
      return static_cast<int>(i) + 1;
    }
  }
  open_files.push_back(std::move(entry));
  return static_cast<int>(open_files.size());
}

OpenPatternFile* lookup(int handle) {
  std::lock_guard lock(table_mutex);
  if (handle < 1 || static_cast<std::size_t>(handle) > open_files.size()) return nullptr;
  return open_files[static_cast<std::size_t>(handle) - 1].get();
}

std::optional<PatternKind> kind_of(const std::string& filetype) {
  const auto t = strings::trim_whitespace(filetype);
  if (t == "hdf5") return PatternKind::hdf5;
  if (t == "binary") return PatternKind::binary;
  return std::nullopt;
}

int unknown_filetype(const std::string& filename, const std::string& filetype) {
  return fail(PATTERN_UNKNOWN_FILETYPE,
              fmt::format("file {}: unknown pattern file type '{}'; known types are 'hdf5' and 'binary'", filename,
                          strings::trim_whitespace(filetype)));
}

// Opens the groups named by all but the last path entry and then the patterns dataset.
int open_hdf5_patterns(OpenPatternFile& f, const std::array<std::string, 10>& hdf5paths) {
  const auto names = path_names(hdf5paths);
  if (names.empty())
    return fail(PATTERN_PATH_NOT_FOUND,
                fmt::format("file {}: no HDF5 path given for the patterns dataset (hdf5paths is empty)", f.filename));

  H5Id file(H5Fopen(f.filename.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
  if (!file.valid())
    return fail(PATTERN_FILE_UNREADABLE, fmt::format("file {}: not a readable HDF5 file", f.filename));

  std::vector<H5Id> groups;
  hid_t current = file.get();
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const auto path = join_path(names, i + 1);
    if (!link_exists(current, names[i]))
      return fail(PATTERN_PATH_NOT_FOUND, fmt::format("file {}: group '{}' not found", f.filename, path));
    H5Id g(H5Gopen2(current, names[i].c_str(), H5P_DEFAULT));
    if (!g.valid())
      return fail(PATTERN_PATH_NOT_FOUND, fmt::format("file {}: '{}' is not a group", f.filename, path));
    current = g.get();
    groups.push_back(std::move(g));
  }

  f.datasetpath = join_path(names, names.size());
  if (!link_exists(current, names.back()))
    return fail(PATTERN_PATH_NOT_FOUND, fmt::format("file {}: dataset '{}' not found", f.filename, f.datasetpath));
  H5Id dset(H5Dopen2(current, names.back().c_str(), H5P_DEFAULT));
  if (!dset.valid())
    return fail(PATTERN_PATH_NOT_FOUND, fmt::format("file {}: '{}' is not a dataset", f.filename, f.datasetpath));

  // Patterns of any plain integer or floating-point type; a type the conversion cannot be trusted with (a damaged
  // file's one-byte integer of 23304 bits) is refused before a pattern is read.
  if (const std::string fault = hdfsupport::hdf_numericdatasetfault(dset.get()); !fault.empty())
    return fail(PATTERN_FILE_UNREADABLE, fmt::format("file {}: dataset '{}' {}", f.filename, f.datasetpath, fault));

  H5Id space(H5Dget_space(dset.get()));
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank != 3)
    return fail(PATTERN_WRONG_SIZE,
                fmt::format("file {}: dataset '{}' has {} dimensions, expected 3 (patterns, rows, columns)",
                            f.filename, f.datasetpath, rank));
  hsize_t extent[3] = {0, 0, 0};
  H5Sget_simple_extent_dims(space.get(), extent, nullptr);
  // The extents are the file's word: their product is taken in 64-bit unsigned arithmetic, and one that
  // does not fit there is no pattern of npix pixels either.
  hsize_t pixels = 0;
  const bool toolarge = __builtin_mul_overflow(extent[1], extent[2], &pixels);
  if (toolarge || pixels != static_cast<hsize_t>(f.npix))
    return fail(PATTERN_WRONG_SIZE,
                fmt::format("file {}: dataset '{}' holds patterns of {} rows x {} columns = {} pixels, expected {}",
                            f.filename, f.datasetpath, extent[1], extent[2],
                            toolarge ? std::string("more than 2^64") : std::to_string(pixels), f.npix));
  f.npatterns = static_cast<int64_t>(extent[0]);
  f.rows = static_cast<int64_t>(extent[1]);
  f.columns = static_cast<int64_t>(extent[2]);
  {
    H5Id type(H5Dget_type(dset.get()));
    const H5T_class_t cls = H5Tget_class(type.get());
    const std::size_t size = H5Tget_size(type.get());
    if (cls == H5T_INTEGER && size >= 4)
      f.stored = H5Tget_sign(type.get()) == H5T_SGN_NONE ? OpenPatternFile::Stored::unsignedint
                                                         : OpenPatternFile::Stored::signedint;
    else if (cls == H5T_FLOAT && size > 4)
      f.stored = OpenPatternFile::Stored::wide;
  }

  f.file = std::move(file);
  f.dataset = std::move(dset);
  return PATTERN_OK;
}

int open_binary_patterns(OpenPatternFile& f) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(f.filename, ec);
  if (ec)
    return fail(PATTERN_FILE_UNREADABLE, fmt::format("file {}: cannot read its size ({})", f.filename, ec.message()));
  const auto record = static_cast<uintmax_t>(f.npix) * 4u;
  if (size % record != 0)
    return fail(PATTERN_WRONG_SIZE,
                fmt::format("file {}: its size of {} bytes is not a whole number of patterns of {} float32 pixels "
                            "({} bytes each)",
                            f.filename, size, f.npix, record));
  f.stream.open(f.filename, std::ios::binary);
  if (!f.stream)
    return fail(PATTERN_FILE_UNREADABLE, fmt::format("file {}: cannot be opened for reading", f.filename));
  f.npatterns = static_cast<int64_t>(size / record);
  return PATTERN_OK;
}

// An integer whose magnitude single precision holds exactly (at most 24 significant bits).
bool exactinfloat(uint64_t magnitude) {
  return magnitude < (uint64_t{1} << 24) || (magnitude >> std::countr_zero(magnitude)) < (uint64_t{1} << 24);
}

// Patterns stored in a type wider than single precision's significand: read in that type's own precision and, when
// single precision cannot hold every value as stored (a large offset, values beyond its range or below its
// smallest normal number), taken relative to the pattern's smallest value and scaled by a power of two before they
// are rounded to single precision. The analysis normalises every pattern to zero mean and unit deviation, which
// neither the offset nor the scale changes; single precision then holds the pixels' differences, which the stored
// values carry. A pattern single precision holds exactly is rounded as it stands, as a narrower type is.
template <class T>
void tosingle(const std::vector<T>& v, float* pattern) {
  bool exact = true;
  for (const T x : v) {
    if constexpr (std::is_integral_v<T>) {
      const uint64_t m = x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
      exact = exact && exactinfloat(m);
    } else {
      // (A value that is not finite makes the pattern one the analysis refuses, whatever else it holds.)
      if (!std::isfinite(x)) {
        exact = true;
        break;
      }
      exact = exact && std::abs(x) <= std::numeric_limits<float>::max() &&
              static_cast<double>(static_cast<float>(x)) == x;
    }
  }
  if (exact) {
    for (std::size_t e = 0; e < v.size(); ++e) pattern[e] = static_cast<float>(v[e]);
    return;
  }
  const T lo = *std::min_element(v.begin(), v.end());
  if constexpr (std::is_integral_v<T>) {
    // The differences from the smallest value fit 64 unsigned bits whatever the type.
    uint64_t top = 0;
    std::vector<uint64_t> d(v.size());
    for (std::size_t e = 0; e < v.size(); ++e) {
      d[e] = static_cast<uint64_t>(v[e]) - static_cast<uint64_t>(lo);
      top = std::max(top, d[e]);
    }
    const int shift = top == 0 ? 0 : -(63 - std::countl_zero(top));
    for (std::size_t e = 0; e < v.size(); ++e)
      pattern[e] = static_cast<float>(std::ldexp(static_cast<double>(d[e]), shift));
  } else {
    double top = 0.0;
    for (const double x : v) top = std::max(top, x - lo);
    int exponent = 0;
    if (top > 0.0) std::frexp(top, &exponent);
    for (std::size_t e = 0; e < v.size(); ++e) pattern[e] = static_cast<float>(std::ldexp(v[e] - lo, 1 - exponent));
  }
}

int read_hdf5_pattern(OpenPatternFile& f, int64_t p, float* pattern) {
  H5Quiet quiet;
  H5Id filespace(H5Dget_space(f.dataset.get()));
  const hsize_t start[3] = {static_cast<hsize_t>(p), 0, 0};
  const hsize_t count[3] = {1, static_cast<hsize_t>(f.rows), static_cast<hsize_t>(f.columns)};
  const hsize_t memcount[1] = {static_cast<hsize_t>(f.npix)};
  H5Id memspace(H5Screate_simple(1, memcount, nullptr));
  if (!filespace.valid() || !memspace.valid() ||
      H5Sselect_hyperslab(filespace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0)
    return fail(PATTERN_READ_FAILED,
                fmt::format("file {}: reading pattern {} of dataset '{}' failed", f.filename, p, f.datasetpath));
  // A wider stored type is converted with gradual underflow: under flush-to-zero a value that single precision
  // holds only as a subnormal number (below 1.2e-38) would arrive as 0, as a float32 file's does not; and double
  // precision values below its smallest normal number would count as 0 in the differences.
  const unsigned int csr = _mm_getcsr();
  _mm_setcsr(csr & ~0x8040u);
  herr_t read = -1;
  // Read in the stored type's own precision (`memtype` for values of type T), then rounded to single precision.
  const auto wide = [&]<class T>(hid_t memtype, std::vector<T> v) {
    read = H5Dread(f.dataset.get(), memtype, memspace.get(), filespace.get(), H5P_DEFAULT, v.data());
    if (read >= 0) tosingle(v, pattern);
  };
  const auto n = static_cast<std::size_t>(f.npix);
  switch (f.stored) {
    case OpenPatternFile::Stored::narrow:
      read = H5Dread(f.dataset.get(), H5T_NATIVE_FLOAT, memspace.get(), filespace.get(), H5P_DEFAULT, pattern);
      break;
    case OpenPatternFile::Stored::signedint: wide(H5T_NATIVE_INT64, std::vector<int64_t>(n)); break;
    case OpenPatternFile::Stored::unsignedint: wide(H5T_NATIVE_UINT64, std::vector<uint64_t>(n)); break;
    case OpenPatternFile::Stored::wide: wide(H5T_NATIVE_DOUBLE, std::vector<double>(n)); break;
  }
  _mm_setcsr(csr);
  if (read < 0)
    return fail(PATTERN_READ_FAILED,
                fmt::format("file {}: reading pattern {} of dataset '{}' failed", f.filename, p, f.datasetpath));
  return PATTERN_OK;
}

int read_binary_pattern(OpenPatternFile& f, int64_t p, float* pattern) {
  const auto bytes = static_cast<std::streamsize>(f.npix * 4);
  f.stream.clear();
  f.stream.seekg(static_cast<std::streamoff>(p) * bytes);
  f.stream.read(reinterpret_cast<char*>(pattern), bytes);
  if (!f.stream || f.stream.gcount() != bytes)
    return fail(PATTERN_READ_FAILED, fmt::format("file {}: reading pattern {} failed", f.filename, p));
  if constexpr (std::endian::native == std::endian::big) {
    auto* b = reinterpret_cast<unsigned char*>(pattern);
    for (int64_t i = 0; i < f.npix; ++i) std::reverse(b + 4 * i, b + 4 * i + 4);
  }
  return PATTERN_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pattern-file operations

int openexppatternfile(const std::string& patternfile, int32_t npix, const std::string& filetype, int& handle,
                       const std::array<std::string, 10>& hdf5paths) {
  handle = 0;
  const auto kind = kind_of(filetype);
  if (!kind) return unknown_filetype(strings::filename(patternfile), filetype);

  auto entry = std::make_unique<OpenPatternFile>();
  entry->kind = *kind;
  entry->filename = strings::filename(patternfile);
  entry->npix = npix;
  if (npix <= 0)
    return fail(PATTERN_WRONG_SIZE,
                fmt::format("file {}: pattern size of {} pixels is not positive", entry->filename, npix));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(entry->filename, ec))
    return fail(PATTERN_FILE_NOT_FOUND, fmt::format("file {}: not found", entry->filename));

  int status = PATTERN_OK;
  if (*kind == PatternKind::hdf5) {
    H5Quiet quiet;
    status = open_hdf5_patterns(*entry, hdf5paths);
  } else {
    status = open_binary_patterns(*entry);
  }
  if (status != PATTERN_OK) return status;
  handle = store(std::move(entry));
  return PATTERN_OK;
}

int getsingleexppattern(int32_t npix1, const std::array<int64_t, 3>& dims, const std::array<int64_t, 3>& offset,
                        int handle, const std::string& filetype, float* pattern) {
  const auto kind = kind_of(filetype);
  OpenPatternFile* f = lookup(handle);
  if (!kind) return unknown_filetype(f != nullptr ? f->filename : std::string("(unknown)"), filetype);
  if (f == nullptr || f->kind != *kind)
    return fail(PATTERN_BAD_HANDLE, fmt::format("pattern file handle {} does not name an open '{}' pattern file",
                                                handle, strings::trim_whitespace(filetype)));

  // The caller's pattern shape must be the one in the file: (columns, rows) against the dataset,
  // and the pixel count against the record the file was opened with.
  if (npix1 != f->npix || dims[0] * dims[1] != f->npix ||
      (f->kind == PatternKind::hdf5 && (dims[0] != f->columns || dims[1] != f->rows)))
    return fail(PATTERN_WRONG_SIZE,
                f->kind == PatternKind::hdf5
                    ? fmt::format("file {}: dataset '{}' holds patterns of {} rows x {} columns; asked for {} rows "
                                  "x {} columns ({} pixels)",
                                  f->filename, f->datasetpath, f->rows, f->columns, dims[1], dims[0], npix1)
                    : fmt::format("file {}: opened for patterns of {} pixels; asked for {} rows x {} columns ({} "
                                  "pixels)",
                                  f->filename, f->npix, dims[1], dims[0], npix1));

  const int64_t p = offset[2];
  if (p < 0 || p >= f->npatterns)
    return fail(PATTERN_OUT_OF_RANGE,
                fmt::format("file {}: pattern number {} is outside the file, which holds {} patterns (0 to {})",
                            f->filename, p, f->npatterns, f->npatterns - 1));

  return f->kind == PatternKind::hdf5 ? read_hdf5_pattern(*f, p, pattern) : read_binary_pattern(*f, p, pattern);
}

int64_t exppatterncount(int handle) {
  const OpenPatternFile* f = lookup(handle);
  return f != nullptr ? f->npatterns : -1;
}

void closeexppatternfile(int handle) {
  std::unique_ptr<OpenPatternFile> entry;
  {
    std::lock_guard lock(table_mutex);
    if (handle < 1 || static_cast<std::size_t>(handle) > open_files.size()) return;
    entry = std::move(open_files[static_cast<std::size_t>(handle) - 1]);
  }
  if (entry) {
    H5Quiet quiet;
    entry.reset();
  }
}

std::string patternmod_errortext(int status) {
  if (status == PATTERN_OK) return "no error";
  // The text the failing call recorded where it has one, else the general text of the status.
  const auto general = [](int st) -> std::string {
    switch (st) {
      case PATTERN_UNKNOWN_FILETYPE: return "unknown pattern file type; known types are 'hdf5' and 'binary'";
      case PATTERN_FILE_NOT_FOUND: return "pattern file not found";
      case PATTERN_FILE_UNREADABLE: return "pattern file cannot be read";
      case PATTERN_PATH_NOT_FOUND: return "HDF5 group or patterns dataset not found in the pattern file";
      case PATTERN_WRONG_SIZE: return "pattern size in the file differs from the expected pattern size";
      case PATTERN_OUT_OF_RANGE: return "pattern number beyond the patterns in the file";
      case PATTERN_READ_FAILED: return "reading a pattern failed";
      case PATTERN_BAD_HANDLE: return "pattern file handle does not name an open file";
      default: return fmt::format("unknown pattern file status {}", st);
    }
  };
  return last_failure.text_of(status, general(status));
}

void patternmod_errormessage(int status) { io::print(stderr, "{}\n", patternmod_errortext(status)); }

// ---------------------------------------------------------------------------------------------
// Scan orientations

namespace {

constexpr const char* reader = "gethrebsddata";

using EulerList = std::vector<std::array<float, 3>>;

// An angle the analysis can use: finite, and within single precision, in which it is kept.
bool finite_angle(double v) {
  return std::isfinite(v) && std::abs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// What is wrong with an angle finite_angle refuses: a NaN or an infinity, or a finite value beyond single
// precision.
const char* angle_fault(double v) {
  return std::isfinite(v) ? "is not a finite single-precision number" : "is not a finite number";
}

// Members of a group in name order (hard links only: soft and external links may point anywhere, also
// into other files; a hard link back to a group already met is skipped by the search's visited set).
// No exception may cross HDF5's frames: a failure (out of memory) stops the iteration and is rethrown after
// H5Literate has returned.
struct MemberList {
  std::vector<std::string> names;
  std::exception_ptr failure;
};

herr_t collect_member(hid_t, const char* name, const H5L_info_t* info, void* data) {
  auto* list = static_cast<MemberList*>(data);
  try {
    if (info->type == H5L_TYPE_HARD) list->names.emplace_back(name);
  } catch (...) {
    list->failure = std::current_exception();
    return -1;
  }
  return 0;
}

std::vector<std::string> members(hid_t group) {
  MemberList list;
  hsize_t idx = 0;
  H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &idx, collect_member, &list);
  if (list.failure) std::rethrow_exception(list.failure);
  return std::move(list.names);
}

// The number of values a dataset declares (its extent), -1 when it is not a readable dataset.
hssize_t declared_count(hid_t group, const std::string& name) {
  H5Id dset(H5Dopen2(group, name.c_str(), H5P_DEFAULT));
  H5Id space(dset.valid() ? H5Dget_space(dset.get()) : -1);
  return space.valid() ? H5Sget_simple_extent_npoints(space.get()) : -1;
}

// The number of values a dataset holds in the file, at most: for a chunked dataset the elements of the
// chunks written, for a compact or contiguous one its storage over the size of a value. A virtual dataset,
// whose values live in other datasets, counts as its extent.
hsize_t stored_count(hid_t dset, hid_t filespace) {
  const auto npoints = static_cast<hsize_t>(H5Sget_simple_extent_npoints(filespace));
  H5Id dcpl(H5Dget_create_plist(dset));
  const H5D_layout_t layout = dcpl.valid() ? H5Pget_layout(dcpl.get()) : H5D_LAYOUT_ERROR;
  if (layout == H5D_CHUNKED) {
    const int rank = H5Pget_chunk(dcpl.get(), 0, nullptr);
    std::vector<hsize_t> chunk(static_cast<std::size_t>(std::max(rank, 0)));
    hsize_t nchunks = 0;
    if (rank < 0 || H5Pget_chunk(dcpl.get(), rank, chunk.data()) < 0 ||
        H5Dget_num_chunks(dset, filespace, &nchunks) < 0)
      return 0;
    hsize_t elements = nchunks;
    for (const hsize_t c : chunk)
      if (__builtin_mul_overflow(elements, c, &elements)) return npoints;
    return std::min(elements, npoints);
  }
  if (layout == H5D_COMPACT || layout == H5D_CONTIGUOUS) {
    H5Id type(H5Dget_type(dset));
    const std::size_t size = type.valid() ? H5Tget_size(type.get()) : 0;
    return size == 0 ? 0 : std::min(static_cast<hsize_t>(H5Dget_storage_size(dset)) / size, npoints);
  }
  if (layout == H5D_VIRTUAL) return npoints;
  return 0;
}

// The first `count` values of a dataset in storage order, as doubles. Only those are read, so a declared
// extent far beyond what the scan needs (or what the file holds) never sizes an allocation.
std::vector<double> read_first_doubles(const std::string& filename, hid_t group, const std::string& groupname,
                                       const std::string& name, hsize_t count) {
  auto unreadable = [&] {
    error::fatalerror(reader, fmt::format("file {}: dataset '{}/{}' cannot be read as numbers", filename,
                                          groupname, name));
  };
  H5Id dset(H5Dopen2(group, name.c_str(), H5P_DEFAULT));
  H5Id filespace(dset.valid() ? H5Dget_space(dset.get()) : -1);
  if (!filespace.valid()) unreadable();
  if (count == 0) return {};

  const int rank = H5Sget_simple_extent_ndims(filespace.get());
  if (rank < 0) unreadable();
  if (const std::string fault = hdfsupport::hdf_numericdatasetfault(dset.get()); !fault.empty())
    error::fatalerror(reader, fmt::format("file {}: dataset '{}/{}' {}", filename, groupname, name, fault));
  // The declared extent is only the file's word; what it stores bounds the values it can give. They are
  // counted before anything is sized from the scan: the elements of the chunks written (compressed or
  // not), or the bytes of a compact or contiguous dataset over the size of one value.
  const hsize_t stored = stored_count(dset.get(), filespace.get());
  if (stored < count)
    error::fatalerror(reader, fmt::format("file {}: dataset '{}/{}' declares {} values but stores at most {}, "
                                          "fewer than the {} the scan needs",
                                          filename, groupname, name,
                                          H5Sget_simple_extent_npoints(filespace.get()), stored, count));
  std::vector<double> values(static_cast<std::size_t>(count));
  if (static_cast<hsize_t>(H5Sget_simple_extent_npoints(filespace.get())) > count) {
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(filespace.get(), dims.data(), nullptr);
    herr_t selected = -1;
    if (rank == 1) {
      const hsize_t start = 0;
      selected = H5Sselect_hyperslab(filespace.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr);
    } else {
      // The first `count` elements of a multi-dimensional extent, last dimension fastest.
      std::vector<hsize_t> coords(static_cast<std::size_t>(count) * dims.size());
      for (hsize_t i = 0; i < count; ++i) {
        hsize_t rest = i;
        for (std::size_t d = dims.size(); d-- > 0;) {
          coords[i * dims.size() + d] = rest % dims[d];
          rest /= dims[d];
        }
      }
      selected = H5Sselect_elements(filespace.get(), H5S_SELECT_SET, static_cast<std::size_t>(count), coords.data());
    }
    if (selected < 0) unreadable();
  }
  H5Id memspace(H5Screate_simple(1, &count, nullptr));
  if (!memspace.valid() ||
      H5Dread(dset.get(), H5T_NATIVE_DOUBLE, memspace.get(), filespace.get(), H5P_DEFAULT, values.data()) < 0)
    unreadable();
  return values;
}

// If the group holds the three Euler datasets (names in any case), reads the first `want` orientations
// (all of them when there are fewer).
std::optional<EulerList> euler_in_group(const std::string& filename, hid_t group, const std::string& groupname,
                                        std::vector<std::pair<H5Id, std::string>>* subgroups, hsize_t want) {
  std::string phi1, Phi, phi2;
  for (const auto& name : members(group)) {
    H5Id obj(H5Oopen(group, name.c_str(), H5P_DEFAULT));
    if (!obj.valid()) continue;
    const auto type = H5Iget_type(obj.get());
    if (type == H5I_DATASET) {
      const auto l = lower(name);
      if (l == "phi1" && phi1.empty()) phi1 = name;
      if (l == "phi" && Phi.empty()) Phi = name;
      if (l == "phi2" && phi2.empty()) phi2 = name;
    } else if (type == H5I_GROUP && subgroups != nullptr) {
      subgroups->emplace_back(std::move(obj), groupname.empty() ? name : groupname + "/" + name);
    }
  }
  if (phi1.empty() || Phi.empty() || phi2.empty()) return std::nullopt;

  const std::array<std::string, 3> names{phi1, Phi, phi2};
  std::array<hssize_t, 3> n{};
  for (int k = 0; k < 3; ++k) {
    n[k] = declared_count(group, names[k]);
    if (n[k] < 0)
      error::fatalerror(reader, fmt::format("file {}: dataset '{}/{}' cannot be read as numbers", filename,
                                            groupname, names[k]));
  }
  if (n[0] != n[1] || n[0] != n[2])
    error::fatalerror(reader, fmt::format("file {}: Euler angle datasets in group '/{}' differ in length ({}: {}, "
                                          "{}: {}, {}: {})",
                                          filename, groupname, phi1, n[0], Phi, n[1], phi2, n[2]));
  const hsize_t count = std::min(static_cast<hsize_t>(n[0]), want);
  std::array<std::vector<double>, 3> v;
  for (int k = 0; k < 3; ++k) v[k] = read_first_doubles(filename, group, groupname, names[k], count);

  EulerList eu(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < eu.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      if (!finite_angle(v[k][i]))
        error::fatalerror(reader, fmt::format("file {}: dataset '{}/{}' holds the Euler angle {} at index {} "
                                              "(0-based): angles must be finite single-precision numbers",
                                              filename, groupname, names[k], v[k][i], i));
      eu[i][k] = static_cast<float>(v[k][i]);
    }
  return eu;
}

// The file-wide identity of an object: hard links can make a group its own member or ancestor, so the
// search below keeps the groups it has met.
std::pair<unsigned long, haddr_t> object_key(hid_t obj) {
  H5O_info_t info{};
  if (H5Oget_info2(obj, &info, H5O_INFO_BASIC) < 0) return {0, HADDR_UNDEF};
  return {info.fileno, info.addr};
}

// Breadth-first search of the subtree below a group, members in name order; each group is searched once.
std::optional<EulerList> search_subtree(const std::string& filename, hid_t top, const std::string& topname,
                                        hsize_t want) {
  constexpr int max_depth = 32;
  std::set<std::pair<unsigned long, haddr_t>> visited;
  std::deque<std::tuple<H5Id, std::string, int>> queue;
  queue.emplace_back(H5Id(H5Oopen(top, ".", H5P_DEFAULT)), topname, 0);
  visited.insert(object_key(std::get<0>(queue.back()).get()));
  while (!queue.empty()) {
    auto [group, name, depth] = std::move(queue.front());
    queue.pop_front();
    std::vector<std::pair<H5Id, std::string>> subgroups;
    if (auto eu = euler_in_group(filename, group.get(), name, depth < max_depth ? &subgroups : nullptr, want))
      return eu;
    for (auto& [g, n] : subgroups)
      if (visited.insert(object_key(g.get())).second) queue.emplace_back(std::move(g), std::move(n), depth + 1);
  }
  return std::nullopt;
}

EulerList read_euler_hdf5(const std::string& filename, const std::array<std::string, 10>& hdf5paths, hsize_t want) {
  H5Quiet quiet;
  if (H5Fis_hdf5(filename.c_str()) <= 0)
    error::fatalerror(reader, fmt::format("file {}: not an HDF5 file, nor an .ang or .ctf orientation file",
                                          filename));
  H5Id file(H5Fopen(filename.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
  if (!file.valid()) error::fatalerror(reader, fmt::format("file {}: cannot be opened as an HDF5 file", filename));

  // The chain of groups that lead to the patterns dataset, as far as they exist in this file.
  const auto names = path_names(hdf5paths);
  std::vector<std::pair<H5Id, std::string>> chain;
  chain.emplace_back(H5Id(H5Gopen2(file.get(), "/", H5P_DEFAULT)), std::string());
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (!link_exists(chain.back().first.get(), names[i])) break;
    H5Id g(H5Gopen2(chain.back().first.get(), names[i].c_str(), H5P_DEFAULT));
    if (!g.valid()) break;
    chain.emplace_back(std::move(g), join_path(names, i + 1));
  }
  // Nearest ancestor first: the group beside the patterns, then its parents' subtrees.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (auto eu = search_subtree(filename, it->first.get(), it->second, want)) return std::move(*eu);

  error::fatalerror(reader, fmt::format("file {}: no group holds the Euler angle datasets phi1, PHI and phi2",
                                        filename));
}

std::vector<std::string_view> split_fields(std::string_view line, bool tabs_only) {
  std::vector<std::string_view> fields;
  const char* sep = tabs_only ? "\t" : " \t";
  std::size_t pos = 0;
  while (pos <= line.size()) {
    if (!tabs_only) {
      pos = line.find_first_not_of(sep, pos);
      if (pos == std::string_view::npos) break;
    }
    auto end = line.find_first_of(sep, pos);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

bool parse_double(std::string_view s, double& v) {
  const auto t = strings::trim_whitespace(s);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (!t.empty() && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, v);
  return ec == std::errc() && ptr == last && first != last;
}

// The lines of a text file as its reader expects them, whichever system wrote it: no byte-order mark, and CR LF
// or lone CR line ends taken as line ends.
std::istringstream open_text(const std::string& filename) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) error::fatalerror(reader, fmt::format("file {}: cannot be opened for reading", filename));
  std::ostringstream whole;
  whole << in.rdbuf();
  std::string text = whole.str();
  strings::normalize_text(text);
  return std::istringstream(std::move(text));
}

// EDAX/TSL .ang: '#' header lines, then one scan point per line: phi1 PHI phi2 (radians) x y ...
EulerList read_euler_ang(const std::string& filename) {
  auto in = open_text(filename);
  EulerList eu;
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    const auto t = strings::trim_whitespace(line);
    if (t.empty() || t[0] == '#') continue;
    const auto f = split_fields(t, false);
    std::array<double, 3> v{};
    if (f.size() < 3 || !parse_double(f[0], v[0]) || !parse_double(f[1], v[1]) || !parse_double(f[2], v[2]))
      error::fatalerror(reader, fmt::format("file {}, line {}: expected the Euler angles phi1 PHI phi2 in the "
                                            "first three columns",
                                            filename, lineno));
    for (int k = 0; k < 3; ++k)
      if (!finite_angle(v[k]))
        error::fatalerror(reader, fmt::format("file {}, line {}: Euler angle {} ({}) {}", filename, lineno, k + 1,
                                              f[k], angle_fault(v[k])));
    eu.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  }
  return eu;
}

// Oxford .ctf: header lines up to the column line "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3...",
// then one scan point per line; Euler1..3 in degrees.
EulerList read_euler_ctf(const std::string& filename) {
  auto in = open_text(filename);
  std::string line;
  int lineno = 0;
  std::array<std::size_t, 3> col{};
  bool header = false;
  while (!header && std::getline(in, line)) {
    ++lineno;
    if (line.rfind("Phase\t", 0) != 0) continue;
    // The fields are views into the trimmed line, which must outlive them.
    const std::string columns = strings::trim_whitespace(line);
    const auto f = split_fields(columns, true);
    std::array<bool, 3> found{};
    for (std::size_t i = 0; i < f.size(); ++i)
      for (int k = 0; k < 3; ++k)
        if (strings::trim_whitespace(f[i]) == fmt::format("Euler{}", k + 1) && !found[k]) {
          col[k] = i;
          found[k] = true;
        }
    header = found[0] && found[1] && found[2];
  }
  if (!header)
    error::fatalerror(reader, fmt::format("file {}: no column header line 'Phase, X, Y, Bands, Error, Euler1, "
                                          "Euler2, Euler3, ...' found",
                                          filename));
  constexpr double deg2rad = 3.141592653589793 / 180.0;
  EulerList eu;
  while (std::getline(in, line)) {
    ++lineno;
    // A blank line separates nothing; a line of tabs is a row whose fields are all empty.
    if (line.find('\t') == std::string::npos && strings::trim_whitespace(line).empty()) continue;
    // A row is split at its tabs as the column line is: an empty field is a field (two tabs in a row, or a row that
    // starts with one), so that every value stays under its column; the row is not trimmed first.
    const auto f = split_fields(line, true);
    std::array<double, 3> v{};
    for (int k = 0; k < 3; ++k) {
      const std::string where = fmt::format("file {}, line {}: column Euler{} (field {} of the tab-separated row)",
                                            filename, lineno, k + 1, col[k] + 1);
      if (col[k] >= f.size())
        error::fatalerror(reader, fmt::format("{} is missing: the row has {} tab-separated field{}", where, f.size(),
                                              f.size() == 1 ? "" : "s"));
      const std::string value = strings::trim_whitespace(f[col[k]]);
      if (value.empty()) error::fatalerror(reader, where + " is empty");
      if (!parse_double(value, v[k]))
        error::fatalerror(reader, fmt::format("{} holds '{}', not a number", where, value));
    }
    for (int k = 0; k < 3; ++k)
      if (!finite_angle(v[k] * deg2rad))
        error::fatalerror(reader, fmt::format("file {}, line {}: Euler{} ({}) {}", filename, lineno, k + 1,
                                              strings::trim_whitespace(f[col[k]]), angle_fault(v[k] * deg2rad)));
    eu.push_back({static_cast<float>(v[0] * deg2rad), static_cast<float>(v[1] * deg2rad),
                  static_cast<float>(v[2] * deg2rad)});
  }
  return eu;
}

}  // namespace

int64_t gethrebsddata(const ScanDataSource& scan, EBSDAngleType& angles) {
  angles.quaternions.clear();
  const int64_t numangles = int64_t{scan.scanwidth} * scan.scanheight;
  // A scan without points needs no orientation: nothing is read.
  if (numangles <= 0) return 0;

  std::string source = strings::filename(scan.orientationfile);
  const bool frompatterns = source.empty();
  EulerList eu;
  if (frompatterns) {
    source = strings::filename(scan.patternfile);
    if (strings::trim_whitespace(scan.patternfiletype) != "hdf5")
      error::fatalerror(reader, fmt::format("pattern file {} of type '{}' holds no orientations; name an "
                                            "orientationfile (.ang, .ctf or HDF5)",
                                            source, strings::trim_whitespace(scan.patternfiletype)));
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) {
    // Without an orientationfile the orientations come from the pattern file: name the file as the namelist does.
    const auto type = std::filesystem::status(source, ec).type();
    const std::string why = type == std::filesystem::file_type::not_found ? "not found"
                            : ec                                          ? ec.message()
                                                                          : "not a regular file";
    error::fatalerror(reader, fmt::format("{} {}: {}{}", frompatterns ? "pattern file" : "orientation file", source, why,
                                          frompatterns ? " (no orientationfile is named, so the scan's orientations "
                                                         "are read from the pattern file)"
                                                       : ""));
  }

  const auto ext = lower(std::filesystem::path(source).extension().string());
  if (ext == ".ang")
    eu = read_euler_ang(source);
  else if (ext == ".ctf")
    eu = read_euler_ctf(source);
  else
    eu = read_euler_hdf5(source, scan.hdf5paths, static_cast<hsize_t>(numangles));

  if (static_cast<int64_t>(eu.size()) < numangles)
    error::fatalerror(reader, fmt::format("file {}: {} orientations found, but the scan of {} x {} points needs {}",
                                          source, eu.size(), scan.scanwidth, scan.scanheight, numangles));

  angles.quaternions.resize(4 * eu.size());
  for (std::size_t i = 0; i < eu.size(); ++i) {
    const auto q = rotations::eu2qu(eu[i]);
    std::copy(q.begin(), q.end(), angles.quaternions.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  return static_cast<int64_t>(eu.size());
}

}  // namespace patternmod
