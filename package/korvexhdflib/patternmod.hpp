// Experimental EBSD pattern files and scan orientations: open a pattern file (h5ebsd-style HDF5 or raw
// little-endian float32), read single patterns by their 0-based number, and read the orientation of
// every scan point (HDF5 Euler datasets, EDAX/TSL .ang or Oxford .ctf) as quaternions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvexlib/namelisthandlers.hpp"

namespace patternmod {

// Status values of the pattern-file operations; 0 is success. The detailed text of the most recent
// failure in this thread (naming the file and what is wrong) is returned by patternmod_errortext.
enum PatternStatus : int {
  PATTERN_OK = 0,
  PATTERN_UNKNOWN_FILETYPE = 1,
  PATTERN_FILE_NOT_FOUND = 2,
  PATTERN_FILE_UNREADABLE = 3,
  PATTERN_PATH_NOT_FOUND = 4,
  PATTERN_WRONG_SIZE = 5,
  PATTERN_OUT_OF_RANGE = 6,
  PATTERN_READ_FAILED = 7,
  PATTERN_BAD_HANDLE = 8,
};

// Opens a pattern file of the given type ("hdf5" or "binary") and returns its handle in `handle`.
// npix is the number of pixels per pattern; recl the record length in bytes (4 x npix).
// For "hdf5" the non-blank entries of hdf5paths name the groups and, last, the patterns dataset,
// shaped (patterns, rows, columns) slowest first, of any integer or float type.
// The file name is used as it stands (trimmed): a relative name is relative to the current directory.
// Several files may be open at once; each has its own handle.
[[nodiscard]] int openexppatternfile(const std::string& patternfile, int32_t scanwidth, int32_t npix,
                                     const std::string& filetype, int32_t recl, int& handle,
                                     const std::array<std::string, 10>& hdf5paths);

// Fills pattern[0 .. npix1-1] with pattern number offset[2] (0-based), row after row, top row first.
// dims = (columns, rows, 1) of one pattern. Returns 0 on success, a PatternStatus otherwise (a shape
// that differs from the file's, a pattern number outside the file); on failure the pattern is left
// untouched and must not be used.
[[nodiscard]] int getsingleexppattern(int32_t row, int32_t scanwidth, int32_t npix1, int32_t npix2,
                                      const std::array<int64_t, 3>& dims, const std::array<int64_t, 3>& offset,
                                      int handle, const std::string& filetype,
                                      const std::array<std::string, 10>& hdf5paths, float* pattern);

// Closes the file behind the handle; an unknown handle is ignored.
void closeexppatternfile(const std::string& filetype, int handle);

// Prints the text of a non-zero status to standard error.
void patternmod_errormessage(int status);

// The text of a status: the detailed message of the last failure with this status in this thread,
// else a general description of the status.
std::string patternmod_errortext(int status);

// Orientations of the scan points: quaternions (q0, q1, q2, q3), scalar first, one per column
// (4 x n values, first index fastest), in pattern-number order.
struct EBSDAngleType {
  std::vector<float> quaternions;
};

// Work record of the scan-data reader; it keeps nothing between calls.
struct HREBSDScanDataType {};

// Reads the orientation of every scan point and stores it in angles.quaternions. Source: the
// namelist's orientationfile, or the pattern file when that is blank. HDF5: datasets phi1, PHI and
// phi2 (any case, radians) beside the patterns dataset named by hdf5paths, else in the first group
// holding all three found by a breadth-first search (members in name order) of the subtree of each
// ancestor of the patterns dataset, nearest ancestor first. Text files by their extension: .ang
// (radians, columns phi1 PHI phi2 ...) and .ctf (degrees, columns Euler1..3 after the "Phase\tX\tY..."
// header line). numangles (scanwidth x scanheight) is left unchanged; i1 receives the number of
// orientations read and i2 is set to 0; option and flag are accepted and not used. Fewer
// orientations than numangles, or a missing file, group or dataset, end the run with exit status 1.
// Returns 0.
int gethrebsddata(const namelisthandlers::HREBSDNameListType& nml, HREBSDScanDataType& work,
                  EBSDAngleType& angles, int32_t& numangles, std::string_view option, int& i1,
                  const std::array<std::string, 10>& hdf5paths, int& i2, bool flag);

}  // namespace patternmod
