// Failures of the host set-up: microstructure files that lack the group or a dataset or disagree in their
// extents, bad list-builder and matrix arguments; and the start-up's handling of the namelist file name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "GammaCells.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/Startup.hpp"
#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/mbmodule.hpp"
#include "support/expect_error.hpp"
#include "support/h5_crafted.hpp"
#include "support/program_run.hpp"
#include "tools/GammaMicrostructure.hpp"

namespace {

// A dataset of a microstructure fixture, extents first index first (d1 values per voxel of nx x ny x nz). Every
// value is 0.25 but element `at` (storage order), which holds `value`; they are stored as `type`. Unwritten: chunked
// and nothing written, so that any extent costs a few kB and every value is the fill value `value`. Filtered: the
// chunks pass through a filter "lzf" that the fixture registers while it writes and withdraws afterwards, as a
// plugin the reading library does not have. precision > 0: the type's precision rewritten in the file's bytes.
struct Dataset {
    std::string name;
    hsize_t d1, nx, ny, nz;
    hid_t type = H5T_NATIVE_FLOAT;
    bool unwritten = false;
    std::size_t at = 0;
    double value = 0.25;
    bool filtered = false;
    std::uint16_t precision = 0;
};

constexpr H5Z_filter_t kLZF = 32000;
size_t PassThrough(unsigned, size_t, const unsigned[], size_t nbytes, size_t*, void**) { return nbytes; }

void WriteFile(const std::string& path, const std::string& group, const std::vector<Dataset>& sets)
{
    int status = 0;
    hdfsupport::h5open_korvex(status);
    const H5Z_class2_t lzf = {H5Z_CLASS_T_VERS, kLZF, 1, 1, "lzf", nullptr, nullptr, PassThrough};
    H5Zregister(&lzf);
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t g = H5Gcreate2(f, group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    for (const Dataset& d : sets) {
        const std::array<hsize_t, 4> dims = {d.nz, d.ny, d.nx, d.d1};
        const hid_t space = H5Screate_simple(4, dims.data(), nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        if (d.unwritten || d.filtered) {
            std::array<hsize_t, 4> chunk{};
            for (int i = 0; i < 4; ++i) chunk[i] = std::min<hsize_t>(dims[i], 64);
            H5Pset_chunk(dcpl, 4, chunk.data());
            H5Pset_fill_value(dcpl, H5T_NATIVE_DOUBLE, &d.value);
        }
        if (d.filtered) H5Pset_filter(dcpl, kLZF, H5Z_FLAG_MANDATORY, 0, nullptr);
        const hid_t dset = H5Dcreate2(g, d.name.c_str(), d.type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        EXPECT_GE(dset, 0) << d.name;
        if (!d.unwritten) {
            std::vector<double> v(static_cast<std::size_t>(d.d1 * d.nx * d.ny * d.nz), 0.25);
            if (!v.empty()) v[d.at] = d.value;
            EXPECT_GE(H5Dwrite(dset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0) << d.name;
        }
        H5Dclose(dset);
        H5Pclose(dcpl);
        H5Sclose(space);
    }
    H5Gclose(g);
    H5Fclose(f);
    H5Zunregister(kLZF);
    for (const Dataset& d : sets)
        if (d.precision > 0) kxtest::set_stored_precision(path, group + "/" + d.name, d.precision);
}

TEST(MicrostructureErrors, MessagesNameTheFileAndTheDataset)
{
    programrun::TempDir dir("kxgamma");
    setenv("KX_DATAPATH", dir.path().c_str(), 1);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // A 4-byte integer that uses 12 of its bits: a type HDF5 can describe, but no order parameter.
    const hid_t int12 = H5Tcopy(H5T_STD_I32LE);
    H5Tset_precision(int12, 12);
    struct Case {
        std::string group;
        std::vector<Dataset> sets;
        std::string regex;
        kxgamma::ColumnHostMemory columns{};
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
        // An image of nothing.
        {"MicrostructureData", {{"OP", 4, 0, 2, 2}, {"DF", 3, 0, 2, 2}},
         "bad.h5: datasets \"OP\" and \"DF\" have 0 x 2 x 2 voxels: every extent must be at least 1"},
        // Extents whose products wrap 64 bits (2^64 + 4 voxels; 2^66 values).
        {"MicrostructureData",
         {{"OP", 4, 2147418113, 1718039348, 5, H5T_NATIVE_FLOAT, true}, {"DF", 3, 2147418113, 1718039348, 5,
                                                                          H5T_NATIVE_FLOAT, true}},
         "bad.h5, group \"MicrostructureData\": dataset 'OP': 4 x 2147418113 x 1718039348 x 5 values, more than "
         "64-bit sizes can count"},
        {"MicrostructureData",
         {{"OP", 4, 16, 1u << 30, 1u << 30, H5T_NATIVE_FLOAT, true}, {"DF", 3, 16, 1u << 30, 1u << 30,
                                                                       H5T_NATIVE_FLOAT, true}},
         "dataset 'OP': 4 x 16 x 1073741824 x 1073741824 values, more than 64-bit sizes can count"},
        // Sizes that fit 64 bits but no machine: 2^40 voxels; and the amplitudes of 2^22 reflections per column.
        {"MicrostructureData",
         {{"OP", 4, 1u << 14, 1u << 14, 1u << 12, H5T_NATIVE_FLOAT, true}, {"DF", 3, 1u << 14, 1u << 14, 1u << 12,
                                                                              H5T_NATIVE_FLOAT, true}},
         "bad.h5 of nx x ny x nz = 16384 x 16384 x 4096 voxels needs 48378511622144 bytes of host memory, more than "
         "the [0-9]+ bytes of physical memory of this machine: 48378511622144 bytes for the order parameters and "
         "displacements as read"},
        {"MicrostructureData",
         {{"OP", 4, 1024, 1024, 1, H5T_NATIVE_FLOAT, true}, {"DF", 3, 1024, 1024, 1, H5T_NATIVE_FLOAT, true}},
         "needs 5576723005440000 bytes of host memory, more than the [0-9]+ bytes of physical memory of this machine: "
         "46137344 bytes for the order parameters .*, then 5576722976079872 bytes for the amplitudes",
         {4 * 317 * (std::uint64_t{1} << 22), "the amplitudes"}},
        // Types that make no sense: a one-byte integer of 23304 bits (one flipped byte), a 12-bit integer in 4 bytes.
        {"MicrostructureData", {{"OP", 4, 2, 2, 2}, {"DF", 3, 2, 2, 2, H5T_STD_U8LE, false, 0, 0, false, 23304}},
         "bad.h5, group \"MicrostructureData\": dataset 'DF' holds values of the type \"8-bit unsigned integer, "
         "23304-bit precision at bit offset 0\": only integers and floating-point numbers of 1, 2, 4 or 8 bytes"},
        {"MicrostructureData", {{"OP", 4, 2, 2, 2, int12}, {"DF", 3, 2, 2, 2}},
         "dataset 'OP' holds values of the type \"32-bit signed integer, 12-bit precision at bit offset 0\""},
        // Compressed by a filter the library does not have.
        {"MicrostructureData", {{"OP", 4, 2, 2, 2}, {"DF", 3, 2, 2, 2, H5T_NATIVE_FLOAT, false, 0, 0.25, true}},
         "bad.h5, group \"MicrostructureData\": dataset 'DF' is compressed with the filter 'lzf' \\(HDF5 filter "
         "32000\\), which this HDF5 library does not have"},
        // Values that are not finite: one NaN displacement, an infinite order parameter, a NaN fill value, and a
        // double beyond single precision.
        {"MicrostructureData", {{"OP", 4, 2, 2, 2}, {"DF", 3, 2, 2, 2, H5T_NATIVE_FLOAT, false, 16, nan}},
         "bad.h5: dataset \"MicrostructureData/DF\" holds nan at element \\(2, 2, 1, 2\\) \\(component, x, y, z, "
         "counted from 1\\): order parameters and displacements must be finite"},
        {"MicrostructureData", {{"OP", 4, 2, 2, 2, H5T_NATIVE_FLOAT, false, 31, -inf}, {"DF", 3, 2, 2, 2}},
         "dataset \"MicrostructureData/OP\" holds -inf at element \\(4, 2, 2, 2\\)"},
        {"MicrostructureData", {{"OP", 4, 2, 2, 2, H5T_NATIVE_FLOAT, true, 0, nan}, {"DF", 3, 2, 2, 2}},
         "dataset \"MicrostructureData/OP\" holds nan at element \\(1, 1, 1, 1\\)"},
        {"MicrostructureData", {{"OP", 4, 2, 2, 2}, {"DF", 3, 2, 2, 2, H5T_IEEE_F64LE, false, 4, 1e39}},
         "dataset \"MicrostructureData/DF\" holds inf at element \\(2, 2, 1, 1\\)"},
        // A finite displacement whose phase factors overflow single precision (NaN amplitudes before).
        {"MicrostructureData",
         {{"OP", 4, 2, 2, 2}, {"DF", 3, 2, 2, 2, H5T_NATIVE_FLOAT, false, 7, 3e38}},
         "dataset \"MicrostructureData/DF\" holds 3e\\+38 at element \\(2, 1, 2, 1\\) \\(component, x, y, z, counted "
         "from 1\\): displacements beyond 100000 lattice parameters leave no digit of their phase factors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regex);
        WriteFile(dir / "bad.h5", c.group, c.sets);
        kxgamma::Microstructure micro;
        testing::internal::CaptureStdout();
        EXPECT_ERROR(kxgamma::ReadMicrostructure("bad.h5", "OP", "KXgammaOpenCL", micro, c.columns), 1,
                     "KXgammaOpenCL: .*" + c.regex);
        testing::internal::GetCapturedStdout();
    }
    H5Tclose(int12);
    // Not an HDF5 file at all.
    { std::ofstream(dir / "text.h5") << "not hdf5\n"; }
    kxgamma::Microstructure micro;
    testing::internal::CaptureStdout();
    EXPECT_ERROR(kxgamma::ReadMicrostructure("text.h5", "CPLP", "KXgammaSTEM", micro), 1,
                 "KXgammaSTEM: .*text.h5 could not be opened as an HDF5 file");
    // A missing file: the fatal error before anything is printed about opening it.
    EXPECT_ERROR(kxgamma::ReadMicrostructure("none.h5", "OP", "KXgammaOpenCL", micro), 1,
                 "KXgammaOpenCL: microstructure file not found");
    // A path that is a loop of links is no missing file: the system's reason is named.
    std::filesystem::create_symlink("loop.h5", dir / "loop.h5");
    EXPECT_ERROR(kxgamma::ReadMicrostructure("loop.h5", "CPLP", "KXgammaSTEM", micro), 1,
                 "KXgammaSTEM: microstructure file .*loop.h5 cannot be reached: Too many levels of symbolic links");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "--> opening text.h5\n");
    unsetenv("KX_DATAPATH");
}

// Crystal structure files that the programs cannot use end both runs naming the file, before any device work and
// without hanging: symmetry operations that are no group (the symmetry library crashed on them), and a cell so
// small that one slice's exponential would take some 1e5 sub-steps (the bright-field kernel ran for hours), three
// lengths so small that the single-precision shift of the diagonal alone does. Crystals that are not cubic (the
// model's variants and displacements presuppose a cubic lattice; a hexagonal gamma' ran with status 0) and a cell
// that does not have the symmetry of its space group are refused naming the file.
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
    auto lengths = [&](const std::string& text, const std::string& from, const std::string& to) {
        std::string out = text;
        for (const char* axis : {"a", "b", "c"}) {
            out = replaced(out, fmt::format("_cell_length_{}                   {}", axis, from),
                           fmt::format("_cell_length_{} {}", axis, to));
        }
        return out;
    };
    const std::string tinyc = lengths(ni, "3.524", "1e-5");
    const std::string tinycprime = lengths(ni3al, "3.568", "1e-5");
    // Fm-3m on a cell with c = 1e-5 Angstrom: the cell does not have the symmetry of its group.
    const std::string flatfcc = replaced(ni, "_cell_length_c                   3.524", "_cell_length_c 1e-5");
    // Ni3Al's atoms in P6/mmm with a 120 degree angle: a hexagonal gamma'.
    const std::string hexagonal =
        replaced(replaced(replaced(ni3al, "_space_group_IT_number           221", "_space_group_IT_number 191"),
                          "_space_group_name_H-M_alt        'P m -3 m'\n", ""),
                 "_cell_angle_gamma                90", "_cell_angle_gamma 120");
    // All three lengths 1e-4 Angstrom: the mean inner potential on the diagonal is so large that its shift, done
    // in single precision on the device, leaves a rounding of some 1e6 although the exact shifted norm is small.
    const std::string tinycell =
        replaced(replaced(replaced(ni, "_cell_length_a                   3.524", "_cell_length_a 1e-4"),
                          "_cell_length_b                   3.524", "_cell_length_b 1e-4"),
                 "_cell_length_c                   3.524", "_cell_length_c 1e-4");
    // A primitive tetragonal Ni cell with c = 3e-4 Angstrom (couplings some 3000 times those of Ni, a shifted norm
    // of about 940): no longer cubic.
    const std::string thintetragonal =
        replaced(replaced(replaced(ni, "_cell_length_c                   3.524", "_cell_length_c 3e-4"), sg,
                          "_space_group_IT_number 123\n"),
                 "_space_group_name_H-M_alt        'F m -3 m'\n", "");
    const std::string slice = "one 0.5 nm slice of its dynamical matrix has norm [0-9.e+]+ \\([0-9]+ reflections at 200 "
                              "kV\\), more than the 400";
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
        {"KXgammaOpenCL", "gammaGPU:", true, tinycell, "crystal structure file .*bad.cif: " + slice},
        {"KXgammaSTEM", "gamma_STEMDCI:", true, tinycell, "crystal structure file .*bad.cif: " + slice},
        {"KXgammaOpenCL", "InitializeGammaPhases", true, thintetragonal,
         "crystal structure file .*bad.cif: the gamma crystal is not cubic \\(space group 123 "},
        {"KXgammaOpenCL", "InitializeGammaPhases", false, hexagonal,
         "crystal structure file .*bad.cif: the gamma' crystal is not cubic \\(space group 191 \\(P6/mmm\\)"},
        {"KXgammaSTEM", "InitializeGammaPhases", false, hexagonal, "bad.cif: the gamma' crystal is not cubic"},
        {"KXgammaSTEM", "crystaldata", true, flatfcc,
         "bad.cif.*does not have the symmetry of operation .* of space group 225 \\(Fm-3m\\)"},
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
