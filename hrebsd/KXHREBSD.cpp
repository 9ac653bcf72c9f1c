// KXHREBSD: high angular resolution EBSD. Measures, for every pattern of a scan, the lattice strain and
// rotation relative to a reference pattern, and writes them with the ROI shifts to an HDF5 result file.
#include <array>
#include <string>

#include "hrebsd/phases/MasterSubroutine.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

int main(int argc, char** argv)
{
    const std::string progname = "KXHREBSD";
    const std::string progdesc = "High angular resolution EBSD";
    const std::array<int, 1> numlist = {287};

    // Flush-to-zero, banner, command line.
    const std::string nmlfile = local::program_startup(argc, argv, "KXHREBSD.nml", progname, progdesc, numlist);
    if (nmlfile.find(".nml") == std::string::npos) error::fatalerror(progname, "JSON input not yet implemented");

    HREBSDNameListType enl;
    namelisthandlers::gethrebsdnamelist(nmlfile, enl);
    CheckHREBSDNameList(enl);

    int32_t numangles = 0;
    const std::vector<double> eulerangles = ReadScanEulerAngles(enl, numangles);

    MasterSubroutine(enl, numangles, eulerangles, progname, nmlfile);
    return 0;
}
