// Failures of the host set-up: microstructure files that lack the group or a dataset or disagree in their
// extents, bad list-builder and matrix arguments; and the start-up's handling of the namelist file name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "GammaCells.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/Startup.hpp"
#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/mbmodule.hpp"
#include "support/expect_error.hpp"
#include "support/program_run.hpp"
#include "tools/GammaMicrostructure.hpp"

namespace {

// A microstructure file with the given datasets (name, first extent, nx, ny, nz) in the group `group`.
struct Dataset {
    std::string name;
    int d1, nx, ny, nz;
};
void WriteFile(const std::string& path, const std::string& group, const std::vector<Dataset>& sets)
{
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack;
    ASSERT_EQ(hdfsupport::hdf_createfile(path, stack), 0);
    ASSERT_EQ(hdfsupport::hdf_creategroup(group, stack), 0);
    for (const Dataset& d : sets) {
        std::vector<float> v(static_cast<std::size_t>(d.d1 * d.nx * d.ny * d.nz), 0.25f);
        ASSERT_EQ(hdfsupport::hdf_writedatasetfloatarray4d(d.name, v.data(), d.d1, d.nx, d.ny, d.nz, stack), 0);
    }
    hdfsupport::hdf_pop(stack, true);
}

TEST(MicrostructureErrors, MessagesNameTheFileAndTheDataset)
{
    programrun::TempDir dir("kxgamma");
    setenv("KX_DATAPATH", dir.path().c_str(), 1);
    struct Case {
        std::string group;
        std::vector<Dataset> sets;
        std::string regex;
    };
    const std::vector<Case> cases = {
        {"Other", {{"OP", 4, 2, 2, 2}, {"DF", 3, 2, 2, 2}}, "bad.h5 has no group \"MicrostructureData\""},
        {"MicrostructureData", {{"DF", 3, 2, 2, 2}}, "bad.h5: dataset \"MicrostructureData/OP\" is missing"},
        {"MicrostructureData", {{"OP", 4, 2, 2, 2}}, "bad.h5: dataset \"MicrostructureData/DF\" is missing"},
        {"MicrostructureData", {{"OP", 3, 2, 2, 2}, {"DF", 3, 2, 2, 2}},
         "bad.h5: dataset \"OP\" holds 3 order parameters per voxel, at least 4"},
        {"MicrostructureData", {{"OP", 4, 2, 2, 2}, {"DF", 2, 2, 2, 2}},
         "bad.h5: dataset \"DF\" holds 2 displacement components per voxel, at least 3"},
        {"MicrostructureData", {{"OP", 4, 2, 3, 2}, {"DF", 3, 2, 2, 2}},
         "bad.h5: dataset \"OP\" has 2 x 3 x 2 voxels, dataset \"DF\" 2 x 2 x 2"},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "bad.h5", c.group, c.sets);
        kxgamma::Microstructure micro;
        testing::internal::CaptureStdout();
        EXPECT_ERROR(kxgamma::ReadMicrostructure("bad.h5", "OP", "KXgammaOpenCL", micro), 1,
                     "KXgammaOpenCL: .*" + c.regex);
        testing::internal::GetCapturedStdout();
    }
    // Not an HDF5 file at all.
    { std::ofstream(dir / "text.h5") << "not hdf5\n"; }
    kxgamma::Microstructure micro;
    testing::internal::CaptureStdout();
    EXPECT_ERROR(kxgamma::ReadMicrostructure("text.h5", "CPLP", "KXgammaSTEM", micro), 1,
                 "KXgammaSTEM: .*text.h5 could not be opened as an HDF5 file");
    // A missing file: the fatal error before anything is printed about opening it.
    EXPECT_ERROR(kxgamma::ReadMicrostructure("none.h5", "OP", "KXgammaOpenCL", micro), 1,
                 "KXgammaOpenCL: microstructure file not found");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "--> opening text.h5\n");
    unsetenv("KX_DATAPATH");
}

