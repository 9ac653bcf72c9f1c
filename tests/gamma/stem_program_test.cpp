// KXgammaSTEM end to end: the console lines of a run, its refusals, and what its amplitudes must equal: the
// bright-field program's amplitudes when the probe does not converge, the untilted beam in the central direction
// at any convergence, and one answer for every probe position of a uniform crystal.
#include "gamma/phases/HostSetup.hpp"
#include "korvexlib/crystal.hpp"
#include "gamma/phases/gamma_STEMDCI.hpp"

#include "GammaCells.hpp"
#include "opencl_device.hpp"
#include "support/h5_read.hpp"
#include "support/program_run.hpp"
#include "tools/GammaMicrostructure.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using programrun::Namelist;
using programrun::RunProgram;
using programrun::TempDir;

const std::string kBin = std::string(KX_BINARY_DIR) + "/bin/";

Namelist STEMNamelist(const std::string& convergence)
{
    return {{"voltage", "200.0"},
            {"mindspacing", "0.12"},
            {"eulerangles", "10.0, 3.0, 0.0"},
            {"convergence", convergence},
            {"gammacrystalfile", "'" + gammacells::kGammaCif + "'"},
            {"gammaprimecrystalfile", "'" + gammacells::kGammaPrimeCif + "'"},
            {"microstructurefile", "'micro.h5'"},
            {"outputfile", "'stem.h5'"}};
}

struct STEMFile {
    int32_t n = 0, numk = 0;
    std::vector<int32_t> hkl;
    std::vector<float> amp;  // (nx, ny, numk, n), first index fastest
    std::vector<hsize_t> dims;
};

STEMFile ReadSTEM(const std::string& path)
{
    STEMFile r;
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return r;
    const auto n = kxtest::h5_read<int32_t>(f, "KXData/STEMDCI/numreflections").values;
    const auto k = kxtest::h5_read<int32_t>(f, "KXData/STEMDCI/numk").values;
    if (!n.empty()) r.n = n[0];
    if (!k.empty()) r.numk = k[0];
    r.hkl = kxtest::h5_read<int32_t>(f, "KXData/STEMDCI/hkl").values;
    kxtest::H5Dataset<float> amp = kxtest::h5_read<float>(f, "KXData/STEMDCI/Intensities");
    r.amp = std::move(amp.values);
    r.dims = std::move(amp.dims);
    H5Fclose(f);
    return r;
}

std::vector<float> ReadBF(const std::string& path)
{
    return kxtest::h5_read<float>(path, "Bright Field/BFImage").values;
}

// Variant 4 above an antiphase boundary half way down in the columns x >= 1, variant 1 below it, mixed with the
// other variant in the row y = 1; a smooth displacement field. The order parameters sum to 1 (no gamma) except,
// with `gammacolumn`, in the column x = 2, which is half gamma.
gammamicro::Field VariantsOnly(int nx, int ny, int nz, bool gammacolumn = false)
{
    gammamicro::Field f = gammamicro::Empty(nx, ny, nz);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const std::size_t v = f.voxel(x, y, z);
                const bool lower = x >= 1 && z >= nz / 2;
                f.op[4 * v + (lower ? 0 : 3)] = 1.0f - 0.25f * static_cast<float>(y);
                f.op[4 * v + (lower ? 3 : 0)] = 0.25f * static_cast<float>(y);
                f.df[3 * v] = 0.004f * static_cast<float>(z) + 0.01f * static_cast<float>(x);
                f.df[3 * v + 1] = -0.003f * static_cast<float>(z * y);
                f.df[3 * v + 2] = 0.002f * static_cast<float>(x + y);
                if (gammacolumn && x == 2)
                    for (int c = 0; c < 4; ++c) f.op[4 * v + c] *= 0.5f;
            }
    return f;
}

