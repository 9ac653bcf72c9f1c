// The bright-field result file: group "Bright Field" with the amplitude stack "BFImage" (nx, ny, 25).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxgamma {

// Writes the amplitude stack to the file `outputfile` (relative to the data folder), replacing an existing file of
// that name (a symbolic link to a file is removed, not its target), and closes the HDF5 library. A file that cannot
// be replaced or written, or a directory or anything else but a file of that name, ends the run with a message
// naming it.
void WriteBrightFieldFile(const std::string& outputfile, const std::vector<float>& stack, int32_t nx, int32_t ny);

}  // namespace kxgamma
