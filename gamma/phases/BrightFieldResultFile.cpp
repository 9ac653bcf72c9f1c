// The bright-field result file: an existing file of the same name is replaced by one holding only the group
// "Bright Field" with the dataset "BFImage", the amplitudes (nx, ny, 25), first index fastest.
#include "gamma/phases/BrightFieldResultFile.hpp"

#include <fmt/core.h>

#include "gamma/phases/BrightFieldDevice.hpp"
#include "gamma/phases/ResultFileTarget.hpp"
#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/startup.hpp"

namespace kxgamma {

void WriteBrightFieldFile(const std::string& outputfile, const std::vector<float>& stack, int32_t nx, int32_t ny)
{
    const std::string path = local::datafile(outputfile);

    // Replace, never add to, an existing file; a directory or anything else of that name ends the run.
    RemoveOldResultFile(path, "gammaGPU:");

    // The HDF5 library is open since the microstructure was read; open it again in case it is not.
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack5;
    FirstFailure keep;
    const int created = hdfsupport::hdf_createfile(path, stack5);
    keep(created);
    keep(hdfsupport::hdf_creategroup("Bright Field", stack5));
    keep(hdfsupport::hdf_writedatasetfloatarray3d("BFImage", stack.data(), nx, ny, kBrightFieldPlanes, stack5));
    keep(hdfsupport::hdf_pop(stack5));
    // Closing the library session closes the file with it, complete on disk; a close that fails (a full disk)
    // is a failed write.
    hdfsupport::h5close_korvex(status);
    keep(status);

    // A result file that was not written completely must not end the run as a success, nor stay behind.
    if (keep.status != 0) RefuseIncompleteFile("gammaGPU:", path, created == 0, keep);
}

}  // namespace kxgamma
