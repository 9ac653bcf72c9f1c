// The master routine of KXhh4: checks and defect geometry, elastic set-up, the images of every w value with
// their legends, then the result file and the image files.
#include "hh4/phases/HHComputeImages.hpp"

#include <fmt/core.h>

#include "korvexlib/error.hpp"
#include "korvexlib/local.hpp"

namespace kxhh4 {

void HHComputeImages(const HH4NameListType& enl, std::string_view progname, std::string_view nmlfile)
{
    std::string tstart, date;
    local::timestamp(tstart, date);

    HHCheckSizes(enl);
    HHCheckOutputFiles(enl, nmlfile);
    HHImages img = HHAllocate(enl);
    HHDiagnostics diag = HHOpenDiagnostics(enl);

    HHGeometry geom = HHDefectGeometry(enl);
    hhmod::HHColumnState hh;
    const HHPicture pic = HHElasticSetup(enl, geom, hh, diag);
    diag.close();

    for (int32_t i = 1; i <= img.wcount; ++i) {
        HHImagesForW(enl, geom, pic, hh, i, img);
        HHWriteLegend(enl, geom, pic, i, img);
    }

    const int unwritten = HHWriteOutputs(enl, img, tstart, progname, nmlfile);
    if (unwritten > 0) error::stop(fmt::format("{} image file(s) could not be written", unwritten));
}

}  // namespace kxhh4