// Convergence 0: all 317 directions are the incident beam; every direction's amplitudes equal the bright-field
// program's for the same reflections (matched by Miller indices), column by column. The one difference of the two
// models: the diagonal carries gamma's mean inner potential U_0 in gamma.cl and gamma-prime's U_0' here, so in a voxel
// with gamma weight w_0 the bright-field amplitudes are smaller by exp(-(pi/2) w_0 lambda Im(U_0 - U_0')).
TEST(KXgammaSTEMRun, ZeroConvergenceEqualsBrightField)
{
    KX_REQUIRE_OPENCL();
    for (const bool gammacolumn : {false, true}) {
        TempDir dir("kxstem");
        const int nx = 3, ny = 2, nz = 8;
        const gammamicro::Field field = VariantsOnly(nx, ny, nz, gammacolumn);
        ASSERT_EQ(gammamicro::Write(dir / "micro.h5", field), 0);

        Namelist stem = STEMNamelist("0.0");
        programrun::WriteNamelist(dir / "KXgammaSTEM.nml", "KXgammaSTEM", stem);
        const auto rs = RunProgram(dir.path(), kBin + "KXgammaSTEM", "KXgammaSTEM.nml", dir.path().string() + "/");
        ASSERT_EQ(rs.status, 0) << rs.out << rs.err;

        Namelist bf = stem;
        bf.erase("convergence");
        bf["outputfile"] = "'bf.h5'";
        programrun::WriteNamelist(dir / "KXgammaOpenCL.nml", "KXgammaOpenCL", bf);
        const auto rb = RunProgram(dir.path(), kBin + "KXgammaOpenCL", "KXgammaOpenCL.nml", dir.path().string() + "/");
        ASSERT_EQ(rb.status, 0) << rb.out << rb.err;

        // The bright-field program's reflections, in its order, and the two phases' U_0.
        namelisthandlers::GammaOpenCLNameListType enl;
        namelisthandlers::getkxgammaopenclnamelist(dir / "KXgammaOpenCL.nml", enl);
        setenv("KX_DATAPATH", (dir.path().string() + "/").c_str(), 1);
        testing::internal::CaptureStdout();
        kxgamma::GammaHostSetup host;
        kxgamma::GammaOpenCLHostSetup(enl, host);
        testing::internal::GetCapturedStdout();
        unsetenv("KX_DATAPATH");
        const crystal::UNITCELL& g = host.phases.gammacell;
        const crystal::UNITCELL& gp = host.phases.gammaprimecell;
        const double dImU0 = (g.mLambda * g.lut(0, 0, 0) - gp.mLambda * gp.lut(0, 0, 0)).imag();

        const STEMFile s = ReadSTEM(dir / "stem.h5");
        const std::vector<float> bfimage = ReadBF(dir / "bf.h5");
        ASSERT_EQ(s.numk, 317);
        ASSERT_EQ(bfimage.size(), static_cast<std::size_t>(nx * ny * 25));
        const int nbf = std::min(25, host.reflections.n);
        ASSERT_GT(nbf, 10);
        double worst = 0.0, largest = 0.0, smallestfactor = 1.0;
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                double factor = 1.0;
                for (int z = 0; z < nz; ++z) {
                    double w0 = 1.0;
                    for (int c = 0; c < 4; ++c) w0 -= field.op[4 * field.voxel(x, y, z) + c];
                    factor *= std::exp(-0.5 * 3.14159265358979 * w0 * dImU0);
                }
                smallestfactor = std::min(smallestfactor, factor);
                for (int k = 0; k < nbf; ++k) {
                    const auto& hkl = host.reflections.hkl[k];
                    int found = -1;
                    for (int i = 0; i < s.n; ++i)
                        if (s.hkl[3 * i] == hkl[0] && s.hkl[3 * i + 1] == hkl[1] && s.hkl[3 * i + 2] == hkl[2]) found = i;
                    ASSERT_GE(found, 0) << hkl[0] << " " << hkl[1] << " " << hkl[2];
                    const float b = bfimage[(static_cast<std::size_t>(k) * ny + y) * nx + x];
                    if (k > 0) largest = std::max(largest, static_cast<double>(b));
                    for (int m = 0; m < 317; ++m) {
                        const float a = s.amp[((static_cast<std::size_t>(found) * 317 + m) * ny + y) * nx + x];
                        worst = std::max(worst, std::abs(a * factor - b));
                    }
                }
            }
        EXPECT_LT(worst, 1e-4) << "gamma column " << gammacolumn;
        EXPECT_GT(largest, 0.05);  // diffracted beams are really excited
        if (gammacolumn) {
            EXPECT_LT(smallestfactor, 1.0 - 2e-4) << dImU0;  // the difference is there and accounted for
        }
    }
}

