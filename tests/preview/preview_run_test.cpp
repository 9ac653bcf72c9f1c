// End-to-end runs of KXHREBSDpreview on the Si pattern: the known 20-pixel shift must be recovered by the
// well-filtered pairs, the console lines and images must come in the documented order and layout, and
// settings the sweep cannot run on must be refused before any work.
#include "preview_run.hpp"

#include "korvexlib/adhisteq.hpp"
#include "support/h5_crafted.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace preview_test;

struct PairLine {
    float lowpass = 0, highpass = 0, error = 0;
};

// The sweep's lines: "when low pass filter = v" followed by the "XCF error" lines of that low-pass value.
// Any line of the sweep out of that order is a failure.
std::vector<PairLine> ParseSweep(const std::string& out, int n)
{
    static const std::regex when(R"(^when low pass filter = (\S+)$)");
    static const std::regex xcf(R"(^XCF error (\S+) with high pass filter =  (\S+)$)");
    std::vector<PairLine> pairs;
    float lp = NAN;
    int inblock = n;
    for (const std::string& l : Lines(out)) {
        std::smatch m;
        if (std::regex_match(l, m, when)) {
            EXPECT_EQ(inblock, n) << "a low-pass block ended early before: " << l;
            lp = std::stof(m[1]);
            inblock = 0;
        } else if (std::regex_match(l, m, xcf)) {
            EXPECT_LT(inblock, n) << "XCF line outside a low-pass block: " << l;
            ++inblock;
            pairs.push_back({lp, std::stof(m[2]), std::stof(m[1])});
        } else {
            EXPECT_EQ(l.find("XCF"), std::string::npos) << l;
        }
    }
    return pairs;
}

// Value of tile (ii, jj), pixel (x, y), of an nN x nN mosaic.
unsigned char TilePixel(const Gray8& img, int N, int ii, int jj, int x, int y)
{
    return img.at((ii - 1) * N + x, (jj - 1) * N + y);
}

std::vector<int32_t> Tile(const Gray8& img, int N, int ii, int jj)
{
    std::vector<int32_t> t;
    for (int y = 1; y <= N; ++y)
        for (int x = 1; x <= N; ++x) t.push_back(TilePixel(img, N, ii, jj, x, y));
    return t;
}

class ShiftRecovery : public ::testing::TestWithParam<int> {};

// The content of the target window is the centre window's moved by 20 pixels towards lower indices:
// a good filter pair measures (20, -20). Pairs with a real high-pass and a low-pass that keeps the bands
// must find it to better than 0.1 pixel, on a real pattern, at both window sizes.
TEST_P(ShiftRecovery, WellFilteredPairsFindTheTwentyPixelShift)
{
    const int e = GetParam(), N = 1 << e, n = 5;
    PreviewRun run;
    run.set("roiexponent", std::to_string(e));
    const RunResult r = run.run();
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<PairLine> pairs = ParseSweep(r.out, n);
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(n * n));
    int good = 0;
    for (int ii = 1; ii <= n; ++ii)
        for (int jj = 1; jj <= n; ++jj) {
            const PairLine& p = pairs[(ii - 1) * n + (jj - 1)];
            // Lists of the record: low-pass 0.1 + (ii-1) 0.08, high-pass (jj-1) 0.08.
            EXPECT_NEAR(p.lowpass, 0.1 + (ii - 1) * 0.08, 1e-6);
            EXPECT_NEAR(p.highpass, (jj - 1) * 0.08, 1e-6);
            EXPECT_GE(p.error, 0.0f);
            if (p.lowpass > 0.25f && p.highpass > 0.15f) {
                EXPECT_LT(p.error, 0.1f) << "N = " << N << ", low pass " << p.lowpass << ", high pass " << p.highpass;
                ++good;
            }
        }
    EXPECT_EQ(good, 9);

    // A pair that found the shift shows its brightest XCF pixel (255) at the known displacement, 20 pixels
    // right of and below the zero-shift position (N/2, N/2) of its tile; a pair that missed it does not.
    // The printed errors thus also tie each line to its tile (low-pass across, high-pass down).
    const Gray8 xcf = ReadPng(run.dir() / "xcf.png");
    const Gray8 prev = ReadPng(run.dir() / "preview.png");
    ASSERT_EQ(xcf.width, n * N);
    ASSERT_EQ(xcf.height, n * N);
    ASSERT_EQ(prev.width, n * N);
    ASSERT_EQ(prev.height, n * N);
    int missed = 0;
    for (int ii = 1; ii <= n; ++ii)
        for (int jj = 1; jj <= n; ++jj) {
            const float err = pairs[(ii - 1) * n + (jj - 1)].error;
            const int peak = TilePixel(xcf, N, ii, jj, N / 2 + 20, N / 2 + 20);
            if (err < 0.5f) {
                EXPECT_EQ(peak, 255) << "tile " << ii << ", " << jj;
            }
            if (err > 5.0f) {
                EXPECT_LT(peak, 255) << "tile " << ii << ", " << jj;
                ++missed;
            }
        }
    if (N == 64) {
        EXPECT_GT(missed, 0) << "the small windows are expected to fail without a high-pass";
    }
    // Plain tiles (off the diagonal) spread the filtered window over the full byte range.
    for (int ii = 1; ii <= n; ++ii)
        for (int jj = 1; jj <= n; ++jj) {
            if (ii == jj) continue;
            const auto t = Tile(prev, N, ii, jj);
            EXPECT_EQ(*std::min_element(t.begin(), t.end()), 0);
            EXPECT_EQ(*std::max_element(t.begin(), t.end()), 255);
        }
}

