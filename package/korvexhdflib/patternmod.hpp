// Experimental EBSD pattern files and scan orientations: open a pattern file (h5ebsd-style HDF5 or raw
// little-endian float32), read single patterns by their 0-based number, and read the orientation of
// every scan point (HDF5 Euler datasets, EDAX/TSL .ang or Oxford .ctf) as quaternions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Opens a pattern file of the given type keyword ("hdf5" or "binary") and returns its handle in
// `handle`. npix is the number of pixels per pattern (a raw float32 file holds records of 4 x npix bytes).
// For "hdf5" the non-blank entries of hdf5paths name the groups and, last, the patterns dataset,
// shaped (patterns, rows, columns) slowest first, of any integer or float type; "binary" ignores them.
// The file name is used as it stands (trimmed): a relative name is relative to the current directory.
// Several files may be open at once; each has its own handle.
[[nodiscard]] int openexppatternfile(const std::string& patternfile, int32_t npix, const std::string& filetype,
                                     int& handle, const std::array<std::string, 10>& hdf5paths);

// Fills pattern[0 .. npix-1] with pattern number offset[2] (0-based), row after row, top row first.
// dims = (columns, rows, 1) of one pattern; filetype is the keyword the file was opened with. Returns 0 on
// success, a PatternStatus otherwise (a shape that differs from the file's, a pattern number outside the
// file, a handle that names no open file of that type); on failure the pattern is left untouched and must
// not be used. Values of any stored type arrive as single precision, the precision of the analysis.
[[nodiscard]] int getsingleexppattern(int32_t npix, const std::array<int64_t, 3>& dims,
                                      const std::array<int64_t, 3>& offset, int handle, const std::string& filetype,
                                      float* pattern);

// The number of patterns the file behind the handle holds (the extent of an HDF5 dataset, the whole records
// of a raw file); -1 for a handle that names no open file.
int64_t exppatterncount(int handle);

// Closes the file behind the handle; an unknown handle is ignored.
void closeexppatternfile(int handle);

// Prints the text of a non-zero status to standard error.
void patternmod_errormessage(int status);

// The text of a status: the detailed message of the last failure with this status in this thread,
// else a general description of the status.
std::string patternmod_errortext(int status);

// Orientations of the scan points: quaternions (q0, q1, q2, q3), scalar first, one per column
// (4 x n values, first index fastest), in pattern-number order. Single precision on purpose: the Euler
// angles the analysis uses are the ones rounded through these quaternions.
struct EBSDAngleType {
  std::vector<float> quaternions;
};

// Where the scan's orientations are found, and the scan they belong to.
struct ScanDataSource {
  std::string orientationfile;               // .ang, .ctf or HDF5; blank: the pattern file
  std::string patternfile;                   // the pattern file, for its Euler datasets
  std::string patternfiletype;               // "hdf5" or "binary" (a raw file holds no orientations)
  std::array<std::string, 10> hdf5paths{};   // groups and patterns dataset in the pattern file
  int32_t scanwidth = 0, scanheight = 0;     // scan points per row, rows
};

// Reads the orientation of every scan point and stores it in angles.quaternions. Source: the
// orientationfile, or the pattern file when that is blank. HDF5: datasets phi1, PHI and phi2 (any case,
// radians) beside the patterns dataset named by hdf5paths, else in the first group holding all three found
// by a breadth-first search (members in name order) of the subtree of each ancestor of the patterns
// dataset, nearest ancestor first. Text files by their extension: .ang (radians, columns phi1 PHI phi2 ...)
// and .ctf (degrees, columns Euler1..3 after the "Phase\tX\tY..." header line). Returns the number of
// orientations read (at least scanwidth x scanheight; none for a scan without points). Fewer
// orientations than the scan has points, or a missing file, group or dataset, end the run with exit
// status 1.
int64_t gethrebsddata(const ScanDataSource& source, EBSDAngleType& angles);

}  // namespace patternmod
