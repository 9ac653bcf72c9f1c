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
#include <vector>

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

// What a folder holds, name by name: a file's bytes, "link to <target>" for a symbolic link, "folder" or
// "other" for the rest; the console captures of the runs (stdout.txt, stderr.txt, status.txt) left out. Two
// equal snapshots: nothing was changed, added or left behind.
inline std::map<std::string, std::string> FolderContents(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "stdout.txt" || name == "stderr.txt" || name == "status.txt") continue;
        if (e.is_symlink())
            files[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            files[name] = ReadText(e.path());
        else
            files[name] = e.is_directory() ? "folder" : "other";
    }
    return files;
}

// The names whose entry differs between two snapshots of a folder: changed, removed or added.
inline std::vector<std::string> ChangedFiles(const std::map<std::string, std::string>& before,
                                             const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& [name, was] : before) {
        const auto now = after.find(name);
        if (now == after.end())
            changed.push_back(name + " (removed)");
        else if (now->second != was)
            changed.push_back(name + " (changed)");
    }
    for (const auto& [name, now] : after)
        if (before.count(name) == 0) changed.push_back(name + " (added)");
    return changed;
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

// The status, standard output and error of a run that a shell command left in status.txt, stdout.txt and
// stderr.txt of `dir`.
inline RunResult ReadRunFiles(const fs::path& dir)
{
    RunResult r;
    r.status = std::stoi(ReadText(dir / "status.txt"));
    r.out = ReadText(dir / "stdout.txt");
    r.err = ReadText(dir / "stderr.txt");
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
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadRunFiles(dir);
}

// Runs `program args` like RunProgram and stops it with signal `sig` once its standard output holds `marker`
// (sent at once if the run ends first). The status is the shell's: 128 + sig for a run the signal ended.
inline RunResult RunProgramStopped(const fs::path& dir, const std::string& program, const std::string& args,
                                   const std::string& datapath, const std::string& marker, int sig)
{
    const std::string d = dir.string();
    const std::string cmd = "cd '" + d + "' && { KX_DATAPATH='" + datapath + "' '" + program + "' " + args +
                            " > stdout.txt 2> stderr.txt < /dev/null & pid=$!; " +
                            "while kill -0 $pid 2> /dev/null && ! grep -qF '" + marker +
                            "' stdout.txt; do sleep 0.05; done; kill -" + std::to_string(sig) +
                            " $pid; wait $pid; echo $? > status.txt; } 2> /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadRunFiles(dir);
}

}  // namespace programrun
