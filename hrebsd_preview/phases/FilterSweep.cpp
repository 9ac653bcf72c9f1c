// The filter-pair sweep: for every low-pass by high-pass pair the two windows are Hann-windowed and
// band-pass filtered, cross-correlated and the correlation peak refined to 0.01 pixel; the distance of the
// measured shift from the known 20-pixel displacement is printed, and both mosaics get one tile.
#include "hrebsd_preview/phases/PreviewPhases.hpp"

#include "hrebsd/RefinePeakPosition.hpp"
#include "hrebsd/WindowCorrelation.hpp"
#include "korvexlib/adhisteq.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/filters.hpp"
#include "korvexlib/io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace kxhrebsdpreview {

PreviewLists BuildParameterLists(const HREBSDPreviewNameListType& enl)
{
    PreviewLists lists;
    const int32_t n = std::max(enl.gridsize, 0);
    lists.highpass.resize(n);
    lists.lowpass.resize(n);
    lists.nregions.resize(n);
    // The steps are formed first; neither filter list reaches its maximum.
    const float sh = enl.highpassmax / static_cast<float>(n);
    const float sl = (enl.lowpassmax - 0.1f) / static_cast<float>(n);
    for (int32_t k = 1; k <= n; ++k) {
        lists.highpass[k - 1] = static_cast<float>(k - 1) * sh;
        lists.lowpass[k - 1] = static_cast<float>(k - 1) * sl + 0.1f;
        lists.nregions[k - 1] = enl.nregionsmin + k - 1;
    }
    return lists;
}

std::vector<int32_t> ScaleToBytesNearest(const float* v, std::size_t n)
{
    std::vector<int32_t> bytes(n, 0);
    if (n == 0) return bytes;
    const auto [lo, hi] = std::minmax_element(v, v + n);
    const float mi = *lo, ma = *hi;
    if (!(ma > mi)) return bytes;  // a flat window has no contrast to spread
    for (std::size_t k = 0; k < n; ++k) {
        const float t = ((v[k] - mi) / (ma - mi)) * 255.0f;
        bytes[k] = static_cast<int32_t>(std::lround(t));
    }
    return bytes;
}

std::vector<int32_t> CorrelationToBytes(const double* xcf, std::size_t n)
{
    std::vector<int32_t> bytes(n, 0);
    if (n == 0) return bytes;
    const auto [lo, hi] = std::minmax_element(xcf, xcf + n);
    const float xmi = static_cast<float>(*lo), xma = static_cast<float>(*hi);
    const float range = xma - xmi;
    if (!(range > 0.0f)) return bytes;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = ((xcf[k] - static_cast<double>(xmi)) / static_cast<double>(range)) * 255.0;
        bytes[k] = static_cast<int32_t>(std::llround(t));
    }
    return bytes;
}

FilterWork AllocateFilterWork(int32_t N)
{
    const std::size_t NN = static_cast<std::size_t>(N) * N;
    FilterWork w;
    w.N = N;
    try {
        w.correlation = std::make_unique<windowcorrelation::Workspace>(N);
        w.hann.assign(NN, 0.0f);
    } catch (const std::bad_alloc&) {
        error::stop("could not allocate rrdata, ffdata arrays");
    }
    filters::hannwindow(N, w.hann.data());
    return w;
}

void ReleaseFilterWork(FilterWork& w)
{
    w.correlation.reset();
    filters::fftw_cleanup();
}

std::vector<float> SweepFilterPairs(const PreviewPattern& p, const PreviewLists& lists, FilterWork& w,
                                    PreviewMosaics& mosaics)
{
    const int32_t N = p.N;
    const int32_t n = static_cast<int32_t>(lists.highpass.size());
    const int32_t M = 2 * N - 1;
    const std::size_t NN = static_cast<std::size_t>(N) * N;
    const std::size_t MM = static_cast<std::size_t>(M) * M;
    const std::size_t mosaicsize = static_cast<std::size_t>(n) * N * static_cast<std::size_t>(n) * N;
    if (w.N != N || mosaics.side != n * N || mosaics.preview.size() != mosaicsize || mosaics.xcf.size() != mosaicsize)
        error::fatalerror("SweepFilterPairs", fmt::format("work arrays of side {} and mosaics of side {} do not fit "
                                                          "{} x {} tiles of side {}",
                                                          w.N, mosaics.side, n, n, N));
    if (!w.correlation)
        error::fatalerror("SweepFilterPairs", "the filter work was released before the sweep");
    windowcorrelation::Workspace& step = *w.correlation;

    std::vector<float> fref(NN), ftar(NN);
    std::vector<double> xcf(MM);
    std::vector<float> errors;
    errors.reserve(static_cast<std::size_t>(n) * n);
    const std::size_t side = static_cast<std::size_t>(mosaics.side);

    for (int32_t ii = 1; ii <= n; ++ii) {
        io::print("when low pass filter = {}\n", lists.lowpass[ii - 1]);
        for (int32_t jj = 1; jj <= n; ++jj) {
            // Both windows Hann-weighted and band-pass filtered with this pair's masks, kept in single
            // precision as the analysis keeps its ROIs.
            const windowcorrelation::BandPass bandpass =
                windowcorrelation::MakeBandPass(N, lists.highpass[jj - 1], lists.lowpass[ii - 1]);
            step.prepare(bandpass, w.hann.data(), p.refwin.data(), fref.data());
            step.prepare(bandpass, w.hann.data(), p.tarwin.data(), ftar.data());

            // Tile of the preview mosaic: the filtered centre window as bytes, equalised on the diagonal.
            std::vector<int32_t> tile = ScaleToBytesNearest(fref.data(), NN);
            const int32_t nreg = lists.nregions[jj - 1];
            if (ii == jj && nreg != 0) tile = filters::adhisteq(nreg, N, N, tile.data());

            std::array<int32_t, 2> peakloc{};
            step.correlate(step.reference_spectrum(fref.data()), ftar.data(), xcf.data(), peakloc);
            const std::array<float, 2> subpix = step.refine(xcf.data(), peakloc);

            // Content moved by 20 pixels towards lower indices: a perfect measurement is (20, -20).
            const float e = std::fabs(subpix[0] - static_cast<float>(PreviewShift)) +
                            std::fabs(subpix[1] + static_cast<float>(PreviewShift));
            errors.push_back(e);
            // Free format: the label "with high pass filter = " keeps its own trailing blank and the value
            // follows after the blank that separates items.
            io::print("XCF error {} with high pass filter =  {}\n", e, lists.highpass[jj - 1]);

            // Tile of the XCF mosaic: the central N x N part of the correlation, zero shift at (N/2, N/2).
            const std::vector<int32_t> xbytes = CorrelationToBytes(xcf.data(), MM);
            for (int32_t y = 1; y <= N; ++y)
                for (int32_t x = 1; x <= N; ++x) {
                    const std::size_t m = static_cast<std::size_t>((ii - 1) * N + x - 1) +
                                          side * static_cast<std::size_t>((jj - 1) * N + y - 1);
                    const std::size_t t = (x - 1) + static_cast<std::size_t>(N) * (y - 1);
                    const std::size_t c = static_cast<std::size_t>(N / 2 + x - 1) +
                                          static_cast<std::size_t>(M) * (N / 2 + y - 1);
                    mosaics.preview[m] = static_cast<std::uint8_t>(tile[t] & 0xFF);
                    mosaics.xcf[m] = static_cast<std::uint8_t>(xbytes[c] & 0xFF);
                }
        }
    }

    return errors;
}

}  // namespace kxhrebsdpreview
