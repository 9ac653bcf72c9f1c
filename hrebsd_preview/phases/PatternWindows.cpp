// Reading the selected pattern, its normalisation to zero mean and unit standard deviation, and the
// centre and displaced windows that the filter sweep correlates; also the start-up check of the settings.
#include "hrebsd_preview/phases/PreviewPhases.hpp"

#include "korvexhdflib/patternread.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/image.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace kxhrebsdpreview {

PreviewMemory PreviewMemoryNeed(int32_t gridsize, int32_t N, int32_t nx, int32_t ny)
{
    PreviewMemory m;
    m.side = static_cast<std::uint64_t>(std::max(gridsize, 0)) * static_cast<std::uint64_t>(std::max(N, 0));
    const std::uint64_t NN = static_cast<std::uint64_t>(std::max(N, 0)) * static_cast<std::uint64_t>(std::max(N, 0));
    // The mosaic side fits 32 bits (checked before), so three mosaics' bytes fit 64.
    m.total = 3 * m.side * m.side + kWorkBytesPerWindowPixel * NN +
              5 * static_cast<std::uint64_t>(std::max(nx, 0)) * static_cast<std::uint64_t>(std::max(ny, 0));
    return m;
}

int32_t WindowSide(int32_t roiexponent)
{
    if (roiexponent < 0 || roiexponent > 31) return 0;
    // 2^31 does not fit: as a 32-bit integer it wraps to the smallest value, which the checks refuse.
    return static_cast<int32_t>(static_cast<uint32_t>(1u) << roiexponent);
}

void CheckPreviewSettings(const HREBSDPreviewNameListType& enl, std::string_view nmlfile)
{
    const char* routine = "MasterSubroutine:";
    const int32_t N = WindowSide(enl.roiexponent);
    // The refinement reads a 5 x 5 block around the peak of a (2N-1) x (2N-1) correlation: N >= 4.
    if (N < 4)
        error::fatalerror(routine, fmt::format("roiexponent = {} is outside 2..30: the window side N = "
                                               "2^roiexponent must be at least 4",
                                               enl.roiexponent));
    // The displaced window ends at column (nx - N) div 2 + 20 + N, which needs nx >= N + 39 (rows alike).
    const int64_t need = static_cast<int64_t>(N) + 2 * PreviewShift - 1;
    if (enl.patternwidth < need)
        error::fatalerror(routine, fmt::format("patternwidth = {} is too small for windows of side N = {} displaced "
                                               "by {} pixels: it must be at least {}",
                                               enl.patternwidth, N, PreviewShift, need));
    if (enl.patternheight < need)
        error::fatalerror(routine, fmt::format("patternheight = {} is too small for windows of side N = {} "
                                               "displaced by {} pixels: it must be at least {}",
                                               enl.patternheight, N, PreviewShift, need));
    // The pattern file's record length is 4 nx ny bytes in a 32-bit integer.
    const int64_t L = static_cast<int64_t>(enl.patternwidth) * enl.patternheight;
    if (L > std::numeric_limits<int32_t>::max() / 4)
        error::fatalerror(routine, fmt::format("patternwidth x patternheight = {} x {} is too large: a pattern "
                                               "record of 4 x {} bytes exceeds 32 bits",
                                               enl.patternwidth, enl.patternheight, L));
    if (enl.gridsize < 0)
        error::fatalerror(routine, fmt::format("gridsize = {} is negative", enl.gridsize));
    if (enl.scanwidth < 0)
        error::fatalerror(routine, fmt::format("scanwidth = {}: a scan size cannot be negative", enl.scanwidth));
    // The mosaics are nN pixels on a side, an extent that must fit a 32-bit integer.
    if (static_cast<int64_t>(enl.gridsize) * N > std::numeric_limits<int32_t>::max())
        error::fatalerror(routine, fmt::format("gridsize = {} with windows of side N = {} gives mosaics of {} pixels "
                                               "on a side, more than an image can hold",
                                               enl.gridsize, N, static_cast<int64_t>(enl.gridsize) * N));

    // Memory before allocation: the two mosaics, the image object's copy of the one being written, the work
    // arrays of the filter pairs' transforms and correlations, and the pattern (as floats and as image bytes).
    const PreviewMemory memory = PreviewMemoryNeed(enl.gridsize, N, enl.patternwidth, enl.patternheight);
    if (const std::uint64_t machine = local::physicalmemory(); machine > 0 && memory.total > machine)
        error::fatalerror(routine, fmt::format("gridsize = {}, roiexponent = {}: the two mosaics of {} x {} pixels, "
                                               "the image of one of them and the work arrays need {} bytes, more "
                                               "than the {} bytes of this machine's physical memory",
                                               enl.gridsize, enl.roiexponent, memory.side, memory.side, memory.total,
                                               machine));

    // The region counts nregionsmin .. nregionsmin + gridsize - 1 must fit a 32-bit integer.
    if (static_cast<int64_t>(enl.nregionsmin) + enl.gridsize - 1 > std::numeric_limits<int32_t>::max())
        error::fatalerror(routine, fmt::format("nregionsmin = {} with gridsize = {} gives region counts beyond "
                                               "a 32-bit integer",
                                               enl.nregionsmin, enl.gridsize));

    // No image may replace the pattern file it is made from, the namelist file of the run or an image written
    // before it (pattern image, preview mosaic, XCF mosaic, in this order), and each must be writable now: a
    // sweep must not end with its mosaics unsaved.
    using Image = std::pair<const char*, const std::string&>;
    using Input = std::pair<const char*, std::string>;
    struct Written {
        const char* field;
        std::string name, path;
    };
    std::vector<Written> earlier;  // the images written before this one
    for (const auto& [field, name] :
         {Image{"patternimagefile", enl.patternimagefile}, Image{"previewfile", enl.previewfile},
          Image{"xcffile", enl.xcffile}}) {
        if (field == std::string_view("patternimagefile") && strings::filename(name) == "undefined") continue;
        // Without filter pairs there are no mosaics to write.
        if (field != std::string_view("patternimagefile") && enl.gridsize == 0) continue;
        const std::string path = local::datafile(name);
        for (const auto& [inputfield, input] :
             {Input{"patternfile", strings::filename(enl.patternfile)}, Input{"namelist file", std::string(nmlfile)}})
            if (files::samefile(path, input))
                error::fatalerror(routine, fmt::format("{} = '{}': the image {} is the {} {}, which it would "
                                                       "replace",
                                                       field, name, path, inputfield, input));
        for (const Written& other : earlier)
            if (files::samefile(path, other.path))
                error::fatalerror(routine, fmt::format("{} = '{}': the image {} is the {} {}, which it would "
                                                       "replace",
                                                       field, name, path, other.field, other.name));
        if (const std::string why = image::image_writeproblem(path); !why.empty())
            error::fatalerror(routine, fmt::format("{} = '{}': the image {} {}", field, name, path, why));
        earlier.push_back({field, name, path});
    }

    // Every list value must be one the band-pass filter (high-pass >= 0, low-pass > 0, both finite) and the
    // histogram equalisation (region count >= 0, 0 meaning none) accept; a fault found mid-sweep would
    // waste the work done so far.
    const PreviewLists lists = BuildParameterLists(enl);
    for (int32_t k = 0; k < enl.gridsize; ++k) {
        if (!std::isfinite(lists.highpass[k]) || lists.highpass[k] < 0.0f)
            error::fatalerror(routine, fmt::format("highpassmax = {} gives the high-pass value {} (value {} of {}); "
                                                   "high-pass values must be finite and not negative",
                                                   enl.highpassmax, lists.highpass[k], k + 1, enl.gridsize));
        if (!std::isfinite(lists.lowpass[k]) || lists.lowpass[k] <= 0.0f)
            error::fatalerror(routine, fmt::format("lowpassmax = {} gives the low-pass value {} (value {} of {}); "
                                                   "low-pass values must be finite and positive",
                                                   enl.lowpassmax, lists.lowpass[k], k + 1, enl.gridsize));
        if (lists.nregions[k] < 0)
            error::fatalerror(routine, fmt::format("nregionsmin = {} gives the region count {} (value {} of {}); "
                                                   "region counts must not be negative",
                                                   enl.nregionsmin, lists.nregions[k], k + 1, enl.gridsize));
    }
}

