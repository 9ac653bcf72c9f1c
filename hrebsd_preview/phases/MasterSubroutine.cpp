// The preview run: the settings are checked, the pattern is read and normalised, the windows cut, the
// filter pairs swept, and the mosaics, the tables and the optional pattern image written.
#include "hrebsd_preview/phases/PreviewPhases.hpp"

#include <fmt/format.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

namespace kxhrebsdpreview {

void MasterSubroutine(const HREBSDPreviewNameListType& enl, std::string_view /*progname*/,
                      std::string_view nmlfile)
{
    // Settings the sweep cannot run on are refused before any work.
    CheckPreviewSettings(enl, nmlfile);

    // 1. The HDF5 library, for the pattern-file operations.
    int hdferr = 0;
    hdfsupport::h5open_korvex(hdferr);

    // 2. The selected pattern; the pattern file is closed again.
    PreviewPattern p = ReadSelectedPattern(enl);

    // 3. Zero mean and unit standard deviation; centre window and window displaced by 20 pixels.
    NormaliseAndCutWindows(p, enl.patternfile);

    // 4. The image of the selected pattern, when one is asked for.
    // Image files that could not be written are counted: the run goes on, but must not end as a success.
    int unwritten = WriteSelectedPatternImage(enl, p) ? 0 : 1;

    // 5. Parameter lists, refinement grids, the two mosaics and the preview mosaic's path.
    const PreviewLists lists = BuildParameterLists(enl);
    // Without filter pairs (gridsize 0) there is nothing to sweep and no mosaic to write.
    if (enl.gridsize == 0) {
        io::message(strings::filename(enl.patternimagefile) == "undefined"
                        ? " gridsize = 0: no filter pairs to try, so no mosaic is written (and no pattern image was "
                          "asked for)"
                        : " gridsize = 0: no filter pairs to try, so no mosaic is written; the pattern image is the "
                          "only image of the run");
        PrintParameterTables(lists);
        hdfsupport::h5close_korvex(hdferr);
        if (unwritten > 0) error::stop(fmt::format("{} image file(s) could not be written", unwritten));
        return;
    }
    PreviewMosaics mosaics;
    mosaics.side = enl.gridsize * p.N;
    const std::size_t mosaicsize = static_cast<std::size_t>(mosaics.side) * static_cast<std::size_t>(mosaics.side);
    mosaics.preview.assign(mosaicsize, 0);
    mosaics.xcf.assign(mosaicsize, 0);
    const std::string previewpath = local::datafile(enl.previewfile);

    // 6. Filter and FFT work arrays, Hann window.
    FilterWork work = AllocateFilterWork(p.N);

    // 7. All n x n filter pairs.
    SweepFilterPairs(p, lists, work, mosaics);

    // 8. FFT work arrays back to FFTW, FFTW clean-up.
    ReleaseFilterWork(work);

    // 9. Preview mosaic, tables, XCF mosaic.
    if (!WritePreviewImage(mosaics.preview, mosaics.side, mosaics.side, previewpath,
                           " failed to write image to file : ", "  Preprocessed pattern array written to "))
        ++unwritten;
    mosaics.preview = {};
    PrintParameterTables(lists);
    const std::string xcfpath = local::datafile(enl.xcffile);
    if (!WritePreviewImage(mosaics.xcf, mosaics.side, mosaics.side, xcfpath, " failed to write image to file : ",
                           " Preprocessed pattern array written to "))
        ++unwritten;
    mosaics.xcf = {};

    // 10. Close the HDF5 library; the remaining arrays go with their owners.
    hdfsupport::h5close_korvex(hdferr);
    if (unwritten > 0) error::stop(fmt::format("{} image file(s) could not be written", unwritten));
}

}  // namespace kxhrebsdpreview