INSTANTIATE_TEST_SUITE_P(WindowSides, ShiftRecovery, ::testing::Values(6, 7),
                         [](const auto& info) { return "N" + std::to_string(1 << info.param); });

// Everything after the banner, in order: pattern image, sweep, preview mosaic, the three tables, XCF
// mosaic; the data folder (given without its trailing '/') is joined directly before each file name.
TEST(PreviewConsole, OutputsComeInOrderWithTheirExactTexts)
{
    PreviewRun run;
    std::filesystem::create_directory(run.dir() / "images");
    run.set("gridsize", "2");
    run.set("patternimagefile", "'pattern.png'");
    const std::string data = (run.dir() / "images").string();
    const RunResult r = run.run("preview.nml", data);
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> lines = Lines(r.out);
    const auto first = std::find(lines.begin(), lines.end(), "  Selected pattern written to " + data + "/pattern.png");
    ASSERT_NE(first, lines.end()) << r.out;
    lines.erase(lines.begin(), first);
    ASSERT_EQ(lines.size(), 21u) << r.out;
    // Free format: a label with its own trailing blank, then a blank before each value.
    EXPECT_EQ(lines[1], "when low pass filter = 0.1");
    EXPECT_EQ(lines[4], "when low pass filter = 0.3");
    for (int k : {2, 3, 5, 6}) {
        const std::string highpass = k == 2 || k == 5 ? "0" : "0.2";
        const std::string tail = " with high pass filter =  " + highpass;
        EXPECT_TRUE(lines[k].starts_with("XCF error ")) << lines[k];
        ASSERT_TRUE(lines[k].ends_with(tail)) << lines[k];
        const std::string error = lines[k].substr(10, lines[k].size() - 10 - tail.size());
        // The error is one number, nothing more, between the two single blanks.
        std::size_t used = 0;
        EXPECT_GE(std::stof(error, &used), 0.0f) << lines[k];
        EXPECT_EQ(used, error.size()) << lines[k];
    }
    const std::vector<std::string> tail = {
        "  Preprocessed pattern array written to " + data + "/preview.png",
        "",
        " High-pass filter parameter values along vertical axis (T to B) :",
        "  0.000000",
        "  0.200000",
        "",
        " Low-pass filter parameter values along horizontal axis (L to R) :",
        "  0.100000",
        "  0.300000",
        "",
        " nregions values along vertical axis (diagonal from top left to bottom right):",
        "1",
        "2",
        " Preprocessed pattern array written to " + data + "/xcf.png",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()), tail);
    EXPECT_TRUE(std::filesystem::exists(data + "/pattern.png"));
    EXPECT_TRUE(std::filesystem::exists(data + "/preview.png"));
    EXPECT_TRUE(std::filesystem::exists(data + "/xcf.png"));
    EXPECT_EQ(r.err, "");
}

