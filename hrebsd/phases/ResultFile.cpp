// The HREBSD result file: group "HREBSDdata" with the run time, Euler angles, ROI shifts, strain and rotation
// tensors, pattern count, pattern centre, fit residuals, pixel size and reference position. A failing HDF5
// call is reported and the writing goes on with the next item; a file that could not be written completely
// is removed.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "korvexhdflib/hdfsupport.hpp"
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

int WriteResultFile(const HREBSDNameListType& enl, const HREBSDWork& work, const HREBSDResults& results,
                    const std::vector<double>& eulerangles)
{
    using namespace hdfsupport;
    const float duration = timing::time_tock(work.timer);
    int status = 0;
    h5open_korvex(status);

    const std::string path = local::datafile(enl.outputfile);

    int failures = 0;
    auto check = [&failures](int hdferr, std::string_view message) {
        if (hdferr != 0) {
            hdf_handleerror(hdferr, message);
            ++failures;
        }
    };

    // Whether a file of that name is there before this run creates its own: one it was not, a failed creation
    // included, is this run's to remove.
    std::error_code ec;
    const bool existed = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    HDFStack stack;
    const int created = hdf_createfile(path, stack);
    check(created, "HDF_createFile ");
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

    // An incomplete result file is not left behind to be taken for a result: only a file this run created
    // (also one whose creation failed half-way, an empty file), and only a regular file.
    if (failures > 0 && hdf_removeincompletefile(path, !existed))
        io::message("The incomplete result file " + path + " was removed");
    return failures;
}

}  // namespace kxhrebsd