PreviewPattern ReadSelectedPattern(const HREBSDPreviewNameListType& enl)
{
    PreviewPattern p;
    p.nx = enl.patternwidth;
    p.ny = enl.patternheight;
    p.N = WindowSide(enl.roiexponent);
    const int32_t L = p.nx * p.ny;
    // Pattern number counted from 0; formed in 64 bits so that no scan position can overflow it.
    p.number = static_cast<int64_t>(enl.patterny) * enl.scanwidth + enl.patternx;

    // A pattern the reader could not deliver (outside the file, wrong shape) must not be analysed: the
    // shared read ends the run.
    p.pattern.assign(static_cast<std::size_t>(L), 0.0f);
    patternmod::readexppatterns({enl.patternfile, enl.patternfiletype, enl.hdf5paths}, p.nx, p.ny,
                                {{p.number, p.pattern.data()}}, "MasterSubroutine:");
    return p;
}

void NormaliseAndCutWindows(PreviewPattern& p, const std::string& patternfile)
{
    // Mean and population standard deviation, accumulated in single precision in storage order.
    const patternmod::PatternStatistics stats = patternmod::normalisepattern(p.pattern.data(), p.pattern.size());
    if (!stats.normalised)
        error::fatalerror("MasterSubroutine:",
                          fmt::format("pattern {} of file {} {}: it cannot be normalised to unit standard deviation",
                                      p.number, patternfile,
                                      std::isfinite(stats.sd) ? fmt::format("has standard deviation {}", stats.sd)
                                                              : std::string("holds values that are not finite")));

    // Centre window at offset ((nx - N) div 2, (ny - N) div 2); the target window 20 pixels further along
    // both axes, so that it shows the centre window's content moved towards lower indices.
    const int32_t N = p.N;
    const int32_t dx = (p.nx - N) / 2, dy = (p.ny - N) / 2;
    const std::size_t NN = static_cast<std::size_t>(N) * N;
    p.refwin.assign(NN, 0.0f);
    p.tarwin.assign(NN, 0.0f);
    auto at = [&](int32_t x, int32_t y) { return p.pattern[(x - 1) + static_cast<std::size_t>(p.nx) * (y - 1)]; };
    for (int32_t y = 1; y <= N; ++y)
        for (int32_t x = 1; x <= N; ++x) {
            const std::size_t k = (x - 1) + static_cast<std::size_t>(N) * (y - 1);
            p.refwin[k] = at(dx + x, dy + y);
            p.tarwin[k] = at(dx + PreviewShift + x, dy + PreviewShift + y);
        }
}

}  // namespace kxhrebsdpreview