// The central direction (159) is the untilted beam whatever the convergence: with a beam set that every tilt
// keeps, its amplitudes at 5 mrad equal those of a run without convergence, while other directions differ.
TEST(KXgammaSTEMRun, CentralDirectionIsTheUntiltedBeam)
{
    KX_REQUIRE_OPENCL();
    TempDir dir("kxstem");
    const int nx = 2, ny = 1, nz = 6;
    ASSERT_EQ(gammamicro::Write(dir / "micro.h5", VariantsOnly(nx, ny, nz)), 0);
    // The [001] zone-axis beams up to 220: kept for every direction of the cone.
    const std::set<std::array<int32_t, 3>> beams = {{2, 0, 0},  {-2, 0, 0}, {0, 2, 0},  {0, -2, 0}, {1, 0, 0},
                                                    {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}, {1, 1, 0},  {-1, -1, 0},
                                                    {1, -1, 0}, {-1, 1, 0}, {2, 2, 0},  {-2, 2, 0}};
    const initializers::ReflectionFilter keep = [&](const std::array<int32_t, 3>& g) { return beams.count(g) > 0; };
    std::array<STEMFile, 2> runs;
    for (int r = 0; r < 2; ++r) {
        Namelist nml = STEMNamelist(r == 0 ? "0.0" : "5.0");
        nml["eulerangles"] = "0.0, 0.0, 0.0";
        nml["mindspacing"] = "0.1";
        programrun::WriteNamelist(dir / "run.nml", "KXgammaSTEM", nml);
        namelisthandlers::GammaSTEMNameListType enl;
        namelisthandlers::getkxgammastemnamelist(dir / "run.nml", enl);
        setenv("KX_DATAPATH", (dir.path().string() + "/").c_str(), 1);
        testing::internal::CaptureStdout();
        kxgamma::gamma_STEMDCI(enl, "KXgammaSTEM", dir / "run.nml", keep);
        testing::internal::GetCapturedStdout();
        unsetenv("KX_DATAPATH");
        runs[r] = ReadSTEM(dir / "stem.h5");
    }
    ASSERT_EQ(runs[0].n, 15);
    ASSERT_EQ(runs[0].hkl, runs[1].hkl);
    const std::size_t n = 15, pos = nx * ny;
    double centre = 0.0, other = 0.0;
    for (std::size_t g = 0; g < n; ++g)
        for (std::size_t p = 0; p < pos; ++p) {
            const float untilted = runs[0].amp[(g * 317 + 0) * pos + p];
            centre = std::max(centre, static_cast<double>(std::abs(runs[1].amp[(g * 317 + 158) * pos + p] - untilted)));
            other = std::max(other, static_cast<double>(std::abs(runs[1].amp[(g * 317 + 0) * pos + p] - untilted)));
        }
    EXPECT_LT(centre, 1e-6);
    EXPECT_GT(other, 1e-3);
}

