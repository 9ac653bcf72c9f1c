// The STEM-DCI result file: created before the probe scan (under a temporary name) with the header, the gamma
// crystal data and the namelist (text and values); completed after the scan with the stop time and the beam
// amplitudes, and then put in place.
#pragma once

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/crystal.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/namelisthandlers.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kxgamma {

// The result file's full path: the data folder followed by the namelist's outputfile, host separators.
std::string STEMResultFilePath(const namelisthandlers::GammaSTEMNameListType& enl);

// Prints " --> deleting old data file with the same name" when a file of the result's name (`result`'s target)
// exists (a directory or anything else where the result cannot be written ends the run, named), creates the
// result under its temporary name and writes "KXheader" (with a blank stop time), the crystal data of the gamma
// cell, "NMLfiles"/"STEMDCINML" (the namelist file's lines) and "NMLparameters" (the record's values). The file
// stays open on top of the stack; an earlier file of the result's name stays as it was until the complete file
// replaces it (STEMResultFileFinish). A file that cannot be written ends the run (gamma_STEMDCI: fatal error
// naming the file), before the scan, with no temporary left.
void STEMResultFileCreate(hdfsupport::HDFStack& stack, files::StagedFile& result,
                          const namelisthandlers::GammaSTEMNameListType& enl, std::string_view progname,
                          std::string_view nmlfile, std::string_view date, std::string_view starttime,
                          const crystal::UNITCELL& gammacell);

// What the scan produced, for the "KXData"/"STEMDCI" group.
struct STEMResults {
    float wavelength = 0.0f;                   // the gamma cell's wavelength, nm
    int32_t n = 0;                             // number of reflections
    std::span<const int32_t> hkl;              // 3 x n Miller indices of the sorted list
    int32_t numk = 0;                          // number of beam directions
    std::span<const float> klist;              // 3 x (at least numk) wave vectors of the directions
    int32_t nx = 0, ny = 0;                    // probe positions
    std::span<const float> Intensities;        // nx x ny x numk x n amplitudes
};

// After the scan: prints where the data go, replaces the header's stop time (the date becomes the date of
// the end), writes "KXData"/"STEMDCI", closes the file together with the HDF5 library and only then puts the
// complete file in place of an earlier one. A write that fails removes the temporary, leaves an earlier file
// of the result's name as it was and ends the run with a fatal error naming the file and the cause.
void STEMResultFileFinish(hdfsupport::HDFStack& stack, files::StagedFile& result, std::string& date,
                          const STEMResults& results);

}  // namespace kxgamma
