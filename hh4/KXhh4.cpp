// KXhh4: two-beam bright-field and dark-field images of dislocations and planar faults (the Head&Humble
// method), for a series of deviation parameters w.
#include <array>
#include <string>

#include "hh4/phases/HHComputeImages.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

int main(int argc, char** argv)
{
    static constexpr std::array<int, 1> numlist = {262};
    // Any file name is read as a namelist: no ".nml" test.
    const local::ProgramInfo info{"KXhh4.nml", "KXhh4", "Two-Beam Head&Humble dislocation simulation program",
                                  numlist, local::NmlCheck::none};

    return local::run_program(argc, argv, info, [&](const std::string& nmlfile) {
        namelisthandlers::HH4NameListType enl;
        namelisthandlers::getkxhh4namelist(nmlfile, enl);
        kxhh4::HHComputeImages(enl, info.progname, nmlfile);
    });
}