// The pattern image is the whole pattern scaled by truncation to 0..255 and flipped vertically. Min-max
// scaling does not see the normalisation (an affine map), so the raw pattern gives the expected bytes.
TEST(PreviewPatternImage, IsTheTruncatedPatternWithItsLastRowOnTop)
{
    PreviewRun run;
    run.set("gridsize", "0");
    run.set("patternimagefile", "'pattern.png'");
    const RunResult r = run.run();
    ASSERT_EQ(r.status, 0) << r.err;
    const Gray8 img = ReadPng(run.dir() / "pattern.png");
    ASSERT_EQ(img.width, 480);
    ASSERT_EQ(img.height, 480);
    const std::vector<float>& p = SiPattern();
    const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
    int exact = 0, off = 0;
    for (int j = 1; j <= 480; ++j)
        for (int i = 1; i <= 480; ++i) {
            const double v = p[(i - 1) + 480u * (480 - j)];
            const int expect = static_cast<int>((v - *lo) * 255.0 / (*hi - *lo));
            const int got = img.at(i, j);
            if (got == expect) ++exact;
            else if (std::abs(got - expect) > 1) ++off;
        }
    EXPECT_EQ(off, 0);
    // Rounding differences of the single-precision normalisation move a few values across an integer.
    EXPECT_GT(exact, 480 * 480 * 99 / 100);
}

// "undefined" (trailing blanks ignored) means no pattern image; any other name, even "UNDEFINED", is a
// file name, and one the image writer cannot write (no extension of a known format) is refused before the work.
TEST(PreviewPatternImage, UndefinedMeansNoImageAndOtherNamesAreWritten)
{
    struct Case {
        std::string value, expectline;
        int status;
        std::string err;  // after the folder
    };
    for (const Case& c : std::vector<Case>{
             {"'undefined'", "", 0, ""},
             {"'undefined      '", "", 0, ""},
             {"' undefined\t'", "", 0, ""},
             {"'UNDEFINED'", "", 1,
              "UNDEFINED has no extension that names an image format (known extensions: .png, .tif, .tiff)"},
             {"'pattern.tif'", "  Selected pattern written to ", 0, ""}}) {
        PreviewRun run;
        run.set("gridsize", "0");
        run.set("patternimagefile", c.value);
        const RunResult r = run.run();
        ASSERT_EQ(r.status, c.status) << c.value << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("patternimagefile = " + c.value + ": the image " + (run.dir() / c.err).string()),
                      std::string::npos)
                << r.err;
        }
        const bool any = r.out.find("Selected pattern") != std::string::npos ||
                         r.out.find("\nfailed to write image to file : ") != std::string::npos;
        if (c.expectline.empty()) {
            EXPECT_FALSE(any) << c.value << "\n" << r.out;
        } else {
            const auto lines = Lines(r.out);
            const auto it = std::find_if(lines.begin(), lines.end(),
                                         [&](const std::string& l) { return l.starts_with(c.expectline); });
            ASSERT_NE(it, lines.end()) << c.value << "\n" << r.out;
            EXPECT_GT(it->size(), c.expectline.size()) << "the path or the writer's reason follows the text";
        }
    }
    PreviewRun tif;
    tif.set("gridsize", "0");
    tif.set("patternimagefile", "'pattern.tif'");
    ASSERT_EQ(tif.run().status, 0);
    EXPECT_TRUE(std::filesystem::exists(tif.dir() / "pattern.tif"));
}

// A preview mosaic that cannot be written (a disk that takes the XCF mosaic but not the larger preview mosaic)
// is reported with the writer's reason; the tables and the XCF mosaic still follow, and the run ends with exit
// status 1: a lost image must not look like success. A run that fails changes no earlier output: the earlier
// images of both names stay as they were, and no temporary is left.
TEST(PreviewMosaics, FailedPreviewWriteStillGivesTablesAndXcfMosaic)
{
    PreviewRun sizes;
    sizes.set("gridsize", "3");
    ASSERT_EQ(sizes.run().status, 0);
    const auto previewsize = std::filesystem::file_size(sizes.dir() / "preview.png");
    const auto xcfsize = std::filesystem::file_size(sizes.dir() / "xcf.png");
    const int blocks = static_cast<int>((xcfsize + 511) / 512);
    ASSERT_LT(static_cast<std::uintmax_t>(blocks) * 512, previewsize) << "the preview mosaic must be the larger";

    PreviewRun run;
    run.set("gridsize", "3");
    { std::ofstream(run.dir() / "preview.png") << "earlier preview"; }
    { std::ofstream(run.dir() / "xcf.png") << "earlier xcf"; }
    programrun::WriteNamelist(run.dir() / "preview.nml", "KXHREBSDpreview", run.namelist());
    const RunResult r = programrun::RunProgramOnFullDisk(run.dir(), KX_BINARY_DIR "/bin/KXHREBSDpreview",
                                                         "preview.nml", run.dir().string() + "/", blocks);
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("1 image file(s) could not be written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(1 finished file of the run was not put in place: every earlier file is as it was)"),
              std::string::npos)
        << r.err;
    const auto lines = Lines(r.out);
    const auto fail = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with(" failed to write image to file : ");
    });
    ASSERT_NE(fail, lines.end()) << r.out;
    EXPECT_GT(fail->size(), std::string(" failed to write image to file : ").size());
    const auto table = std::find(fail, lines.end(), " nregions values along vertical axis (diagonal from top left to bottom right):");
    ASSERT_NE(table, lines.end());
    EXPECT_EQ(lines.back(), " Preprocessed pattern array written to " + (run.dir() / "xcf.png").string());
    EXPECT_EQ(Slurp(run.dir() / "preview.png"), "earlier preview");
    EXPECT_EQ(Slurp(run.dir() / "xcf.png"), "earlier xcf");
    for (const auto& e : std::filesystem::directory_iterator(run.dir()))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// With no filter pairs (gridsize 0) no mosaic is attempted: the console says so, with or without the pattern
