// KXHREBSDpreview: tries a grid of band-pass filter pairs and histogram-equalisation settings on one EBSD
// pattern, measures how well the cross-correlation recovers a known 20-pixel shift, and shows the result
// as two image mosaics, an optional image of the pattern and console tables.
#include "PreviewPhases.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

#include <array>
#include <new>
#include <string>

int main(int argc, char** argv)
{
    const std::string nmldefault = "KXHREBSDpreview.nml";
    const std::string progname = "KXHREBSDpreview";
    const std::string progdesc = "High angular resolution EBSD preview";
    const std::array<int, 1> numlist{286};

    // Flush-to-zero, banner, command line.
    const std::string nmlfile = local::program_startup(argc, argv, nmldefault, progname, progdesc, numlist);

    // Only namelist files are read; anything else is taken for a JSON file.
    if (nmlfile.find(".nml") == std::string::npos) error::fatalerror(progname, "JSON input not yet implemented");

    try {
        HREBSDPreviewNameListType enl;
        namelisthandlers::gethrebsdpreviewnamelist(nmlfile, enl);
        MasterSubroutine(enl, progname, nmlfile);
    } catch (const std::bad_alloc&) {
        error::fatalerror("MasterSubroutine:", "could not allocate the pattern, window, correlation or mosaic "
                                               "arrays (out of memory)");
    }
    return 0;
}
