// Helpers of the KXHREBSD end-to-end tests: a temporary working folder, a namelist written from key/value
// pairs, a run of the built program with KX_DATAPATH set, and readers of the result file (HDF5 C API).
#pragma once

#include <hdf5.h>
#include <gtest/gtest.h>

#include "support/h5_read.hpp"
#include "support/program_run.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hrebsdtest {

namespace fs = std::filesystem;

inline const std::string kProgram = std::string(KX_BINARY_DIR) + "/bin/KXHREBSD";
inline const std::string kFixtureMaker = std::string(KX_BINARY_DIR) + "/bin/make_strained_scan";
inline const std::string kNiScan = std::string(KX_TEST_DATA_DIR) + "/ebsd/ni_small_patterns.h5";
inline const std::string kSiPattern = std::string(KX_TEST_DATA_DIR) + "/ebsd/si_in.h5";

using programrun::Namelist;
using programrun::RunResult;

// A fresh folder per test, removed afterwards.
class TempDir : public kxtest::TempDir {
public:
    TempDir() : kxtest::TempDir("kxhrebsd") {}
};

// The 3 x 3 Ni scan with 16 x 16 windows, reference at scan row 1, column 1.
inline Namelist ni_namelist()
{
    return {{"patternwidth", "60"},     {"patternheight", "60"}, {"scanwidth", "3"},     {"scanheight", "3"},
            {"roicount", "21"},         {"roiexponent", "4"},    {"roiradius", "18"},    {"refx", "1"},
            {"refy", "1"},              {"pixelsize", "560.0"},  {"tiltangle", "70.0"},  {"c11", "246.5"},
            {"c12", "147.3"},           {"c44", "124.7"},        {"pcx", "25.64"},       {"pcy", "47.13"},
            {"pcl", "30.0"},            {"stepsize", "1.5"},     {"outputfile", "'result.h5'"},
            {"patternfile", "'" + kNiScan + "'"}, {"patternfiletype", "'hdf5'"},
            {"hdf5paths", "'Scan 1', 'EBSD', 'Data', 'patterns'"}};
}

inline void write_namelist(const std::string& file, const Namelist& nml)
{
    programrun::WriteNamelist(file, "KXHREBSD", nml);
}

inline std::string read_text(const std::string& file) { return programrun::ReadText(file); }

// Runs `program args` in `dir` with KX_DATAPATH = datapath; standard output and error are captured.
inline RunResult run_in(const TempDir& dir, const std::string& program, const std::string& args,
                        const std::string& datapath)
{
    return programrun::RunProgram(dir.path(), program, args, datapath);
}

// Writes the namelist as KXHREBSD.nml in dir and runs the program on it, results into dir.
inline RunResult run_hrebsd(const TempDir& dir, const Namelist& nml, const std::string& nmlname = "KXHREBSD.nml")
{
    write_namelist(dir / nmlname, nml);
    return run_in(dir, kProgram, "'" + nmlname + "'", dir.path().string());
}

// ---- result file readers ----

// A dataset with its dims and stored type, values as doubles.
using H5Data = kxtest::H5Dataset<double>;

inline H5Data read_h5(const std::string& file, const std::string& path) { return kxtest::h5_read<double>(file, path); }

// Names of the members of a group, in name order.
// The members of a group, by name or in the order they were written.
inline std::vector<std::string> h5_members(const std::string& file, const std::string& group,
                                           H5_index_t order = H5_INDEX_NAME)
{
    std::vector<std::string> names;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return names;
    const hid_t g = H5Gopen2(f, group.c_str(), H5P_DEFAULT);
    if (g >= 0) {
        H5Literate(
            g, order, H5_ITER_INC, nullptr,
            [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
                static_cast<std::vector<std::string>*>(data)->emplace_back(name);
                return 0;
            },
            &names);
        H5Gclose(g);
    }
    H5Fclose(f);
    return names;
}

// Number of times `needle` occurs in `text`.
inline int count_of(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

}  // namespace hrebsdtest