// image, the tables print their headings only, and the run succeeds.
TEST(PreviewMosaics, EmptyGridWritesNoMosaicAndSaysSo)
{
    struct Case {
        std::string patternimagefile, line;
    };
    for (const Case& c : std::vector<Case>{
             {"'undefined'",
              " gridsize = 0: no filter pairs to try, so no mosaic is written (and no pattern image was asked for)"},
             {"'pattern.png'", " gridsize = 0: no filter pairs to try, so no mosaic is written; the pattern image "
                               "is the only image of the run"}}) {
        PreviewRun run;
        run.set("gridsize", "0");
        run.set("patternimagefile", c.patternimagefile);
        const RunResult r = run.run();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = Lines(r.out);
        const auto first = std::find(lines.begin(), lines.end(), c.line);
        ASSERT_NE(first, lines.end()) << r.out;
        lines.erase(lines.begin(), first);
        ASSERT_EQ(lines.size(), 7u) << r.out;
        EXPECT_EQ(lines[2], " High-pass filter parameter values along vertical axis (T to B) :");
        EXPECT_EQ(lines[4], " Low-pass filter parameter values along horizontal axis (L to R) :");
        EXPECT_EQ(lines[6], " nregions values along vertical axis (diagonal from top left to bottom right):");
        EXPECT_EQ(r.out.find("failed to"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(run.dir() / "preview.png"));
        EXPECT_FALSE(std::filesystem::exists(run.dir() / "xcf.png"));
        EXPECT_EQ(std::filesystem::exists(run.dir() / "pattern.png"), c.patternimagefile == "'pattern.png'");
    }
}

// Diagonal tile (k, k) is equalised with nregions value k; a region count of 0 leaves it plain.
TEST(PreviewMosaics, DiagonalTileIsEqualisedUnlessItsRegionCountIsZero)
{
    const int N = 64;
    auto tile11 = [&](int gridsize, int nregionsmin) {
        PreviewRun run;
        run.set("gridsize", std::to_string(gridsize));
        run.set("nregionsmin", std::to_string(nregionsmin));
        const RunResult r = run.run();
        EXPECT_EQ(r.status, 0) << r.err;
        return Tile(ReadPng(run.dir() / "preview.png"), N, 1, 1);
    };
    // The first pair (high pass 0, low pass 0.1) is the same for every grid size.
    const std::vector<int32_t> plain = tile11(1, 0);
    const std::vector<int32_t> equalised = tile11(1, 1);
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(N * N));
    EXPECT_NE(plain, equalised);
    EXPECT_EQ(equalised, filters::adhisteq(1, N, N, plain.data()));
    EXPECT_EQ(tile11(2, 0), plain);
}

// The smallest pattern that holds both windows is N + 39 pixels wide and high; the smallest window N = 4.
TEST(PreviewLimits, SmallestPatternAndWindowRun)
{
    PreviewRun run(SiCrop(43, 43));
    run.set("patternwidth", "43");
    run.set("patternheight", "43");
    run.set("roiexponent", "2");
    run.set("gridsize", "2");
    const RunResult r = run.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseSweep(r.out, 2).size(), 4u);
    const Gray8 xcf = ReadPng(run.dir() / "xcf.png");
    EXPECT_EQ(xcf.width, 8);
}

