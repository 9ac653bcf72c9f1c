// The command line of the programs: `PROGRAM [namelist-file]`, with -h/--help for the usage text; whether
// two names lead to one file; whether an output file can be written; and result files that appear whole or not
// at all.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace files {

// Turns the command line into the namelist file name. `nmlfile` comes in holding the program's default name and
// comes back holding the one name given on the command line, or the default when none is given.
//  - "-h" or "--help" anywhere: prints the usage (program name, "[namelist-file]", the default name) to standard
//    output and ends the run with status 0.
//  - More than one name, an empty name, or any other argument starting with '-': a usage error, an error::stop
//    with the reason and the usage as its text and exit status 2.
// `numlist` holds the program's numbers in the package; they identify the program and change nothing here.
void interpret_program_arguments_with_nml(int argc, const char* const* argv, std::string& nmlfile,
                                          std::span<const int> numlist, std::string_view progname);

// True when the two names lead to one file: the same file when both exist (hard and symbolic links
// included), else the same path once resolved. Used to refuse an output that would replace an input.
bool samefile(const std::string& a, const std::string& b);

// Why the run could not write the file `path` now, or "" when it can: checked at start-up, before the work, so
// that a long run does not end with nothing saved. Nothing is changed: a missing file is created in its folder
// and removed again; an existing one (or the file a symbolic link leads to) must be a regular file and is only
// opened for writing. With `staged` the file is written as a StagedFile, so its folder must also take a new
// file beside it. The reason reads after the file's name ("<path> is a folder"): a missing folder, a folder
// path through a file, no permission, a folder, a FIFO or other special file, a symbolic link to no file or a
// loop of links.
std::string outputproblem(const std::string& path, bool staged = false);

// A result file written under a temporary name in its target's folder and put in place by one rename only
// when it is complete and closed: the target holds its earlier content or the whole new file, never a part.
// The temporary (".<name>.XXXXXX", created new, with the permissions a new file of the run gets) is removed
// when the holder goes without a commit, on every path out, and also when the run is ended by SIGINT, SIGTERM
// or SIGHUP (the signal then ends the process as it would have). A target that is a symbolic link is replaced
// by the file; the link's target is left as it was.
class StagedFile {
public:
    // Creates the temporary beside `target`; when it cannot be created, path() is empty and problem() says why.
    explicit StagedFile(std::string target);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::string& target() const noexcept { return target_; }
    // The temporary to write, empty when it could not be created.
    const std::string& path() const noexcept { return path_; }
    const std::string& problem() const noexcept { return problem_; }
    // The system's error number of the last failure (the temporary's creation or the rename), 0 when none.
    int error() const noexcept { return error_; }

    // Renames the complete temporary over the target. True on success; else the temporary is removed, the
    // target stays as it was and problem() says why.
    bool commit();
    // Removes the temporary now (an incomplete file); the target stays as it was.
    void discard() noexcept;

private:
    std::string target_, path_, problem_;
    int error_ = 0;
    int slot_ = -1;
};

}  // namespace files
