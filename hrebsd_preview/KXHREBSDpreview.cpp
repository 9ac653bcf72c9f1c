// KXHREBSDpreview: tries a grid of band-pass filter pairs and histogram-equalisation settings on one EBSD
// pattern, measures how well the cross-correlation recovers a known 20-pixel shift, and shows the result
// as two image mosaics, an optional image of the pattern and console tables.
#include "hrebsd_preview/phases/PreviewPhases.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "korvexlib/startup.hpp"

#include <array>
#include <new>
#include <string>

int main(int argc, char** argv)
{
    static constexpr std::array<int, 1> numlist{286};
    const local::ProgramInfo info{"KXHREBSDpreview.nml", "KXHREBSDpreview", "High angular resolution EBSD preview",
                                  numlist, local::NmlCheck::fatalerror};

    return local::run_program(argc, argv, info, [&](const std::string& nmlfile) {
        HREBSDPreviewNameListType enl;
        namelisthandlers::gethrebsdpreviewnamelist(nmlfile, enl);
        // The sweep's arrays grow with the grid and window sizes: running out of memory there is the
        // preview's own fatal error, not the general one of the program frame.
        try {
            kxhrebsdpreview::MasterSubroutine(enl, info.progname, nmlfile);
        } catch (const std::bad_alloc&) {
            error::fatalerror("MasterSubroutine:", "could not allocate the pattern, window, correlation or mosaic "
                                                   "arrays (out of memory)");
        }
    });
}
