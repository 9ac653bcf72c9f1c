// The HREBSD result file: group "HREBSDdata" with the run time, Euler angles, ROI shifts, strain and rotation
// tensors, pattern count, pattern centre, fit residuals, pixel size and reference position. The file is
// written under a temporary name beside the result file and put in its place only when it is complete and
// closed: a failing HDF5 call is reported and the writing goes on with the next item, but the incomplete file
// is then removed and an earlier result of that name stays as it was.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/timing.hpp"

namespace kxhrebsd {

namespace {

std::vector<float> rounded(const std::vector<double>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

}  // namespace

std::string WriteResultFile(const HREBSDNameListType& enl, const HREBSDWork& work, const HREBSDResults& results,
                            const std::vector<double>& eulerangles)
{
    using namespace hdfsupport;
    const float duration = timing::time_tock(work.timer);
    int status = 0;
    h5open_korvex(status);

    const std::string path = local::datafile(enl.outputfile);

    // The new file is written under a temporary name in the result file's folder (removed again on every way
    // out without the rename below, a stopping signal included); the folder took such a file at start-up.
    files::StagedFile staged(path);
    if (staged.path().empty()) {
        h5close_korvex(status);
        return staged.problem();
    }
    std::error_code ec;
    const bool earlier = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;

    int failures = 0;
    auto check = [&failures](int hdferr, std::string_view message) {
        if (hdferr != 0) {
            hdf_handleerror(hdferr, message);
            ++failures;
        }
    };

    HDFStack stack;
    check(hdf_createfile(staged.path(), stack), "HDF_createFile ");
    check(hdf_creategroup("HREBSDdata", stack), "HDF_createGroup HREBSDdata");

    const int64_t n = results.numangles;
    const std::vector<float> euler = rounded(eulerangles), shifts = rounded(results.shifts),
                             strain = rounded(results.strain), rotation = rounded(results.rotation),
                             minf = rounded(results.minf);
    const float pc[3] = {enl.pcx, enl.pcy, enl.pcl};

    check(hdf_writedatasetfloat("Duration", duration, stack), "HDF_writeDatasetFloat Duration");
    check(hdf_writedatasetfloatarray2d("EulerAngles", euler.data(), 3, n, stack),
          "HDF_writeDatasetArray2D euler angles data");
    check(hdf_writedatasetfloatarray3d("Shift", shifts.data(), 3, kHREBSDROICount, n, stack),
          "HDF_writeDatasetArray3D pattern shift data");
    check(hdf_writedatasetfloatarray3d("Strain", strain.data(), 3, 3, n, stack), "HDF_writeDatasetArray3D strain data");
    check(hdf_writedatasetfloatarray3d("Rotation", rotation.data(), 3, 3, n, stack),
          "HDF_writeDatasetArray3D rotation data");
    check(hdf_writedatasetinteger("numangles", results.numangles, stack), "HDF_writeDatasetInteger numangles");
    check(hdf_writedatasetfloatarray1d("PC", pc, 3, stack), "HDF_writeDatasetArray1D PC");
    check(hdf_writedatasetfloatarray1d("minf", minf.data(), n, stack), "HDF_writeDatasetArray1D minf");
    check(hdf_writedatasetfloat("PixelSize", enl.pixelsize, stack), "HDF_writeDatasetFloat PixelSize");
    check(hdf_writedatasetinteger("RefPosition_X", enl.refx, stack),
          "HDF_writeDatasetInteger Reference Pattern Position X");
    check(hdf_writedatasetinteger("RefPosition_Y", enl.refy, stack),
          "HDF_writeDatasetInteger Reference Pattern Position Y");

    // Closing the library closes the file, which is then complete on disk. A close that fails (the disk
    // full, say) is a failed write: the file is not complete.
    check(hdf_pop(stack), "HDF_pop HREBSDdata");
    h5close_korvex(status);
    check(status, "H5close_korvex (closing the result file)");

    // An incomplete file never takes the result file's place: it is removed, and an earlier result file of
    // that name is left as it was.
    if (failures > 0) {
        staged.discard();
        io::message(earlier ? "The incomplete result file was removed; the earlier file " + path + " is left as it was"
                            : "The incomplete result file " + path + " was removed");
        return fmt::format("is incomplete: {} of 15 HDF5 calls failed", failures);
    }
    if (!staged.commit())
        return fmt::format("is not in place: the complete new file {} and was removed", staged.problem());
    return {};
}

}  // namespace kxhrebsd
