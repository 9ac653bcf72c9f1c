// The bright-field result file: group "Bright Field" with the amplitude stack "BFImage" (nx, ny, 25).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxgamma {

// Writes the amplitude stack to the file `outputfile` (relative to the data folder) and closes the HDF5 library.
// The file is written under a temporary name in the same folder and renamed over an existing file of that name
// (a symbolic link to a file is replaced, not its target) only when complete and closed. A file that cannot be
// written or put in place ends the run with a message naming it and the cause; an earlier file of that name then
// stays as it was and no temporary is left.
void WriteBrightFieldFile(const std::string& outputfile, const std::vector<float>& stack, int32_t nx, int32_t ny);

}  // namespace kxgamma
