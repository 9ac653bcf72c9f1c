// KXgammaOpenCL end to end: the device lines of the console, the result file (an existing file replaced, one group
// "Bright Field" with "BFImage" of extents nx, ny, 25) and what its amplitudes must show; and the start-up checks
// of both gamma programs' result paths.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "GammaCells.hpp"
#include "microstructure_writer.hpp"
#include "opencl_device.hpp"
#include "support/h5_read.hpp"
#include "support/program_run.hpp"

#include <gmock/gmock.h>

namespace {

using programrun::Namelist;
using programrun::RunProgram;
using programrun::TempDir;

const std::string kBin = std::string(KX_BINARY_DIR) + "/bin/";
const std::string kProgram = kBin + "KXgammaOpenCL";

Namelist BaseNamelist()
{
    return {{"voltage", "200.0"},
            {"mindspacing", "0.1"},
            {"eulerangles", "0.0, 0.0, 0.0"},
            {"gammacrystalfile", "'" + gammacells::kGammaCif + "'"},
            {"gammaprimecrystalfile", "'" + gammacells::kGammaPrimeCif + "'"},
            {"microstructurefile", "'micro.h5'"},
            {"outputfile", "'bf.h5'"}};
}

struct BFImage {
    std::array<hsize_t, 3> dims{};
    std::vector<float> data;
    bool onlygroup = false;
};

BFImage ReadBFImage(const std::string& path)
{
    BFImage r;
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return r;
    H5G_info_t info{};
    H5Gget_info(f, &info);
    r.onlygroup = info.nlinks == 1 && H5Lexists(f, "Bright Field", H5P_DEFAULT) > 0;
    kxtest::H5Dataset<float> image = kxtest::h5_read<float>(f, "Bright Field/BFImage");
    if (image.dims.size() == 3) {
        std::copy(image.dims.begin(), image.dims.end(), r.dims.begin());
        r.data = std::move(image.values);
    }
    H5Fclose(f);
    return r;
}

// A cuboidal variant-4 precipitate in the middle of a gamma matrix whose lower right quarter is translated to
// variant 1: the columns of the right half cross an antiphase boundary half way down, those of the left half do not.
// A small smooth displacement throughout.
devicetest::Voxel Precipitate(int x, int y, int z, int nx, int ny, int nz)
{
    devicetest::Voxel v;
    const bool inside = x >= nx / 4 && x < 3 * nx / 4 && y >= ny / 4 && y < 3 * ny / 4 && z >= nz / 4 && z < 3 * nz / 4;
    if (inside) v.eta[(x >= nx / 2 && z >= nz / 2) ? 0 : 3] = 1.0f;
    v.u = {0.002f * x, -0.001f * y, 0.0005f * z};
    return v;
}

TEST(KXgammaOpenCLRun, WritesBrightFieldStackAndReplacesAnOldFile)
{
    KX_REQUIRE_OPENCL();
    TempDir dir("kxgamma");
    const int nx = 8, ny = 6, nz = 16;
    ASSERT_TRUE(devicetest::WriteMicrostructure(dir / "micro.h5", nx, ny, nz,
                                                [&](int x, int y, int z) { return Precipitate(x, y, z, nx, ny, nz); }));
    {  // an old result file with other contents
        const hid_t f = H5Fcreate((dir / "bf.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        H5Gclose(H5Gcreate2(f, "Old", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        H5Fclose(f);
    }
    programrun::WriteNamelist(dir.path() / "run.nml", "KXgammaOpenCL", BaseNamelist());
    const auto r = RunProgram(dir.path(), kProgram, "run.nml", dir.path().string() + "/");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // The device phase's lines, in order, and the last line of the run.
    std::size_t at = r.out.find("--> size of phase field microstructure");
    ASSERT_NE(at, std::string::npos) << r.out;
    for (const char* line : {"--> Done allocating all GPU buffers.\n", "--> Done data transfer to all GPU buffers.\n",
                             "--> Done creating OpenCL executable.\n", "--> Done setting all kernel arguments.\n",
                             "--> kernel finished run. copying data now.\n", "--> Finished.\n"}) {
        const std::size_t next = r.out.find(line, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << line << r.out;
        at = next;
    }
    EXPECT_TRUE(r.out.ends_with("--> Finished.\n")) << r.out;

    const BFImage bf = ReadBFImage(dir / "bf.h5");
    EXPECT_TRUE(bf.onlygroup) << "the old contents must be gone";
    ASSERT_EQ(bf.dims, (std::array<hsize_t, 3>{25, ny, nx}));
    const auto amp = [&](int x, int y, int k) { return bf.data[static_cast<std::size_t>(x + nx * (y + ny * k))]; };
    for (float a : bf.data) {
        EXPECT_GE(a, 0.0f);
        EXPECT_LE(a, 1.0f);  // absorption only takes away
    }
    // Matrix columns (outside the precipitate) all alike; the precipitate excites superlattice beams that pure
    // gamma cannot, and the two halves across the antiphase boundary differ in some of them.
    const int xm = 0, ym = 0;
    double transmitted = amp(xm, ym, 0);
    EXPECT_GT(transmitted, 0.1);
    for (int k = 0; k < 25; ++k) EXPECT_NEAR(amp(nx - 1, ny - 1, k), amp(xm, ym, k), 1e-6);
    double maxboundary = 0;
    for (int k = 0; k < 25; ++k) maxboundary = std::max(maxboundary, std::abs(double(amp(3, 3, k)) - amp(4, 3, k)));
    EXPECT_GT(maxboundary, 1e-3) << "columns through the antiphase boundary must differ from those beside it";
    double maxprecipitate = 0;
    for (int k = 0; k < 25; ++k) maxprecipitate = std::max(maxprecipitate, std::abs(double(amp(3, 3, k)) - amp(0, 0, k)));
    EXPECT_GT(maxprecipitate, 1e-3) << "the precipitate must show against the matrix";
}

// A cubic crystal written out in P1 (every atom of the cell listed, the identity its only operation) is the same
// crystal as its space group gives: the gamma' of L1_2 Ni3Al so written gives the image of the Pm-3m file.
TEST(KXgammaOpenCLRun, CubicCrystalWrittenOutInP1GivesTheImageOfItsGroup)
{
    KX_REQUIRE_OPENCL();
    TempDir dir("kxgamma");
    const int nx = 4, ny = 4, nz = 8;
    ASSERT_TRUE(devicetest::WriteMicrostructure(dir / "micro.h5", nx, ny, nz,
                                                [&](int x, int y, int z) { return Precipitate(x, y, z, nx, ny, nz); }));
    std::string p1 = programrun::ReadText(gammacells::kGammaPrimeCif);
    const std::string group = "_space_group_IT_number           221\n_space_group_name_H-M_alt        'P m -3 m'\n";
    ASSERT_NE(p1.find(group), std::string::npos);
    p1.replace(p1.find(group), group.size(), "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n");
    p1 += "Ni2 Ni 0.5 0.0 0.5 1.0 0.370\nNi3 Ni 0.5 0.5 0.0 1.0 0.370\n";
    { std::ofstream(dir / "p1.cif") << p1; }
    std::vector<float> images[2];
    for (int k = 0; k < 2; ++k) {
        Namelist nml = BaseNamelist();
        if (k == 1) nml["gammaprimecrystalfile"] = "'" + (dir / "p1.cif") + "'";
        programrun::WriteNamelist(dir.path() / "run.nml", "KXgammaOpenCL", nml);
        const auto r = RunProgram(dir.path(), kProgram, "run.nml", dir.path().string() + "/");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        images[k] = ReadBFImage(dir / "bf.h5").data;
    }
    ASSERT_FALSE(images[0].empty());
    EXPECT_EQ(images[0], images[1]);
}

// Refusals that end the run with status 1, a message naming what is wrong, and no result file.
TEST(KXgammaOpenCLRun, DeviceNumbersAreRefusedByName)
{
    KX_REQUIRE_OPENCL();
    const struct {
        const char* key;
        const char* value;
        const char* message;
        const char* result;
    } cases[] = {{"platformnumber", "7", "platform number 7 asked for", "bf.h5"},
                 {"devicenumber", "0", "device number 0 asked for", "bf.h5"}};
    for (const auto& c : cases) {
        TempDir dir("kxgamma");
        ASSERT_TRUE(devicetest::WriteMicrostructure(dir / "micro.h5", 2, 2, 4,
                                                    [](int, int, int) { return devicetest::Voxel{}; }));
        Namelist nml = BaseNamelist();
        nml[c.key] = c.value;
        programrun::WriteNamelist(dir.path() / "run.nml", "KXgammaOpenCL", nml);
        const auto r = RunProgram(dir.path(), kProgram, "run.nml", dir.path().string() + "/");
        EXPECT_EQ(r.status, 1) << c.key;
        EXPECT_TRUE(testing::Value(r.err, testing::ContainsRegex(c.message))) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / c.result)) << c.key;
    }
}

// Both gamma programs, each with its namelist group and the routine that names its refusals.
struct GammaProgram {
    const char* name;
    const char* routine;
    const char* kernel;  // the kernel source it builds
};
constexpr GammaProgram kGammaPrograms[] = {{"KXgammaOpenCL", "gammaGPU:", "gamma.cl"},
                                           {"KXgammaSTEM", "gamma_STEMDCI:", "gammaSTEM.cl"}};

// A result path that leads to one of the run's inputs (the namelist, a crystal file, also through a symbolic
// link, the microstructure, either program's kernel source wherever the runs look for it: in their folder, also
// through a link to no file yet, and in the suite's kernels folder, which they read when their folder has none)
// ends the run before any work, naming both files, and every file stays as it was.
TEST(KXgammaRuns, AResultPathThatIsAnInputIsRefusedBeforeTheWork)
{
    namespace fs = std::filesystem;
    const struct {
        const char* outputfile;
        const char* field;
        const char* input;  // as the run names it, in the folder
        const char* kernel = "";  // for the kernel sources: whose (own, other) and where (here, suite, link)
    } cases[] = {{"run.nml", "namelist file", "run.nml"},
                 {"Ni.cif", "gammacrystalfile", "Ni.cif"},
                 {"Ni3Al-link.cif", "gammaprimecrystalfile", "Ni3Al.cif"},
                 {"micro.h5", "microstructurefile", "micro.h5"},
                 {"", "kernel source", "", "own here"},
                 {"", "kernel source", "", "other here"},
                 {"", "kernel source", "", "own suite"},
                 {"", "kernel source", "", "other suite"},
                 // A link in the run's folder, named as the kernel, that leads to no file yet: the result
                 // would become the kernel of later runs there.
                 {"o2.h5", "kernel source", "", "own link"}};
    for (const GammaProgram& p : kGammaPrograms)
        for (const auto& c : cases) {
            TempDir dir("kxgamma");
            ASSERT_TRUE(devicetest::WriteMicrostructure(dir / "micro.h5", 2, 2, 4,
                                                        [](int, int, int) { return devicetest::Voxel{}; }));
            fs::copy_file(gammacells::kGammaCif, dir / "Ni.cif");
            fs::copy_file(gammacells::kGammaPrimeCif, dir / "Ni3Al.cif");
            fs::create_symlink("Ni3Al.cif", dir / "Ni3Al-link.cif");
            Namelist nml = BaseNamelist();
            nml["gammacrystalfile"] = "'" + (dir / "Ni.cif") + "'";
            nml["gammaprimecrystalfile"] = "'" + (dir / "Ni3Al.cif") + "'";
            // Either program's kernel source, as the runs look for it: in their current folder, and then in the
            // suite's kernels folder (named relative to the data folder).
            const std::string kind = c.kernel;
            const std::string kernelname =
                kind.starts_with("own") ? p.kernel : &p == &kGammaPrograms[0] ? kGammaPrograms[1].kernel
                                                                             : kGammaPrograms[0].kernel;
            const bool suite = kind.ends_with("suite");
            const fs::path suitekernel = fs::path(KX_SOURCE_DIR) / "gamma/kernels" / kernelname;
            if (kind == "own link") fs::create_symlink(c.outputfile, dir / kernelname);
            const std::string outputfile = suite                  ? fs::relative(suitekernel, dir.path()).string()
                                           : kind.ends_with("here") ? kernelname
                                                                    : c.outputfile;
            const auto suitebefore = programrun::FolderContents(suitekernel.parent_path());
            nml["outputfile"] = "'" + outputfile + "'";
            programrun::WriteNamelist(dir.path() / "run.nml", p.name, nml);
            const auto before = programrun::FolderContents(dir.path());

            // A run that wrongly took the suite's kernel source for its result could not replace it: it may write
            // no byte.
            const auto r = suite ? programrun::RunProgramOnFullDisk(dir.path(), kBin + p.name, "run.nml",
                                                                    dir.path().string() + "/", 0)
                                 : RunProgram(dir.path(), kBin + p.name, "run.nml", dir.path().string() + "/");
            EXPECT_EQ(r.status, 1) << p.name << " " << outputfile;
            const std::string input = std::string(c.field) == "namelist file" ? c.input
                                      : suite                               ? suitekernel.string()
                                      : !kind.empty()                       ? dir / kernelname
                                                                            : dir / c.input;
            EXPECT_NE(r.err.find(std::string(p.routine) + " outputfile = '" + outputfile + "': the result file " +
                                 (dir / outputfile) + " is the " + c.field + " " + input + ", which it would replace"),
                      std::string::npos)
                << p.name << " " << kind << " " << r.err;
            EXPECT_EQ(r.out.find("--> Finished initializing gamma phase"), std::string::npos) << p.name << r.out;
            EXPECT_EQ(programrun::ChangedFiles(before, programrun::FolderContents(dir.path())),
                      std::vector<std::string>{})
                << p.name << " " << outputfile;
            EXPECT_EQ(programrun::FolderContents(suitekernel.parent_path()), suitebefore) << p.name;
        }
}

// A result path where no result can be written ends the run before any work, named with the reason: a folder,
// a FIFO, a folder that does not exist, a link to no file; each stays as it was.
TEST(KXgammaRuns, AnUnwritableResultPathIsRefusedBeforeTheWork)
{
    namespace fs = std::filesystem;
    const struct {
        const char* outputfile;
        std::string reason;  // after the path
    } cases[] = {{"outdir", "is a folder"},
                 {"pipe.h5", "is a FIFO (named pipe), not a regular file"},
                 {"nosuch/out.h5", "cannot be created: its folder {}nosuch does not exist"},
                 {"deadlink.h5", "is a symbolic link to no file"}};
    for (const GammaProgram& p : kGammaPrograms)
        for (const auto& c : cases) {
            TempDir dir("kxgamma");
            ASSERT_TRUE(devicetest::WriteMicrostructure(dir / "micro.h5", 2, 2, 4,
                                                        [](int, int, int) { return devicetest::Voxel{}; }));
            fs::create_directory(dir / "outdir");
            ASSERT_EQ(mkfifo((dir / "pipe.h5").c_str(), 0644), 0);
            fs::create_symlink("nowhere.h5", dir / "deadlink.h5");
            Namelist nml = BaseNamelist();
            nml["outputfile"] = std::string("'") + c.outputfile + "'";
            programrun::WriteNamelist(dir.path() / "run.nml", p.name, nml);
            const auto before = programrun::FolderContents(dir.path());

            const auto r = RunProgram(dir.path(), kBin + p.name, "run.nml", dir.path().string() + "/");
            EXPECT_EQ(r.status, 1) << p.name << " " << c.outputfile;
            std::string reason = c.reason;
            if (const std::size_t at = reason.find("{}"); at != std::string::npos)
                reason.replace(at, 2, dir.path().string() + "/");
            EXPECT_NE(r.err.find(std::string(p.routine) + " the result file " + (dir / c.outputfile) + " " + reason),
                      std::string::npos)
                << p.name << " " << r.err;
            EXPECT_EQ(r.out.find("--> Finished initializing gamma phase"), std::string::npos) << p.name << r.out;
            EXPECT_EQ(r.out.find("OPENCL"), std::string::npos) << p.name << r.out;
            EXPECT_EQ(programrun::ChangedFiles(before, programrun::FolderContents(dir.path())),
                      std::vector<std::string>{})
                << p.name << " " << c.outputfile;
        }
}

// A disk that fills up while the result file is written (2 MB for the files the program writes, enough for the
// OpenCL compiler's files, not for the 2.5 MB result): the failed write is reported with its cause, status 1; no
// crash, and the console is complete. The earlier result of that name is kept as it was and no temporary stays.
TEST(KXgammaOpenCLRun, FullDiskKeepsTheEarlierResultAndLeavesNoTemporary)
{
    KX_REQUIRE_OPENCL();
    TempDir dir("kxgamma");
    ASSERT_TRUE(devicetest::WriteMicrostructure(dir / "micro.h5", 160, 160, 2,
                                                [](int, int, int) { return devicetest::Voxel{}; }));
    {  // an earlier result
        const hid_t f = H5Fcreate((dir / "bf.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        H5Gclose(H5Gcreate2(f, "Earlier", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        H5Fclose(f);
    }
    programrun::WriteNamelist(dir.path() / "run.nml", "KXgammaOpenCL", BaseNamelist());
    const auto before = programrun::FolderContents(dir.path());
    const auto r = programrun::RunProgramOnFullDisk(dir.path(), kProgram, "run.nml", dir.path().string() + "/", 4096);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("--> Finished.\n")) << r.out;
    EXPECT_NE(r.err.find("gammaGPU: could not write the result file " + (dir / "bf.h5")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(programrun::ChangedFiles(before, programrun::FolderContents(dir.path())), std::vector<std::string>{});
}

// A short reflection list (a large d-spacing cut-off) fills only its own planes; the others stay zero and the
// console says so.
TEST(KXgammaOpenCLRun, FewerThan25ReflectionsLeaveTheOtherPlanesZero)
{
    KX_REQUIRE_OPENCL();
    TempDir dir("kxgamma");
    ASSERT_TRUE(devicetest::WriteMicrostructure(dir / "micro.h5", 3, 2, 8, [](int x, int, int) {
        devicetest::Voxel v;
        v.eta[3] = x == 1 ? 1.0f : 0.0f;
        return v;
    }));
    Namelist nml = BaseNamelist();
    nml["mindspacing"] = "0.2";
    programrun::WriteNamelist(dir.path() / "run.nml", "KXgammaOpenCL", nml);
    const auto r = RunProgram(dir.path(), kProgram, "run.nml", dir.path().string() + "/");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string label = "--> Number of reflections in gamma prime phase = ";
    const std::size_t at = r.out.find(label);
    ASSERT_NE(at, std::string::npos);
    const int n = std::stoi(r.out.substr(at + label.size(), 3));
    ASSERT_LT(n, 25);
    EXPECT_NE(r.out.find("--> only " + std::to_string(n) + " reflections: planes " + std::to_string(n + 1) +
                         " to 25 of the bright-field stack are zero\n--> Finished.\n"),
              std::string::npos)
        << r.out;
    const BFImage bf = ReadBFImage(dir / "bf.h5");
    ASSERT_EQ(bf.dims, (std::array<hsize_t, 3>{25, 2, 3}));
    for (int k = n; k < 25; ++k)
        for (int p = 0; p < 6; ++p) EXPECT_EQ(bf.data[static_cast<std::size_t>(6 * k + p)], 0.0f) << "plane " << k + 1;
    EXPECT_GT(bf.data[0], 0.5f) << "the transmitted beam keeps most of the electrons in a 4 nm foil";
}

}  // namespace
