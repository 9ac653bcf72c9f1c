// The STEM-DCI result file: header, crystal data, namelist, and after the scan the beam amplitudes.
#include "gamma/phases/STEMResultFile.hpp"

#include "gamma/phases/ResultFileTarget.hpp"

#include "korvexhdflib/crystalfiles.hpp"
#include "korvexhdflib/namelisthdfwriters.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

#include <fmt/format.h>

#include <string>

namespace kxgamma {

std::string STEMResultFilePath(const namelisthandlers::GammaSTEMNameListType& enl)
{
    return local::datafile(enl.outputfile);
}

void STEMResultFileCreate(hdfsupport::HDFStack& stack, files::StagedFile& result,
                          const namelisthandlers::GammaSTEMNameListType& enl, std::string_view progname,
                          std::string_view nmlfile, std::string_view date, std::string_view starttime,
                          const crystal::UNITCELL& gammacell)
{
    using namespace hdfsupport;
    // Only an old result file is replaced: a directory or anything else of that name ends the run. The old
    // file itself stays until the complete new one takes its place.
    if (ResultFileToReplace(strings::trim(result.target()), "gamma_STEMDCI:"))
        io::message(" --> deleting old data file with the same name");
    const std::string& path = StagedResultPath("gamma_STEMDCI:", result);
    // Every write is attempted; a file that cannot be written ends the run here, before the long scan.
    FirstFailure failed;
    failed(hdf_createfile(path, stack));
    failed(hdf_writekxheader(stack, date, starttime, "", progname, "STEMDCI"));
    failed(savedatahdf(gammacell, stack));
    failed(hdf_creategroup("NMLfiles", stack));
    failed(hdf_writedatasettextfile("STEMDCINML", nmlfile, stack));
    failed(hdf_pop(stack));
    failed(hdf_creategroup("NMLparameters", stack));
    failed(namelisthdfwriters::hdfwritegammastemdcinamelist(stack, enl));
    failed(hdf_pop(stack));
    if (failed.status != 0) {
        int status = 0;
        h5close_korvex(status);
        RefuseIncompleteFile("gamma_STEMDCI:", result, failed);
    }
}

void STEMResultFileFinish(hdfsupport::HDFStack& stack, files::StagedFile& result, std::string& date,
                          const STEMResults& r)
{
    using namespace hdfsupport;
    io::message("Finished executing kernel. Writing data to:" + strings::trim(result.target()));
    std::string stoptime;
    local::timestamp(stoptime, date);
    const std::string stop = fmt::format("{:<11}, {:<15}", date, stoptime);

    FirstFailure failed;
    failed(hdf_opengroup("KXheader", stack));
    failed(hdf_opengroup("STEMDCI", stack));
    failed(hdf_writedatasetstringarray("StopTime", {stop}, 1, stack, true));
    failed(hdf_pop(stack));
    failed(hdf_pop(stack));

    failed(hdf_creategroup("KXData", stack));
    failed(hdf_creategroup("STEMDCI", stack));
    failed(hdf_writedatasetfloat("wavelength", r.wavelength, stack));
    failed(hdf_writedatasetfloat("pixelsize", 1.0f, stack));
    failed(hdf_writedatasetinteger("numreflections", r.n, stack));
    failed(hdf_writedatasetinteger("numk", r.numk, stack));
    failed(hdf_writedatasetintegerarray2d("hkl", r.hkl.data(), 3, r.n, stack));
    failed(hdf_writedatasetfloatarray2d("klist", r.klist.data(), 3, r.numk, stack));
    failed(hdf_writedatasetfloatarray4d("Intensities", r.Intensities.data(), r.nx, r.ny, r.numk, r.n, stack));
    failed(hdf_pop(stack));
    // The library's close closes the file with it, complete on disk; a close that fails (a full disk) is a
    // failed write. Only the complete, closed file takes the place of an earlier one.
    int status = 0;
    h5close_korvex(status);
    failed(status);
    if (failed.status != 0) RefuseIncompleteFile("gamma_STEMDCI:", result, failed);
    CommitResultFile("gamma_STEMDCI:", result);
}

}  // namespace kxgamma
