// Namelist values of a program run as datasets of its HDF5 result file.
#include "korvexhdflib/namelisthdfwriters.hpp"

#include "korvexlib/strings.hpp"

#include <string>
#include <string_view>

namespace namelisthdfwriters {

int hdfwritegammastemdcinamelist(hdfsupport::HDFStack& stack, const namelisthandlers::GammaSTEMNameListType& enl)
{
    using namespace hdfsupport;
    int status = 0;
    // Only the earliest failure is kept: if one write returns -1 and a later one -2, the function
    // returns -1.
    auto keep = [&status](int s) {
        if (status == 0 && s != 0) status = s;
    };
    keep(hdf_writedatasetfloat("voltage", enl.voltage, stack));
    keep(hdf_writedatasetfloat("mindspacing", enl.mindspacing, stack));
    // The first 3 values of eulerangles become a 1-D dataset with dims (3).
    keep(hdf_writedatasetfloatarray1d("eulerangles", enl.eulerangles.data(), 3, stack));
    keep(hdf_writedatasetfloat("convergence", enl.convergence, stack));
    keep(hdf_writedatasetinteger("platformnumber", enl.platformnumber, stack));
    keep(hdf_writedatasetinteger("devicenumber", enl.devicenumber, stack));
    // Each string is passed as a one-element vector with count 1, so the dataset holds one
    // variable-length string. Overwrite is left off, so a dataset of that name already in the
    // group makes this write fail instead of being replaced.
    keep(hdf_writedatasetstringarray("gammacrystalfile", {strings::trim(enl.gammacrystalfile)}, 1, stack));
    keep(hdf_writedatasetstringarray("gammaprimecrystalfile", {strings::trim(enl.gammaprimecrystalfile)}, 1, stack));
    keep(hdf_writedatasetstringarray("microstructurefile", {strings::trim(enl.microstructurefile)}, 1, stack));
    keep(hdf_writedatasetstringarray("outputfile", {strings::trim(enl.outputfile)}, 1, stack));
    return status;
}

}  // namespace namelisthdfwriters
