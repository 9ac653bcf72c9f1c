// The phases of the HREBSD filter preview: one pattern is read and normalised, a centre window and a
// window displaced by 20 pixels are cut, and every pair of low-pass and high-pass filter values is tried
// on them; the filtered windows and the cross-correlations go into two byte mosaics.
#pragma once

#include "korvexlib/namelisthandlers.hpp"

#include "hrebsd/WindowCorrelation.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namelisthandlers::HREBSDPreviewNameListType;

namespace kxhrebsdpreview {

// Displacement, in pixels along both axes, of the target window relative to the centre window.
inline constexpr int32_t PreviewShift = 20;

// The selected pattern (normalised) and the two windows cut from it, all indexed (column, row), first
// index fastest.
struct PreviewPattern {
    int32_t nx = 0, ny = 0;       // pattern width and height
    int32_t N = 0;                // window side
    int64_t number = 0;           // pattern number in the file, counted from 0
    std::vector<float> pattern;   // nx x ny
    std::vector<float> refwin;    // N x N centre window
    std::vector<float> tarwin;    // N x N window whose content is the centre window's moved by -20, -20
};

// The three parameter lists of the sweep.
struct PreviewLists {
    std::vector<float> highpass;     // n values, (k-1) * highpassmax/n
    std::vector<float> lowpass;      // n values, 0.1 + (k-1) * (lowpassmax - 0.1)/n
    std::vector<int32_t> nregions;   // n values, nregionsmin + k - 1
};

// The two result mosaics, nN x nN bytes each, tile (ii, jj) at columns (ii-1)N+1..iiN, rows (jj-1)N+1..jjN.
struct PreviewMosaics {
    int32_t side = 0;                // nN
    std::vector<std::uint8_t> preview;
    std::vector<std::uint8_t> xcf;
};

// The memory a sweep needs at its peak, in bytes: the two mosaics of side nN and the image object's copy of the
// one being written (3 (nN)^2), the work arrays of the transforms, filters and correlations of one filter pair
// (kWorkBytesPerWindowPixel N^2: N x N and 2N x 2N complex and real arrays, the (2N-1)^2 correlation and its
// bytes), and the pattern as floats and as image bytes (5 nx ny).
inline constexpr std::uint64_t kWorkBytesPerWindowPixel = 256;
struct PreviewMemory {
    std::uint64_t side = 0;   // nN
    std::uint64_t total = 0;  // bytes
};
PreviewMemory PreviewMemoryNeed(int32_t gridsize, int32_t N, int32_t nx, int32_t ny);

// Window side N = 2^roiexponent, or 0 when roiexponent is negative or above 31 (as the record defines it).
int32_t WindowSide(int32_t roiexponent);

// Refuses, before any work, settings the sweep cannot run on: windows that leave the pattern
// (patternwidth or patternheight below N + 39), N below 4 (roiexponent below 2), a negative gridsize, a
// pattern too large for its 4-byte record length, a negative scanwidth, an image that would replace the
// pattern file, the namelist file `nmlfile` or another image of the run, an image file that cannot be written
// (image::image_writeproblem names why: also a format the writer does not know), mosaics and work arrays
// larger than the machine's physical memory (PreviewMemoryNeed), and parameter lists holding a value the
// band-pass filter or the histogram equalisation cannot take. Each refusal is a fatal error naming the field
// and its value. With gridsize 0 no mosaic is written, and previewfile and xcffile are not checked.
void CheckPreviewSettings(const HREBSDPreviewNameListType& enl, std::string_view nmlfile);

// Reads the selected pattern (number patterny * scanwidth + patternx) and closes the pattern file. A file
// that cannot be opened or a pattern that cannot be read ends the run ("Fatal error handling experimental
// pattern file", after the pattern reader's own text).
PreviewPattern ReadSelectedPattern(const HREBSDPreviewNameListType& enl);

// Normalises the pattern to zero mean and unit (population) standard deviation in single precision and
// cuts the two windows. A pattern whose standard deviation is 0 (or not finite) cannot be normalised: the
// run ends with a message naming the pattern file and the pattern number.
void NormaliseAndCutWindows(PreviewPattern& p, const std::string& patternfile);

// The parameter lists and the refinement grids for the record's gridsize.
PreviewLists BuildParameterLists(const HREBSDPreviewNameListType& enl);

// Work of the sweep, made once: the Hann window and the shared shift-measurement step's transforms and work
// arrays (planned once for all filter pairs).
struct FilterWork {
    int32_t N = 0;
    std::vector<float> hann;  // N x N Hann window
    std::unique_ptr<windowcorrelation::Workspace> correlation;
};

// Makes the work for windows of side N and builds the Hann window. An FFT array that cannot be allocated
// stops the run with "could not allocate hpmask, inp, outp arrays", another work array with "could not
// allocate rrdata, ffdata arrays".
FilterWork AllocateFilterWork(int32_t N);

// Sweeps all n x n filter pairs: band-pass masks per pair, Hann-windowed and filtered windows,
// cross-correlation, sub-pixel peak (windowcorrelation::Workspace), one console line per pair and one tile of each mosaic (mosaics.side
// must be nN and both mosaics allocated). Returns the printed errors, pair (ii, jj) at (ii-1) n + (jj-1).
std::vector<float> SweepFilterPairs(const PreviewPattern& p, const PreviewLists& lists, FilterWork& work,
                                    PreviewMosaics& mosaics);

// Releases the transforms and work arrays and then FFTW's accumulated state (the suite's one clean-up).
void ReleaseFilterWork(FilterWork& work);

// Filtered window to bytes: nearest integer (halves away from zero) of ((v - mi)/(ma - mi)) * 255 in single
// precision. A flat window (ma not above mi) gives all bytes 0.
std::vector<int32_t> ScaleToBytesNearest(const float* v, std::size_t n);

// Correlation array to bytes: nearest integer (halves away from zero) of ((x - xmi)/(xma - xmi)) * 255 with
// xmi, xma rounded to single precision and xma - xmi taken in single precision, the rest in double
// precision. A flat array gives all bytes 0.
std::vector<int32_t> CorrelationToBytes(const double* xcf, std::size_t n);

// The image of the normalised pattern: bytes(i, j) = trunc((pattern(i, ny+1-j) - mi) * 255 / (ma - mi)) in
// single precision, low 8 bits kept; image row 1 shows the pattern's last row. A flat pattern gives all 0.
std::vector<std::uint8_t> PatternImageBytes(const float* pattern, int32_t nx, int32_t ny);

// Builds an image object from the nx x ny bytes and writes it to path, printing the failure text with the
// image writer's message or the success text with the path. Never ends the run; returns false when an
// image that holds pixels was not written.
bool WritePreviewImage(const std::vector<std::uint8_t>& bytes, int32_t nx, int32_t ny, const std::string& path,
                       std::string_view failuretext, std::string_view successtext);

// Writes the pattern image when patternimagefile (as a file name: blanks and tabs around it ignored) is not
// "undefined"; false when it was asked for and not written.
bool WriteSelectedPatternImage(const HREBSDPreviewNameListType& enl, const PreviewPattern& p);

// The three tables that tell which parameter value belongs to which mosaic row, column and diagonal tile.
void PrintParameterTables(const PreviewLists& lists);

// The whole preview run, in its ten phases. progname is accepted and not used; nmlfile is the namelist
// file, which no image may replace.
void MasterSubroutine(const HREBSDPreviewNameListType& enl, std::string_view progname, std::string_view nmlfile);

}  // namespace kxhrebsdpreview
