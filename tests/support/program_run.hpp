// End-to-end test support: a temporary working folder (kxtest::TempDir), a namelist written from key/value
// pairs, and a run of a built program in that folder with KX_DATAPATH set, its console output captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace programrun {

namespace fs = std::filesystem;

// The working folder of a run is the tests' one scratch folder (also known by this name).
using kxtest::TempDir;

inline std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Namelist entries, written in key order as "key = value," lines; values are written as given (strings
// carry their own quotes).
using Namelist = std::map<std::string, std::string>;

inline void WriteNamelist(const fs::path& file, const std::string& group, const Namelist& nml)
{
    std::ofstream out(file);
    out << "&" << group << "\n";
    for (const auto& [key, value] : nml) out << " " << key << " = " << value << ",\n";
    out << "/\n";
}

struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs `program args` in `dir` with KX_DATAPATH = datapath; standard output and error are captured.
inline RunResult RunProgram(const fs::path& dir, const std::string& program, const std::string& args,
                            const std::string& datapath)
{
    const fs::path outfile = dir / "stdout.txt", errfile = dir / "stderr.txt";
    const std::string cmd = "cd '" + dir.string() + "' && KX_DATAPATH='" + datapath + "' '" + program + "' " + args +
                            " > '" + outfile.string() + "' 2> '" + errfile.string() + "' < /dev/null";
    const int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadText(outfile);
    r.err = ReadText(errfile);
    return r;
}

}  // namespace programrun
