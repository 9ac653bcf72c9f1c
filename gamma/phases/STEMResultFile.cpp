// The STEM-DCI result file: header, crystal data, namelist, and after the scan the beam amplitudes.
#include "gamma/phases/STEMResultFile.hpp"

#include "korvexhdflib/crystalfiles.hpp"
#include "korvexhdflib/namelisthdfwriters.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>

namespace kxgamma {

namespace {

std::string trimmed(std::string_view s)
{
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

}  // namespace

std::string STEMResultFilePath(const namelisthandlers::GammaSTEMNameListType& enl)
{
    return local::korvex_tonativepath(trimmed(local::korvex_getkxdatapathname()) + trimmed(enl.outputfile));
}

void STEMResultFileCreate(hdfsupport::HDFStack& stack, const std::string& path,
                          const namelisthandlers::GammaSTEMNameListType& enl, std::string_view progname,
                          std::string_view nmlfile, std::string_view date, std::string_view starttime,
                          const crystal::UNITCELL& gammacell)
{
    using namespace hdfsupport;
    const std::string file = trimmed(path);
    if (std::filesystem::exists(file)) {
        io::message(" --> deleting old data file with the same name");
        std::filesystem::remove(file);
    }
    // HDF5 statuses are kept, not tested: a failed write leaves the rest of the file to be written.
    [[maybe_unused]] int hdferr = hdf_createfile(path, stack);
    hdferr = hdf_writekxheader(stack, date, starttime, "", progname, "STEMDCI");
    hdferr = savedatahdf(gammacell, stack);
    hdferr = hdf_creategroup("NMLfiles", stack);
    hdferr = hdf_writedatasettextfile("STEMDCINML", nmlfile, stack);
    hdferr = hdf_pop(stack);
    hdferr = hdf_creategroup("NMLparameters", stack);
    hdferr = namelisthdfwriters::hdfwritegammastemdcinamelist(stack, enl);
    hdferr = hdf_pop(stack);
}

void STEMResultFileFinish(hdfsupport::HDFStack& stack, const std::string& path, std::string& date,
                          const STEMResults& r)
{
    using namespace hdfsupport;
    io::message("Finished executing kernel. Writing data to:" + trimmed(path));
    std::string stoptime;
    local::timestamp(stoptime, date);
    const std::string stop = fmt::format("{:<11}, {:<15}", date, stoptime);

    [[maybe_unused]] int hdferr = hdf_opengroup("KXheader", stack);
    hdferr = hdf_opengroup("STEMDCI", stack);
    hdferr = hdf_writedatasetstringarray("StopTime", {stop}, 1, stack, true);
    hdferr = hdf_pop(stack);
    hdferr = hdf_pop(stack);

    hdferr = hdf_creategroup("KXData", stack);
    hdferr = hdf_creategroup("STEMDCI", stack);
    hdferr = hdf_writedatasetfloat("wavelength", r.wavelength, stack);
    hdferr = hdf_writedatasetfloat("pixelsize", 1.0f, stack);
    hdferr = hdf_writedatasetinteger("numreflections", r.n, stack);
    hdferr = hdf_writedatasetinteger("numk", r.numk, stack);
    hdferr = hdf_writedatasetintegerarray2d("hkl", r.hkl.data(), 3, r.n, stack);
    hdferr = hdf_writedatasetfloatarray2d("klist", r.klist.data(), 3, r.numk, stack);
    hdferr = hdf_writedatasetfloatarray4d("Intensities", r.Intensities.data(), r.nx, r.ny, r.numk, r.n, stack);
    hdferr = hdf_pop(stack);
    int status = 0;
    h5close_korvex(status);
}

}  // namespace kxgamma
