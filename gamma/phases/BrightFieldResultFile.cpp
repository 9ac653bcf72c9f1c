// The bright-field result file: an existing file of the same name is replaced by one holding only the group
// "Bright Field" with the dataset "BFImage", the amplitudes (nx, ny, 25), first index fastest; the replacement
// happens only when the new file is complete.
#include "gamma/phases/BrightFieldResultFile.hpp"

#include "gamma/phases/BrightFieldDevice.hpp"
#include "gamma/phases/ResultFileTarget.hpp"
#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/startup.hpp"

namespace kxgamma {

void WriteBrightFieldFile(const std::string& outputfile, const std::vector<float>& stack, int32_t nx, int32_t ny)
{
    // The new file is written under a temporary name beside the target and replaces an earlier result of that
    // name only once it is complete: a failed run leaves the earlier file as it was.
    files::StagedFile result(local::datafile(outputfile));
    const std::string& path = StagedResultPath("gammaGPU:", result);

    // The HDF5 library is open since the microstructure was read; open it again in case it is not.
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack5;
    FirstFailure keep;
    keep(hdfsupport::hdf_createfile(path, stack5));
    keep(hdfsupport::hdf_creategroup("Bright Field", stack5));
    keep(hdfsupport::hdf_writedatasetfloatarray3d("BFImage", stack.data(), nx, ny, kBrightFieldPlanes, stack5));
    keep(hdfsupport::hdf_pop(stack5));
    // Closing the library session closes the file with it, complete on disk; a close that fails (a full disk)
    // is a failed write.
    hdfsupport::h5close_korvex(status);
    keep(status);

    // A result file that was not written completely must not end the run as a success, nor stay behind.
    if (keep.status != 0) RefuseIncompleteFile("gammaGPU:", result, keep);
    CommitResultFile("gammaGPU:", result);
}

}  // namespace kxgamma
