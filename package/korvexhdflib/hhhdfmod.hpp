// The result file of the two-beam image program: header, namelist, bright-field and dark-field image stacks
// and the image legends in one HDF5 file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvexlib/namelisthandlers.hpp"

namespace hhhdfmod {

// The result file's full name: the record's outputfile under the data folder.
std::string hh4resultfile(const namelisthandlers::HH4NameListType& enl);

// Writes the result file hh4resultfile(enl) (an existing file of that name is replaced). Layout, HDF5 dims
// slowest first:
//   /KXheader/KXhh4/          Date, StartTime, StopTime, ProgramName (one-string datasets)
//   /NMLfiles/KXhh4NML        the namelist file's lines (string array)
//   /NMLparameters/HH4NameList/<field>   every field of the record under its own name (integers, integer
//                             triples, reals, the 6 x 6 elasticconstants as dims (6, 6), strings trimmed)
//   /KXData/BF, /KXData/DF    float32, extents (ncols, nrows, wcount) first index fastest, dims
//                             (wcount, nrows, ncols)
//   /KXData/Legends/legend_NNN  the lines of each legend file (string array), NNN = 001, 002, ...
// The library must be open. The file is written under a temporary name in its folder and renamed over the
// target only when complete and closed. A failed write is reported with the HDF5 layer's message; the
// temporary is then removed, an earlier file of the target's name is left as it was, and the run ends through
// error::fatalerror, so the legend files are kept.
void writehh4_hdffile(const namelisthandlers::HH4NameListType& enl, const std::vector<float>& BF,
                      const std::vector<float>& DF, std::int32_t ncols, std::int32_t nrows, std::int32_t wcount,
                      std::string_view date, std::string_view starttime, std::string_view stoptime,
                      const std::vector<std::string>& legendfiles, std::string_view progname,
                      std::string_view nmlfile);

}  // namespace hhhdfmod