// All order parameters 0 and no displacement: a uniform gamma crystal, the same amplitudes at every probe
// position, and no superlattice beam ever excited (gamma has no superlattice coefficients). The console shows
// the device lines in their order and the progress.
TEST(KXgammaSTEMRun, UniformGammaAndConsole)
{
    KX_REQUIRE_OPENCL();
    TempDir dir("kxstem");
    const int nx = 3, ny = 2, nz = 4;
    ASSERT_EQ(gammamicro::Write(dir / "micro.h5", gammamicro::Empty(nx, ny, nz)), 0);
    programrun::WriteNamelist(dir / "KXgammaSTEM.nml", "KXgammaSTEM", STEMNamelist("3.0"));
    const auto r = RunProgram(dir.path(), kBin + "KXgammaSTEM", "", dir.path().string() + "/");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const STEMFile s = ReadSTEM(dir / "stem.h5");
    ASSERT_EQ(s.dims, (std::vector<hsize_t>{static_cast<hsize_t>(s.n), 317, ny, nx}));
    const std::size_t pos = nx * ny;
    for (std::size_t e = 0; e < s.amp.size(); e += pos)
        for (std::size_t p = 1; p < pos; ++p) ASSERT_EQ(s.amp[e + p], s.amp[e]) << e;
    for (int g = 0; g < s.n; ++g) {
        const int h = s.hkl[3 * g], k = s.hkl[3 * g + 1], l = s.hkl[3 * g + 2];
        const bool fundamental = (std::abs(h) % 2 == std::abs(k) % 2) && (std::abs(k) % 2 == std::abs(l) % 2);
        if (fundamental) continue;
        for (std::size_t m = 0; m < 317; ++m) EXPECT_EQ(s.amp[(g * 317 + m) * pos], 0.0f) << g;
    }

    const std::vector<std::string> lines = {
        "--> size of phase field microstructure (in voxels) =   3 X   2 X   4\n",
        "--> Finished initializing the OPENCL devices.\n",
        "Device selected : ",
        "--> Done creating master excitation error list\n",
        "--> All quantities for kernel code calculated. Launching OpenCL part of code...\n",
        "--> Done allocating all GPU buffers.\n",
        "--> Done data transfer to all GPU buffers.\n",
        "--> Done creating OpenCL executable.\n",
        "completed    16.60 %\nOpenCL execution time (min) = ",
        "completed   100.00 %\nOpenCL execution time (min) = ",
        "Finished executing kernel. Writing data to:" + (dir / "stem.h5") + "\n",
        "--> Releasing device memory.\n"};
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << line << "\n" << r.out;
        at = found + line.size();
    }
}

// The inputs of a run on an empty nx x ny x nz microstructure whose result "stem.h5" stands in the folder
// already, from an earlier run.
void WriteRunOverAnEarlierResult(const TempDir& dir, int nx, int ny, int nz)
{
    ASSERT_EQ(gammamicro::Write(dir / "micro.h5", gammamicro::Empty(nx, ny, nz)), 0);
    { std::ofstream(dir / "stem.h5") << "an earlier result"; }
    Namelist nml = STEMNamelist("1.0");
    nml["mindspacing"] = "0.2";
    nml["eulerangles"] = "0.0, 0.0, 0.0";
    programrun::WriteNamelist(dir / "KXgammaSTEM.nml", "KXgammaSTEM", nml);
}

// A disk that fills up while the beam amplitudes are written (2 MB for the files the program writes, enough for the
// OpenCL compiler's files, not for the 2.6 MB result): the failed write is reported with its cause, status 1; no
// crash, and the console is complete up to the writing. The earlier result of that name is kept as it was and no
// temporary stays.
TEST(KXgammaSTEMRun, FullDiskKeepsTheEarlierResultAndLeavesNoTemporary)
{
    KX_REQUIRE_OPENCL();
    TempDir dir("kxstem");
    WriteRunOverAnEarlierResult(dir, 16, 14, 2);
    const auto before = programrun::FolderContents(dir.path());
    const auto r = programrun::RunProgramOnFullDisk(dir.path(), kBin + "KXgammaSTEM", "KXgammaSTEM.nml",
                                                    dir.path().string() + "/", 4096);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Finished executing kernel. Writing data to:" + (dir / "stem.h5")), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("gamma_STEMDCI: could not write the result file " + (dir / "stem.h5")), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(programrun::ChangedFiles(before, programrun::FolderContents(dir.path())), std::vector<std::string>{});
}