// Settings the sweep cannot run on are refused before any work, naming the field and the value.
TEST(PreviewLimits, UnworkableSettingsAreRefusedBeforeAnyWork)
{
    struct Case {
        std::string key, value, named;
    };
    for (const Case& c : std::vector<Case>{{"roiexponent", "1", "roiexponent = 1"},
                                           {"roiexponent", "-3", "roiexponent = -3"},
                                           {"roiexponent", "31", "roiexponent = 31"},
                                           {"patternwidth", "102", "patternwidth = 102"},
                                           {"patternheight", "102", "patternheight = 102"},
                                           {"gridsize", "-1", "gridsize = -1"},
                                           {"highpassmax", "-0.4", "highpassmax = -0.4"},
                                           {"lowpassmax", "-1.0", "lowpassmax = -1"},
                                           {"nregionsmin", "-1", "nregionsmin = -1"},
                                           {"patternwidth", "2147483647", "patternwidth x patternheight = 2147483647"},
                                           {"nregionsmin", "2147483647", "nregionsmin = 2147483647"},
                                           {"scanwidth", "-1", "scanwidth = -1"},
                                           // Mosaics of 179200 pixels on a side: 96 GB.
                                           {"gridsize", "2800", "gridsize = 2800, roiexponent = 6: the two mosaics "
                                                                "of 179200 x 179200 pixels, the image of one of them "
                                                                "and the work arrays need 96340120576 bytes, more "
                                                                "than the "}}) {
        PreviewRun run;
        run.set(c.key, c.value);
        run.set("patternimagefile", "'pattern.png'");
        const RunResult r = run.run();
        EXPECT_EQ(r.status, 1) << c.key;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.key << ": " << r.err;
        EXPECT_EQ(r.out.find("Selected pattern"), std::string::npos) << c.key;
        EXPECT_FALSE(std::filesystem::exists(run.dir() / "pattern.png")) << c.key;
    }
}

// No image may replace the pattern file or the namelist file: refused before any work, whatever name leads to
// the file.
TEST(PreviewLimits, ImageThatWouldReplaceAnInputIsRefused)
{
    struct Case {
        std::string key, value;
        std::string nml = "preview.nml";                 // the namelist file's name
        std::string input = "patternfile pattern.bin";  // the input named in the message
        std::string patternfile = "";                    // the pattern file as the namelist names it, if not the usual
    };
    for (const Case& c : std::vector<Case>{{"patternimagefile", "'pattern.bin'"},
                                           {"previewfile", "'./pattern.bin'"},
                                           {"xcffile", "'link.png'"},
                                           {"patternimagefile", "'scan.nml.png'", "scan.nml.png",
                                            "namelist file scan.nml.png"},
                                           // Another image of the run, written before it.
                                           {"xcffile", "'preview.png'", "preview.nml", "previewfile preview.png"},
                                           {"previewfile", "'./first.png'", "preview.nml",
                                            "patternimagefile first.png"},
                                           // The pattern file as the reader opens it, blanks and tabs around
                                           // its name dropped.
                                           {"xcffile", "'pattern.bin'", "preview.nml", "patternfile pattern.bin",
                                            "' pattern.bin\t'"}}) {
        PreviewRun run;
        run.set("patternimagefile", "'first.png'");
        std::filesystem::create_symlink("pattern.bin", run.dir() / "link.png");
        const std::string before = Slurp(run.dir() / "pattern.bin");
        run.set(c.key, c.value);
        if (!c.patternfile.empty()) run.set("patternfile", c.patternfile);
        const RunResult r = run.run(c.nml);
        EXPECT_EQ(r.status, 1) << c.key;
        EXPECT_NE(r.err.find(c.key + " = " + c.value), std::string::npos) << c.key << ": " << r.err;
        EXPECT_NE(r.err.find("is the " + c.input + ", which it would replace"), std::string::npos)
            << c.key << ": " << r.err;
        EXPECT_EQ(r.out.find("when low pass filter"), std::string::npos) << c.key;
        EXPECT_FALSE(std::filesystem::exists(run.dir() / "first.png")) << c.key;
        EXPECT_EQ(Slurp(run.dir() / "pattern.bin"), before) << c.key;
        EXPECT_EQ(Slurp(run.dir() / c.nml).rfind("&KXHREBSDpreview", 0), 0u) << c.key << ": the namelist is kept";
    }
}

