// Runs the built preview program in a fresh temporary folder on the Si pattern divided by its static
// background, and reads back what it printed and the 8-bit PNG images it wrote.
#pragma once

#include "support/program_run.hpp"
#include "tools/StaticBackground.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace preview_test {

namespace fs = std::filesystem;

// The flat-field corrected Si pattern (480 x 480), read once per test process.
inline const std::vector<float>& SiPattern()
{
    static const std::vector<float> p = [] {
        int nx = 0, ny = 0;
        std::string why;
        auto v = fixture::DivideByStaticBackground(KX_TEST_DATA_DIR "/ebsd/si_in.h5", nx, ny, why);
        if (v.empty() || nx != 480 || ny != 480) ADD_FAILURE() << "Si fixture: " << why;
        return v;
    }();
    return p;
}

// The top-left w x h corner of the Si pattern.
inline std::vector<float> SiCrop(int w, int h)
{
    std::vector<float> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[x + static_cast<std::size_t>(w) * y] = SiPattern()[x + 480u * y];
    return out;
}

using programrun::RunResult;

inline std::string Slurp(const fs::path& p) { return programrun::ReadText(p); }

// A temporary working folder with the pattern file "pattern.bin" and a namelist built from key/value
// pairs (values written as they stand, strings with their quotes).
class PreviewRun {
public:
    explicit PreviewRun(const std::vector<float>& pattern = SiPattern())
    {
        fixture::WriteFloat32Binary((dir() / "pattern.bin").string(), pattern);
        nml_ = {{"patternwidth", "480"},    {"patternheight", "480"},  {"scanwidth", "1"},
                {"roiexponent", "6"},       {"gridsize", "5"},         {"nregionsmin", "1"},
                {"highpassmax", "0.4"},     {"lowpassmax", "0.5"},     {"patternfile", "'pattern.bin'"},
                {"patternfiletype", "'binary'"}, {"previewfile", "'preview.png'"}, {"xcffile", "'xcf.png'"}};
    }

    const fs::path& dir() const { return dir_.path(); }
    void set(const std::string& key, const std::string& value) { nml_[key] = value; }
    void unset(const std::string& key) { nml_.erase(key); }
    const std::map<std::string, std::string>& namelist() const { return nml_; }

    // Writes the namelist under `name` and runs the program on it with KX_DATAPATH = `datapath` (the
    // working folder when empty).
    RunResult run(const std::string& name = "preview.nml", const std::string& datapath = {}) const
    {
        programrun::WriteNamelist(dir() / name, "KXHREBSDpreview", nml_);
        const std::string dp = datapath.empty() ? dir().string() + "/" : datapath;
        return programrun::RunProgram(dir(), KX_BINARY_DIR "/bin/KXHREBSDpreview", "'" + name + "'", dp);
    }

private:
    kxtest::TempDir dir_{"kxpreview"};
    std::map<std::string, std::string> nml_;
};

// The lines of a text, without their newlines.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) lines.push_back(l);
    return lines;
}

// An 8-bit grayscale PNG read back with libpng: pixels (column, row), first index fastest, row 1 on top.
struct Gray8 {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    unsigned char at(int col, int row) const { return pixels[(col - 1) + static_cast<std::size_t>(width) * (row - 1)]; }
};

inline Gray8 ReadPng(const fs::path& file)
{
    Gray8 img;
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, file.c_str())) {
        ADD_FAILURE() << "cannot read " << file << ": " << pi.message;
        return img;
    }
    pi.format = PNG_FORMAT_GRAY;
    img.width = static_cast<int>(pi.width);
    img.height = static_cast<int>(pi.height);
    img.pixels.resize(PNG_IMAGE_SIZE(pi));
    if (!png_image_finish_read(&pi, nullptr, img.pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot decode " << file << ": " << pi.message;
        img = Gray8{};
    }
    return img;
}

}  // namespace preview_test
