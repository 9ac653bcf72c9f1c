// The STEM-DCI result file: layout, extents, the namelist as text and values, the stop time, and the
// replacement of an existing file.
#include "gamma/phases/STEMResultFile.hpp"

#include "gamma/phases/ResultFileTarget.hpp"
#include "korvexlib/error.hpp"

#include "support/h5_read.hpp"
#include "support/program_run.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using programrun::TempDir;

std::vector<hsize_t> Dims(hid_t file, const std::string& path) { return kxtest::h5_read<float>(file, path).dims; }

template <class T>
std::vector<T> Read(hid_t file, const std::string& path)
{
    return kxtest::h5_read<T>(file, path).values;
}

struct Written {
    std::string console;
};

// Writes a result file of a 3 x 2 scan with n = 4 reflections through both phases of the writer; `during` runs
// between them, in place of the scan.
Written WriteFile(const TempDir& dir, const std::string& path, const namelisthandlers::GammaSTEMNameListType& enl,
                  const std::string& nmlfile, std::string& date, const std::function<void()>& during = {})
{
    crystal::UNITCELL cell;
    cell.fname = "gamma.cif";
    cell.a = cell.b = cell.c = 0.354;
    cell.SYM_SGnum = 225;
    const int32_t n = 4, numk = 317, nx = 3, ny = 2;
    std::vector<int32_t> hkl = {0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<float> klist(3 * 441, 0.0f);
    for (int m = 0; m < numk; ++m) klist[3 * m + 2] = 398.0f + 0.001f * m;
    std::vector<float> amp(static_cast<std::size_t>(nx) * ny * numk * n);
    for (std::size_t i = 0; i < amp.size(); ++i) amp[i] = static_cast<float>(i);

    testing::internal::CaptureStdout();
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack;
    files::StagedFile result(path);
    kxgamma::STEMResultFileCreate(stack, result, enl, "KXgammaSTEM", nmlfile, date, "10:00:00.000", cell);
    EXPECT_EQ(stack.size(), 1u);  // the file stays open during the scan
    if (during) during();
    kxgamma::STEMResults r;
    r.wavelength = 0.0025079f;
    r.n = n;
    r.hkl = hkl;
    r.numk = numk;
    r.klist = klist;
    r.nx = nx;
    r.ny = ny;
    r.Intensities = amp;
    kxgamma::STEMResultFileFinish(stack, result, date, r);
    (void)dir;
    return {testing::internal::GetCapturedStdout()};
}

TEST(STEMResultFile, LayoutAndValues)
{
    TempDir dir("kxstemfile");
    const std::string path = dir / "stem.h5";
    const std::string nmlfile = dir / "KXgammaSTEM.nml";
    { std::ofstream(nmlfile) << "&KXgammaSTEM\n convergence = 4.5,\n outputfile = 'stem.h5',\n/\n"; }
    namelisthandlers::GammaSTEMNameListType enl;
    enl.convergence = 4.5f;
    enl.eulerangles = {10.0f, 20.0f, 30.0f};
    enl.gammacrystalfile = "gamma.cif";
    enl.gammaprimecrystalfile = "gammaprime.cif";
    enl.microstructurefile = "micro.h5";
    enl.outputfile = "stem.h5";
    std::string date = "Jan 01 2000";
    const Written w = WriteFile(dir, path, enl, nmlfile, date);
    EXPECT_EQ(w.console, "Finished executing kernel. Writing data to:" + path + "\n");

    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    // Extents, slowest first in HDF5.
    EXPECT_EQ(Dims(f, "KXData/STEMDCI/hkl"), (std::vector<hsize_t>{4, 3}));
    EXPECT_EQ(Dims(f, "KXData/STEMDCI/klist"), (std::vector<hsize_t>{317, 3}));
    EXPECT_EQ(Dims(f, "KXData/STEMDCI/Intensities"), (std::vector<hsize_t>{4, 317, 2, 3}));
    EXPECT_EQ(Read<int32_t>(f, "KXData/STEMDCI/numk"), std::vector<int32_t>{317});
    EXPECT_EQ(Read<int32_t>(f, "KXData/STEMDCI/numreflections"), std::vector<int32_t>{4});
    EXPECT_EQ(Read<float>(f, "KXData/STEMDCI/pixelsize"), std::vector<float>{1.0f});
    EXPECT_EQ(Read<float>(f, "KXData/STEMDCI/wavelength"), std::vector<float>{0.0025079f});
    const auto hkl = Read<int32_t>(f, "KXData/STEMDCI/hkl");
    EXPECT_EQ(hkl, (std::vector<int32_t>{0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 1, 0}));
    const auto klist = Read<float>(f, "KXData/STEMDCI/klist");
    ASSERT_EQ(klist.size(), 3u * 317u);
    EXPECT_FLOAT_EQ(klist[3 * 316 + 2], 398.0f + 0.001f * 316);
    // First index fastest: element (x, y, m, g) at ((g m_count + m) ny + y) nx + x.
    const auto amp = Read<float>(f, "KXData/STEMDCI/Intensities");
    ASSERT_EQ(amp.size(), 3u * 2u * 317u * 4u);
    for (std::size_t i = 0; i < amp.size(); i += 97) EXPECT_EQ(amp[i], static_cast<float>(i));

    // Header: program name and a stop time of 11 + 2 + 15 characters with the date of the end.
    EXPECT_EQ(kxtest::h5_read_strings(f, "KXheader/STEMDCI/ProgramName"), std::vector<std::string>{"KXgammaSTEM"});
    const auto stop = kxtest::h5_read_strings(f, "KXheader/STEMDCI/StopTime");
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].size(), 28u);
    EXPECT_EQ(stop[0].substr(0, 13), date + ", ");
    EXPECT_NE(date, "Jan 01 2000");
    EXPECT_EQ(kxtest::h5_read_strings(f, "KXheader/STEMDCI/StartTime")[0].substr(0, 12), "10:00:00.000");
    // Crystal data, namelist text and values.
    EXPECT_EQ(kxtest::h5_read_strings(f, "CrystalData/CrystalFileName"), std::vector<std::string>{"gamma.cif"});
    EXPECT_EQ(kxtest::h5_read_strings(f, "NMLfiles/STEMDCINML"),
              (std::vector<std::string>{"&KXgammaSTEM", " convergence = 4.5,", " outputfile = 'stem.h5',", "/"}));
    EXPECT_EQ(Read<float>(f, "NMLparameters/convergence"), std::vector<float>{4.5f});
    EXPECT_EQ(Read<float>(f, "NMLparameters/eulerangles"), (std::vector<float>{10.0f, 20.0f, 30.0f}));
    EXPECT_EQ(Read<float>(f, "NMLparameters/voltage"), std::vector<float>{200.0f});
    EXPECT_EQ(Read<int32_t>(f, "NMLparameters/devicenumber"), std::vector<int32_t>{1});
    EXPECT_EQ(kxtest::h5_read_strings(f, "NMLparameters/microstructurefile"), std::vector<std::string>{"micro.h5"});
    EXPECT_EQ(kxtest::h5_read_strings(f, "NMLparameters/gammaprimecrystalfile"),
              std::vector<std::string>{"gammaprime.cif"});
    H5Fclose(f);
}