// An image file that cannot be written is refused before any work, naming the field and why; the check leaves
// everything as it was.
TEST(PreviewLimits, ImageThatCannotBeWrittenIsRefusedNamingWhy)
{
    struct Case {
        std::string key, value, why;
    };
    for (const Case& c : std::vector<Case>{{"patternimagefile", "'no/such/pattern.png'", "cannot be created: its folder "},
                                           {"previewfile", "'dangling.png'", "is a symbolic link to no file"},
                                           {"xcffile", "'images'", "is a folder"},
                                           {"previewfile", "'x.jpg'",
                                            "has the extension '.jpg', which names no image format the writer "
                                            "knows (known extensions: .png, .tif, .tiff)"}}) {
        PreviewRun run;
        std::filesystem::create_symlink("nowhere.png", run.dir() / "dangling.png");
        std::filesystem::create_directory(run.dir() / "images");
        run.set("patternimagefile", "'pattern.png'");
        run.set(c.key, c.value);
        const RunResult r = run.run();
        EXPECT_EQ(r.status, 1) << c.key;
        const std::string path = (run.dir() / c.value.substr(1, c.value.size() - 2)).string();
        EXPECT_NE(r.err.find(c.key + " = " + c.value + ": the image " + path + " " + c.why), std::string::npos)
            << c.key << ": " << r.err;
        EXPECT_EQ(r.out.find("when low pass filter"), std::string::npos) << c.key;
        EXPECT_EQ(r.out.find("Selected pattern"), std::string::npos) << c.key;
        EXPECT_FALSE(std::filesystem::exists(run.dir() / "nowhere.png")) << c.key;
        EXPECT_TRUE(std::filesystem::is_symlink(run.dir() / "dangling.png")) << c.key;
    }
}

// A pattern file that cannot be opened, or a pattern number outside it, ends the run; so does an HDF5 pattern
// file whose type is damaged (one flipped byte: "8-bit unsigned integer, 23304-bit precision").
TEST(PreviewInput, UnreadablePatternEndsTheRun)
{
    kxtest::TempDir fixtures("kxpreview");
    const std::string flipped = fixtures / "flipped.h5";
    {
        std::vector<unsigned char> bytes(480 * 480);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 % 251);
        const hsize_t dims[3] = {1, 480, 480};
        const hid_t f = H5Fcreate(flipped.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t d = H5Dcreate2(f, "patterns", H5T_STD_U8LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
        H5Dclose(d);
        H5Sclose(space);
        H5Fclose(f);
        kxtest::set_stored_precision(flipped, "patterns", 23304);
    }
    struct Case {
        std::map<std::string, std::string> settings;
        std::string text;  // the reader's own text, when the case has one to check
    };
    for (const Case& c : std::vector<Case>{
             {{{"patternfile", "'missing.bin'"}}, ""},
             {{{"patternx", "1"}}, ""},
             {{{"patterny", "2"}}, ""},
             {{{"patternfile", "'" + flipped + "'"}, {"patternfiletype", "'hdf5'"}, {"hdf5paths", "'patterns'"}},
              "flipped.h5: dataset 'patterns' holds values of the type \"8-bit unsigned integer, 23304-bit precision "
              "at bit offset 0\""}}) {
        PreviewRun run;
        for (const auto& [key, value] : c.settings) run.set(key, value);
        const std::string what = c.settings.begin()->second;
        const RunResult r = run.run();
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_NE(r.err.find("MasterSubroutine: Fatal error handling experimental pattern file"), std::string::npos)
            << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.out.find("when low pass filter"), std::string::npos);
    }
}

// A flat pattern cannot be normalised: the run ends naming the file and the pattern number. A value such as
// 0.1 leaves rounding noise in the single-precision sums; the pattern is still flat.
TEST(PreviewInput, FlatPatternIsRefusedNamingFileAndNumber)
{
    for (float value : {3.0f, 0.1f}) {
        PreviewRun run(std::vector<float>(480 * 480, value));
        const RunResult r = run.run();
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_NE(r.err.find("pattern 0 of file pattern.bin"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("standard deviation 0:"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("when low pass filter"), std::string::npos) << value;
    }
}

// A namelist file name must hold ".nml" (case-sensitive) somewhere; anything else is taken for JSON.
TEST(PreviewStartup, NamelistFileNameMustHoldDotNml)
{
    struct Case {
        std::string name;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"preview.nml.bak", 0}, {"preview.json", 1}, {"preview.NML", 1}}) {
        PreviewRun run;
        run.set("gridsize", "0");
        const RunResult r = run.run(c.name);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find("KXHREBSDpreview JSON input not yet implemented") != std::string::npos, c.status == 1)
            << c.name << ": " << r.err;
    }
}

}  // namespace
