// The output files of the two-beam run: their names and the start-up refusals of outputs that would replace
// an input or one another or cannot be written; the last phases: the text legend of every w value, the HDF5
// result file, the removal of the legend files it holds, and the side-by-side bright-field/dark-field images.
#include "hh4/phases/HHComputeImages.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fmt/core.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexhdflib/hhhdfmod.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/files.hpp"
#include "korvexlib/image.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

namespace kxhh4 {

std::string HHLegendName(int32_t i) { return local::datafile(fmt::format("legend_{:03d}.txt", i)); }

std::string HHImageName(const HH4NameListType& enl, int32_t i)
{
    return local::datafile(strings::filename(enl.imageprefix) + fmt::format("{:03d}", i) + "." +
                           strings::trim(enl.imagetype));
}

void HHCheckOutputFiles(const HH4NameListType& enl, std::string_view nmlfile)
{
    // Each output: the namelist fields that name it (if any), the file in words, its full name and what it
    // holds (the w value of an image).
    struct File {
        std::string fields, words, path, detail;
        bool image = false;
    };
    const auto refuse = [](const std::string& fields, const std::string& text) {
        error::fatalerror("HHComputeImages", fields.empty() ? text : fields + ": " + text);
    };

    const File result{fmt::format("outputfile = '{}'", strings::trim(enl.outputfile)), "the result file",
                      hhhdfmod::hh4resultfile(enl), ""};
    std::vector<File> others;  // the outputs besides the result file
    if (enl.diagnostics == 1) others.push_back({"diagnostics = 1", "the diagnostics file", kDiagnosticsFile, ""});
    const int32_t wcount = std::max(enl.wcount, 0);
    if (strings::filename(enl.imageprefix) != "undefined")
        for (int32_t i = 1; i <= wcount; ++i)
            others.push_back({fmt::format("imageprefix = '{}', imagetype = '{}'", strings::trim(enl.imageprefix),
                                          strings::trim(enl.imagetype)),
                              "the image file", HHImageName(enl, i), fmt::format(" (w value {})", i), true});
    const auto named = [](const File& f) { return f.words + " " + f.path + f.detail; };
    const auto same = [](const std::string& a, const std::string& b) { return files::samefile(a, b); };

    // No output may replace an input: the namelist is read again for the result file, the crystal file when
    // the geometry is set up, after the diagnostics file is opened. Both as the readers open them.
    const std::pair<std::string, std::string> inputs[] = {
        {"the namelist file", std::string(nmlfile)}, {"the crystal file", strings::filename(enl.crystalfile)}};
    const auto check_inputs = [&](const File& out) {
        for (const auto& [words, input] : inputs)
            if (!input.empty() && same(out.path, input))
                refuse(out.fields, fmt::format("{} is {} {}, which it would replace", named(out), words, input));
    };
    check_inputs(result);
    for (const File& f : others) check_inputs(f);

    // Nor another output: an image would overwrite the result or the diagnostics, and so would the result the
    // diagnostics. The legend files are the run's own, under names no other file has, and meet none of them.
    const auto joined = [](const File& a, const File& b) {
        if (a.fields.empty()) return b.fields;
        return b.fields.empty() ? a.fields : a.fields + ", " + b.fields;
    };
    const auto check_pair = [&](const File& a, const File& b) {
        if (same(a.path, b.path))
            refuse(joined(a, b), fmt::format("{} is also {}, and one would replace the other", named(a), named(b)));
    };
    for (const File& f : others) check_pair(result, f);
    if (enl.diagnostics == 1)
        for (std::size_t k = 1; k < others.size(); ++k) check_pair(others.front(), others[k]);

    // Every output must be writable now, not after the work: an image also in a format the writer knows. The
    // legend files need a new file in the data folder.
    const auto check_writable = [&](const File& f) {
        const std::string why = f.image ? image::image_writeproblem(f.path) : files::outputproblem(f.path);
        if (!why.empty()) refuse(f.fields, named(f) + " " + why);
    };
    check_writable(result);
    for (const File& f : others) check_writable(f);
    if (wcount > 0) {
        const files::StagedFile probe(HHLegendName(1));
        if (probe.path().empty()) refuse("", fmt::format("the legend files cannot be written in the data folder: "
                                                         "a legend file beside {} {}",
                                                         HHLegendName(1), probe.problem()));
    }
}

std::vector<std::string> HHLegendRecords(const HH4NameListType& enl, const HHGeometry& g, const HHPicture& pic, float w)
{
    auto v3 = [](const std::array<int32_t, 3>& v, std::vector<io::FortranValue>& out) {
        for (int32_t c : v) out.emplace_back(c);
    };
    std::vector<std::string> rec;
    rec.push_back(io::fortranformat(
        "(4X,\"HH\",2X,\" TWO-BEAM \",F6.2,\" WL\",F6.2,\" WW\",F5.2,\" STR \",F5.2,\" FIN \",F7.3,\"TH\",F7.3,\"THBM\")",
        {pic.WL, pic.WW, g.START, g.FINISH, enl.thickness, g.THBM}));

    std::vector<io::FortranValue> v;
    v3(enl.burgers1, v);
    v.emplace_back(enl.burgersden1);
    v.emplace_back(0.0f);
    v3(enl.linedirection, v);
    v3(enl.gvector, v);
    v3(enl.beamdirection, v);
    v3(enl.foilnormal, v);
    v.emplace_back(w);
    v.emplace_back(1.0f);
    rec.push_back(io::fortranformat("(\" \",3I2,\"/\",I1,\"B   \",F8.4,\" Q1 \",3I2,\"U    \",3I2,\"G    \",3I2,"
                                    "\"BM   \",3I2,\"FN\",F7.3,\"W\",F9.3,\"BACK\")",
                                    v));
    v.clear();
    v3(enl.burgers2, v);
    v.emplace_back(g.burgersden[1]);
    v.emplace_back(0.0f);
    v.emplace_back(enl.sep);
    v3(enl.faultplane1, v);
    v3(enl.faultplane2, v);
    v3(enl.faultplane3, v);
    v3(enl.faultshift1, v);
    v.emplace_back(g.shiftden[0]);
    v3(enl.faultshift2, v);
    v.emplace_back(g.shiftden[1]);
    v3(enl.faultshift3, v);
    v.emplace_back(g.shiftden[2]);
    v.emplace_back(50);
    rec.push_back(io::fortranformat("(\" \",3I2,\"/\",I1,\"B2  \",F8.4,\" Q2 \",F5.2,\"SEP  \",3I2,\"FP1  \",3I2,"
                                    "\"FP2  \",3I2,\"FP3  \",3I2,\"/\",I1,\"SH1  \",3I2,\"/\",I1,\"SH2  \",3I2,\"/\","
                                    "I1,\"SH3  \",\" 4VS-SYM \",I2,\" NNNN\")",
                                    v));
    v.clear();
    v3(enl.burgers3, v);
    v.emplace_back(g.burgersden[2]);
    for (float f : {0.0f, enl.sep2, enl.fap1, enl.fap3, g.XIGEE, enl.nrows < 1 ? 0.0f : 5.0f, g.ANO}) v.emplace_back(f);
    rec.push_back(io::fortranformat("(\" \",3I2,\"/\",I1,\"B3  \",F8.4,\" Q3 \",F5.2,\"SEP2  \",F5.2,\" FAP1 \",F5.2,"
                                    "\" FAP3 \",F8.1,\" XIGEE \",F4.1,\" DELTA \",F8.5,\" ANO \")",
                                    v));
    v.clear();
    v3(enl.burgers4, v);
    v.emplace_back(g.burgersden[3]);
    v.emplace_back(0.0f);
    v.emplace_back(0);
    v.emplace_back(0);
    rec.push_back(io::fortranformat("(\" \",3I2,\"/\",I1,\"B4  \",F8.4,\" Q4 \",\" PIEZO=\",I1,\" IND=\",I1)", v));
    rec.push_back(io::fortranformat("(\"  G.B=\",F10.4,\"  G.(B X U)=\",F10.4)", {g.GB, g.GBU}));
    return rec;
}

void HHWriteLegend(const HH4NameListType& enl, const HHGeometry& g, const HHPicture& pic, int32_t i,
                   HHImages& img)
{
    // The legend goes to a file of this run's own, beside the place of legend_NNN.txt: no file of another run
    // or of the user is written, and the file goes with the run when it fails or is stopped.
    auto legend = std::make_unique<files::StagedFile>(HHLegendName(i));
    if (legend->path().empty())
        error::fatalerror("HHComputeImages", fmt::format("cannot create the legend file of w value {} beside {}: {}",
                                                         i, legend->target(), legend->problem()));
    const std::string name = legend->path();
    img.legends.push_back(std::move(legend));
    img.legendnames.push_back(name);
    io::message("  --> writing image legend to " + name);
    std::FILE* f = std::fopen(name.c_str(), "w");
    if (f == nullptr) error::fatalerror("HHComputeImages", "cannot create the legend file " + name);
    bool ok = true;
    for (const std::string& line : HHLegendRecords(enl, g, pic, pic.w[static_cast<std::size_t>(i - 1)]))
        ok = ok && std::fprintf(f, "%s\n", line.c_str()) >= 0;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) error::fatalerror("HHComputeImages", "cannot write the legend file " + name);
}