// An existing file of the same name is replaced, with the message printed before the new file is made; it stays
// as it was during the scan (a run stopped there keeps it) and no temporary is left. A new name prints nothing
// before the end of the scan.
TEST(STEMResultFile, ReplacesAnExistingFile)
{
    TempDir dir("kxstemfile");
    const std::string path = dir / "old.h5";
    const std::string nmlfile = dir / "KXgammaSTEM.nml";
    { std::ofstream(nmlfile) << "&KXgammaSTEM\n/\n"; }
    { std::ofstream(path) << "not an HDF5 file"; }
    namelisthandlers::GammaSTEMNameListType enl;
    std::string date = "Jan 01 2000";
    std::string duringscan;
    const Written w = WriteFile(dir, path, enl, nmlfile, date, [&] { duringscan = programrun::ReadText(path); });
    EXPECT_EQ(w.console.rfind(" --> deleting old data file with the same name\n", 0), 0u) << w.console;
    EXPECT_EQ(duringscan, "not an HDF5 file");
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    EXPECT_EQ(Dims(f, "KXData/STEMDCI/Intensities").size(), 4u);
    H5Fclose(f);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KXgammaSTEM.nml", "old.h5"}));

    TempDir fresh("kxstemfile");
    date = "Jan 01 2000";
    const Written w2 = WriteFile(fresh, fresh / "new.h5", enl, nmlfile, date);
    EXPECT_EQ(w2.console.find("deleting"), std::string::npos);
}

