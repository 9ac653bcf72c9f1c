// KXhh4: two-beam bright-field and dark-field images of dislocations and planar faults (the Head&Humble
// method), for a series of deviation parameters w.
#include <array>
#include <string>

#include "hh4/phases/HHComputeImages.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

int main(int argc, char** argv)
{
    const std::string progname = "KXhh4";
    const std::string progdesc = "Two-Beam Head&Humble dislocation simulation program";
    const std::array<int, 1> numlist = {262};

    // Flush-to-zero, banner, command line; any file name is read as a namelist.
    const std::string nmlfile = local::program_startup(argc, argv, "KXhh4.nml", progname, progdesc, numlist);

    namelisthandlers::HH4NameListType enl;
    namelisthandlers::getkxhh4namelist(nmlfile, enl);

    kxhh4::HHComputeImages(enl, progname, nmlfile);
    return 0;
}