int HHWriteOutputs(const HH4NameListType& enl, HHImages& img, const std::string& tstart, std::string_view progname,
                   std::string_view nmlfile)
{
    // The result file, with the unscaled intensities and the legends.
    std::string tstop, date2;
    local::timestamp(tstop, date2);
    io::message(" Writing HDF5 outfile file ", "(/A)");
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hhhdfmod::writehh4_hdffile(enl, img.BF, img.DF, img.ncols, img.nrows, img.wcount, date2, tstart, tstop,
                               img.legendnames, progname, nmlfile);
    hdfsupport::h5close_korvex(status);

    // The legend files are in the result file now.
    io::message(" Cleaning up legend files (they have been added to the HDF5 output file)", "(/A/)");
    for (std::unique_ptr<files::StagedFile>& legend : img.legends) {
        if (std::remove(legend->path().c_str()) != 0)
            error::fatalerror("HHComputeImages", "cannot delete the legend file " + legend->path());
        legend.reset();
    }

    // Side-by-side images on one common intensity scale.
    if (strings::filename(enl.imageprefix) == "undefined" || img.wcount == 0) return 0;
    float mi = img.BF.empty() ? 0.0f : img.BF[0], ma = mi;
    for (const std::vector<float>* a : {&img.BF, &img.DF})
        for (float v : *a) {
            mi = std::min(mi, v);
            ma = std::max(ma, v);
        }
    // A flat run (all values equal) gives black images.
    for (std::vector<float>* a : {&img.BF, &img.DF})
        for (float& v : *a) v = ma > mi ? 255.0f * (v - mi) / (ma - mi) : 0.0f;

    const int32_t nx = 2 * img.ncols;
    int unwritten = 0;
    for (int32_t i = 1; i <= img.wcount; ++i) {
        const std::string name = HHImageName(enl, i);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(nx) * img.nrows);
        for (int32_t r = 1; r <= img.nrows; ++r)
            for (int32_t k = 1; k <= img.ncols; ++k) {
                const std::size_t row = static_cast<std::size_t>(r - 1) * nx;
                pixels[row + k - 1] = static_cast<std::uint8_t>(static_cast<int32_t>(img.bf(k, r, i)) & 0xFF);
                pixels[row + img.ncols + k - 1] = static_cast<std::uint8_t>(static_cast<int32_t>(img.df(k, r, i)) & 0xFF);
            }
        image::IMAGE_T im = image::image_build_i8(pixels, nx, img.nrows);
        if (image::image_empty(im)) io::message(" HHComputeImages: failed to convert array to image");
        int st = 0;
        std::string msg;
        image::image_write(im, name, st, msg);
        if (st != 0) {
            msg.resize(image::image_message_length, ' ');
            io::message(" HHComputeImages: failed to write image to file : " + msg);
            ++unwritten;
        } else {
            io::message(" BF/DF images written to " + name);
        }
        image::image_destroy(im);
    }
    return unwritten;
}

}  // namespace kxhh4