// The message of the error that ends the run, or "" when the call returns.
template <class F>
std::string ErrorOf(F&& call)
{
    try {
        call();
    } catch (const error::Error& e) {
        return e.what();
    }
    return "";
}

// Only an old result file is replaced: a regular file, or a symbolic link to one (the link goes, its target
// stays). An empty directory of the result file's name, a link to a directory, a link to nothing, a FIFO and a
// missing folder end the run naming the path and why, and are left as they were; so does the writer itself,
// before it creates anything.
TEST(STEMResultFile, ReplacesOnlyAFileOrALinkToOne)
{
    namespace fs = std::filesystem;
    TempDir dir("kxstemfile");
    { std::ofstream(dir / "target.h5") << "someone else's data"; }
    fs::create_directory(dir / "outdir");
    fs::create_symlink(dir / "target.h5", dir / "filelink.h5");
    fs::create_symlink(dir / "outdir", dir / "dirlink.h5");
    fs::create_symlink(dir / "nowhere.h5", dir / "deadlink.h5");
    { std::ofstream(dir / "plain.h5") << "old result"; }
    ASSERT_EQ(mkfifo((dir / "pipe.h5").c_str(), 0644), 0);

    struct Case {
        const char* name;
        bool replace;
        std::string what;  // "" when the path is accepted
    };
    for (const Case& c :
         {Case{"absent.h5", false, ""}, Case{"plain.h5", true, ""}, Case{"filelink.h5", true, ""},
          Case{"outdir", false, "is a folder"}, Case{"dirlink.h5", false, "is a folder"},
          Case{"deadlink.h5", false, "is a symbolic link to no file"}, Case{"pipe.h5", false, "is a FIFO"},
          Case{"nosuch/stem.h5", false, "cannot be created: its folder " + (dir / "nosuch") + " does not exist"}}) {
        const std::string path = dir / c.name;
        bool replace = false;
        const std::string message = ErrorOf([&] { replace = kxgamma::ResultFileToReplace(path, "gamma_STEMDCI:"); });
        if (c.what.empty()) {
            EXPECT_EQ(message, "") << c.name;
            EXPECT_EQ(replace, c.replace) << c.name;
        } else {
            EXPECT_NE(message.find("gamma_STEMDCI: the result file " + path + " " + c.what),
                      std::string::npos)
                << c.name << ": " << message;
        }
    }

    // The writer on an empty directory: refused, the directory kept.
    namelisthandlers::GammaSTEMNameListType enl;
    const std::string nmlfile = dir / "KXgammaSTEM.nml";
    { std::ofstream(nmlfile) << "&KXgammaSTEM\n/\n"; }
    crystal::UNITCELL cell;
    hdfsupport::HDFStack stack;
    testing::internal::CaptureStdout();
    const std::string refused = ErrorOf([&] {
        files::StagedFile result(dir / "outdir");
        kxgamma::STEMResultFileCreate(stack, result, enl, "KXgammaSTEM", nmlfile, "Jan 01 2000", "10:00:00.000",
                                      cell);
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(refused.find("is a folder"), std::string::npos) << refused;
    EXPECT_TRUE(fs::is_directory(dir / "outdir"));
    EXPECT_EQ(stack.size(), 0u);

    // The writer on a link to a file: the link is replaced by the result file, the target keeps its contents.
    std::string date = "Jan 01 2000";
    const Written w = WriteFile(dir, dir / "filelink.h5", enl, nmlfile, date);
    EXPECT_EQ(w.console.rfind(" --> deleting old data file with the same name\n", 0), 0u) << w.console;
    EXPECT_FALSE(fs::is_symlink(dir / "filelink.h5"));
    EXPECT_TRUE(fs::is_regular_file(dir / "filelink.h5"));
    std::ifstream target(dir / "target.h5");
    std::string contents;
    std::getline(target, contents);
    EXPECT_EQ(contents, "someone else's data");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KXgammaSTEM.nml", "deadlink.h5", "dirlink.h5", "filelink.h5", "outdir",
                                               "pipe.h5", "plain.h5", "target.h5"}));
}

}  // namespace
