// What the preview leaves for the user besides the per-pair lines: the optional image of the selected
// pattern, the two mosaics written through the image object, and the tables that say which filter value
// belongs to which mosaic row, column and diagonal tile.
#include "hrebsd_preview/phases/PreviewPhases.hpp"

#include "korvexlib/image.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

#include <algorithm>
#include <cstdlib>

namespace kxhrebsdpreview {

std::vector<std::uint8_t> PatternImageBytes(const float* pattern, int32_t nx, int32_t ny)
{
    const std::size_t L = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    std::vector<std::uint8_t> bytes(L, 0);
    if (L == 0) return bytes;
    const auto [lo, hi] = std::minmax_element(pattern, pattern + L);
    const float mi = *lo, ma = *hi;
    if (!(ma > mi)) return bytes;  // a flat pattern has nothing to show
    for (int32_t j = 1; j <= ny; ++j)
        for (int32_t i = 1; i <= nx; ++i) {
            // Vertical flip: image row 1 shows the pattern's last row. Truncating scaling.
            const float v = pattern[(i - 1) + static_cast<std::size_t>(nx) * (ny - j)];
            const float t = ((v - mi) * 255.0f) / (ma - mi);
            const int32_t b = static_cast<int32_t>(t);
            bytes[(i - 1) + static_cast<std::size_t>(nx) * (j - 1)] = static_cast<std::uint8_t>(b & 0xFF);
        }
    return bytes;
}

bool WritePreviewImage(const std::vector<std::uint8_t>& bytes, int32_t nx, int32_t ny, const std::string& path,
                       std::string_view failuretext, std::string_view successtext)
{
    image::IMAGE_T im = image::image_build_i8(bytes, nx, ny);
    const bool empty = image::image_empty(im);
    if (empty) io::message("failed to convert array to image");
    int status = 0;
    std::string msg;
    image::image_write(im, strings::trim(path), status, msg);
    if (status != 0)
        io::message(std::string(failuretext) + msg);
    else
        io::message(std::string(successtext) + strings::trim(path));
    image::image_destroy(im);
    // An empty array (no filter pairs) holds nothing to lose; any other image that was not written is.
    return status == 0 || empty;
}

bool WriteSelectedPatternImage(const HREBSDPreviewNameListType& enl, const PreviewPattern& p)
{
    if (strings::filename(enl.patternimagefile) == "undefined") return true;
    const std::string path = local::datafile(enl.patternimagefile);
    const std::vector<std::uint8_t> bytes = PatternImageBytes(p.pattern.data(), p.nx, p.ny);
    return WritePreviewImage(bytes, p.nx, p.ny, path, "failed to write image to file : ",
                             "  Selected pattern written to ");
}

void PrintParameterTables(const PreviewLists& lists)
{
    io::message("");
    io::message(" High-pass filter parameter values along vertical axis (T to B) :");
    for (float v : lists.highpass) io::writevaluerealsingle("", v, "(F10.6)");
    io::message("");
    io::message(" Low-pass filter parameter values along horizontal axis (L to R) :");
    for (float v : lists.lowpass) io::writevaluerealsingle("", v, "(F10.6)");
    io::message("");
    io::message(" nregions values along vertical axis (diagonal from top left to bottom right):");
    for (int32_t v : lists.nregions) io::writevalueintlong("", std::int64_t{v});
}

}  // namespace kxhrebsdpreview
