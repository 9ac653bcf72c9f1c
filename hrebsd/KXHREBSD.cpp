// KXHREBSD: high angular resolution EBSD. Measures, for every pattern of a scan, the lattice strain and
// rotation relative to a reference pattern, and writes them with the ROI shifts to an HDF5 result file.
#include <array>
#include <string>
#include <vector>

#include "hrebsd/phases/MasterSubroutine.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

int main(int argc, char** argv)
{
    static constexpr std::array<int, 1> numlist = {287};
    const local::ProgramInfo info{"KXHREBSD.nml", "KXHREBSD", "High angular resolution EBSD", numlist,
                                  local::NmlCheck::fatalerror};

    return local::run_program(argc, argv, info, [&](const std::string& nmlfile) {
        HREBSDNameListType enl;
        namelisthandlers::gethrebsdnamelist(nmlfile, enl);
        kxhrebsd::CheckHREBSDNameList(enl, nmlfile);

        int32_t numangles = 0;
        const std::vector<double> eulerangles = kxhrebsd::ReadScanEulerAngles(enl, numangles);

        kxhrebsd::MasterSubroutine(enl, numangles, eulerangles, info.progname, nmlfile);
    });
}
