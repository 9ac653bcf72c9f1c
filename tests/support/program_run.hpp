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

// Runs `program args` like RunProgram, on a disk that fills up: the files the program writes may grow to
// `blocks` blocks of 512 bytes only, and the limit's signal is ignored, so writes beyond it fail as on a full
// disk. The console goes through pipes, outside the limit.
inline RunResult RunProgramOnFullDisk(const fs::path& dir, const std::string& program, const std::string& args,
                                      const std::string& datapath, int blocks)
{
    const std::string d = dir.string();
    // The limit holds in a subshell, so that the status file is written outside it (also with a limit of 0).
    const std::string cmd = "cd '" + d + "' && { KX_DATAPATH='" + datapath + "' sh -c \"trap '' XFSZ; (ulimit -f " +
                            std::to_string(blocks) + "; '" + program + "' " + args +
                            " < /dev/null); echo \\$? > status.txt\" 2>&1 1>&3 | cat > stderr.txt; } 3>&1 | " +
                            "cat > stdout.txt";
    RunResult r;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    r.status = std::stoi(ReadText(dir / "status.txt"));
    r.out = ReadText(dir / "stdout.txt");
    r.err = ReadText(dir / "stderr.txt");
    return r;
}

}  // namespace programrun