// Crystal structure files that the programs cannot use end both runs naming the file, before any device work and
// without hanging: symmetry operations that are no group (the symmetry library crashed on them), and a cell so
// small that one slice's exponential would take some 1e5 sub-steps (the bright-field kernel ran for hours).
TEST(CrystalFileErrors, RefusedByNameBeforeTheDeviceWork)
{
    const std::string ni = programrun::ReadText(KX_SOURCE_DIR "/examples/crystals/Ni.cif");
    const std::string ni3al = programrun::ReadText(KX_SOURCE_DIR "/examples/crystals/Ni3Al.cif");
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string sg = "_space_group_IT_number           225\n";
    const std::string twice = replaced(ni, sg, "loop_\n_space_group_symop_operation_xyz\n'x,y,z'\n'x,y,z'\n");
    const std::string halfonly = replaced(ni, sg, "loop_\n_space_group_symop_operation_xyz\n'x+1/2,y+1/2,z'\n");
    const std::string tinyc = replaced(ni, "_cell_length_c                   3.524", "_cell_length_c 1e-5");
    const std::string tinycprime = replaced(ni3al, "_cell_length_c                   3.568", "_cell_length_c 1e-5");
    const std::string slice = "one 0.5 nm slice of its dynamical matrix has norm [0-9.e+]+ \\([0-9]+ reflections at 200 "
                              "kV\\), more than the 1000";
    struct Case {
        std::string program, routine;
        bool gammafile;  // the fixture replaces the gamma file (else the gamma' file)
        std::string text, regex;
    };
    const std::vector<Case> cases = {
        {"KXgammaOpenCL", "identifyspacegroup", true, twice, "operations 1 and 2 are the same \\(x,y,z\\)"},
        {"KXgammaSTEM", "identifyspacegroup", false, halfonly, "the identity x,y,z is not among them"},
        {"KXgammaOpenCL", "gammaGPU:", true, tinyc, "crystal structure file .*bad.cif: " + slice},
        {"KXgammaOpenCL", "gammaGPU:", false, tinycprime, "crystal structure file .*bad.cif: " + slice},
        {"KXgammaSTEM", "gamma_STEMDCI:", false, tinycprime, "crystal structure file .*bad.cif: " + slice},
    };
    for (const Case& c : cases) {
        programrun::TempDir dir("kxgamma");
        ASSERT_EQ(gammamicro::Write(dir / "micro.h5", gammamicro::Empty(2, 2, 2)), 0);
        { std::ofstream(dir / "bad.cif") << c.text; }
        const std::string bad = "'" + (dir / "bad.cif") + "'";
        programrun::WriteNamelist(dir / "run.nml", c.program,
                                  {{"gammacrystalfile", c.gammafile ? bad : "'" + gammacells::kGammaCif + "'"},
                                   {"gammaprimecrystalfile", c.gammafile ? "'" + gammacells::kGammaPrimeCif + "'" : bad},
                                   {"microstructurefile", "'micro.h5'"},
                                   {"outputfile", "'out.h5'"}});
        const auto r = programrun::RunProgram(dir.path(), std::string(KX_BINARY_DIR) + "/bin/" + c.program, "run.nml",
                                              dir.path().string() + "/");
        EXPECT_EQ(r.status, 1) << c.program << " " << c.regex << "\n" << r.out << r.err;
        EXPECT_TRUE(testing::Value(r.err, testing::ContainsRegex(c.routine + ".*" + c.regex))) << r.err;
        EXPECT_EQ(r.out.find("OPENCL"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("--> opening"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.h5"));
    }
}

TEST(LibraryErrors, CutOffFormAndCountAreChecked)
{
    crystal::UNITCELL cell;
    gvectors::ReflectionList list;
    int32_t n = 0;
    EXPECT_ERROR(initializers::initialize_reflectionlist(cell, list, {}, {0, 0, 1}, {0, 0, 1}, 0.0f, n), 1,
                 "d-spacing cut-off must be positive");
    EXPECT_ERROR(initializers::initialize_reflectionlist(cell, list, {}, {0, 0, 1}, {0, 0, 1}, 0.1f, n), 1,
                 "no wavelength or Fourier-coefficient table");
    list.append({0, 0, 0});
    std::vector<std::complex<double>> A;
    const gvectors::ReflectionListNode* rlr = nullptr;
    diffraction::ReflectionRecord rlp;
    EXPECT_ERROR(mbmodule::getdynmat(cell, list.head, rlr, rlp, A, 1, 0, "Bloch"), 1, "unknown dynamical-matrix form");
    cell.LUT.assign(1, {});
    cell.mLambda = 0.0025;
    EXPECT_ERROR(mbmodule::getdynmatmaster(cell, list.head, A, 2), 1, "the list holds 1 reflections, 2 were asked for");
}

// The start-up of both programs up to the namelist file name handed to the program's body.
TEST(Startup, NamelistFileNames)
{
    for (const local::ProgramInfo* info : {&kxgamma::kGammaOpenCL, &kxgamma::kGammaSTEM}) {
        struct Case {
            std::vector<std::string> args;
            int status;
            std::string body;  // the name the body receives, empty when it is not called
        };
        const std::vector<Case> cases = {
            {{}, 0, std::string(info->defaultnml)},
            {{"run.nml.old"}, 0, "run.nml.old"},
            {{"run.json"}, 1, ""},
        };
        for (const Case& c : cases) {
            std::vector<std::string> args = {std::string(info->progname)};
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            std::string got;
            testing::internal::CaptureStdout();
            const int status = local::run_program(static_cast<int>(argv.size()), argv.data(), *info,
                                                  [&](const std::string& nmlfile) { got = nmlfile; });
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(got, c.body);
            EXPECT_NE(out.find(std::string(info->progdesc)), std::string::npos);
            EXPECT_EQ(out.find("JSON input not yet implemented\n") != std::string::npos, c.body.empty());
        }
    }
}

}  // namespace