// A run stopped during its probe scan, by any signal that ends a process (SIGTERM, as a queue or a user ends it;
// SIGUSR1, which the OpenCL compiler's own handlers would swallow; SIGALRM; a console reader that goes away, as
// `KXgammaSTEM file.nml | head -n 30` does): the run ends by that signal, the earlier result of that name is
// kept as it was, and no temporary or partial file stays behind. (SIGQUIT, which a shell has a background job
// ignore, is tested with the other signals on the staged file itself.)
TEST(KXgammaSTEMRun, ARunStoppedDuringTheScanKeepsTheEarlierResult)
{
    KX_REQUIRE_OPENCL();
    for (int sig : {SIGTERM, SIGUSR1, SIGALRM, SIGPIPE}) {
        TempDir dir("kxstem");
        WriteRunOverAnEarlierResult(dir, 24, 24, 4);
        const auto before = programrun::FolderContents(dir.path());
        programrun::RunResult r;
        if (sig == SIGPIPE) {
            // The run starts with SIGPIPE's default action, whatever the test runner left ignored (a shell cannot
            // undo an ignored signal it started with).
            struct SigpipeDefault {
                void (*previous)(int) = std::signal(SIGPIPE, SIG_DFL);
                ~SigpipeDefault() { std::signal(SIGPIPE, previous); }
            } sigpipedefault;
            const std::string d = dir.path().string();
            const std::string cmd = "cd '" + d + "' && KX_DATAPATH='" + d + "/' bash -c \"'" + kBin +
                                    "KXgammaSTEM' KXgammaSTEM.nml 2> stderr.txt < /dev/null | head -n 30 > stdout.txt;"
                                    " echo \\${PIPESTATUS[0]} > status.txt\"";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            r = programrun::ReadRunFiles(dir.path());
        } else {
            r = programrun::RunProgramStopped(dir.path(), kBin + "KXgammaSTEM", "KXgammaSTEM.nml",
                                              dir.path().string() + "/", "completed ", sig);
        }
        EXPECT_EQ(r.status, 128 + sig) << sig << r.out << r.err;
        EXPECT_NE(r.out.find("completed "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Finished executing kernel"), std::string::npos) << "the scan must still be running" << r.out;
        EXPECT_EQ(programrun::ChangedFiles(before, programrun::FolderContents(dir.path())), std::vector<std::string>{})
            << sig;
    }
}

// Refusals: a namelist name without ".nml", a probe semi-angle the cone cannot serve (before the crystal files are
// read) and a microstructure file that does not exist. (Result paths that cannot be written are refused with those
// of KXgammaOpenCL.)
TEST(KXgammaSTEMRun, Refusals)
{
    TempDir dir("kxstem");
    programrun::WriteNamelist(dir / "run.json", "KXgammaSTEM", STEMNamelist("1.0"));
    const auto json = RunProgram(dir.path(), kBin + "KXgammaSTEM", "run.json", dir.path().string() + "/");
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("JSON input not yet implemented"), std::string::npos) << json.out << json.err;

    // No microstructure file is there: a namelist that passes the start-up ends at its read.
    const std::string cone = "the probe semi-angle must lie between 0 and 59.8 mrad for mindspacing = 0.12 nm; in a "
                             "wider cone a reflection of the list can reach |sg| = 2/nm in some direction";
    struct Case {
        std::string convergence, message;
    };
    const std::vector<Case> cases = {
        {"1.0", "KXgammaSTEM: microstructure file not found"},
        {"59.8", "KXgammaSTEM: microstructure file not found"},
        {"59.9", "gamma_STEMDCI: convergence = 59.9: " + cone},
        {"-1.0", "gamma_STEMDCI: convergence = -1: " + cone},
        {"1e38", "gamma_STEMDCI: convergence = 1e+38: " + cone},
    };
    for (const Case& c : cases) {
        programrun::WriteNamelist(dir / "KXgammaSTEM.nml", "KXgammaSTEM", STEMNamelist(c.convergence));
        const auto run = RunProgram(dir.path(), kBin + "KXgammaSTEM", "KXgammaSTEM.nml", dir.path().string() + "/");
        EXPECT_EQ(run.status, 1) << c.convergence;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.convergence << ": " << run.err;
        EXPECT_EQ(run.out.find("--> opening"), std::string::npos) << c.convergence;
        if (c.message.find("convergence") != std::string::npos) {
            EXPECT_EQ(run.out.find("Finished initializing gamma phase"), std::string::npos) << c.convergence;
        }
    }
}

}  // namespace
