// The command line of the programs: `PROGRAM [namelist-file]`, with -h/--help for the usage text; whether
// two names lead to one file; whether an output file can be written; and result files that appear whole or not
// at all.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// included), else the same path once resolved, a symbolic link that leads to no file (yet) followed to its
// target. Used to refuse an output that would replace an input.
bool samefile(const std::string& a, const std::string& b);

// Why the run could not write the file `path` now, or "" when it can: checked at start-up, before the work, so
// that a long run does not end with nothing saved. Every output is written as a StagedFile, and the check is
// that write's first step: the temporary the writer will create beside the file is created (exclusively) and
// removed again; the file's own name is never created, truncated or removed. An existing file (or the file a
// symbolic link leads to) must be a regular file and is only opened for writing. The reason reads after the
// file's name ("<path> is a folder"): a missing folder, a folder path through a file, no permission, a folder,
// a FIFO or other special file, a symbolic link to no file or a loop of links, a folder that takes no new file.
std::string outputproblem(const std::string& path);

// A result file written under a temporary name in its target's folder and put in place by one rename only
// when it is complete and closed: the target holds its earlier content or the whole new file, never a part.
// The temporary is ".<name>.XXXXXX" (six random characters), created new with the permissions a new file of
// the run gets; for a name too long to carry the eight extra characters, the name is cut short in the
// temporary. It is removed when the holder goes without a commit, on every path out, and also when a signal
// ends the run (see guardsignals). A target that is a symbolic link is replaced by the file; the link's target
// is left as it was. While a CommitGroup is open, commit() hands the complete file to the group, which puts
// the files of the run in place together.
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

    // The file is complete: renames it over the target, or hands it to the open CommitGroup. True on success;
    // else the temporary is removed, the target stays as it was and problem() says why.
    bool commit();
    // Removes the temporary now (an incomplete file); the target stays as it was.
    void discard() noexcept;

private:
    std::string target_, path_, problem_;
    int error_ = 0;
    int slot_ = -1;
};

// The outputs of one run, put in place together: while a group is open (one at a time), every StagedFile that
// is committed waits in the group as a complete temporary. commit() then renames them all over their targets;
// when one of the renames fails, the targets already replaced get their earlier files back, so that the run
// changes either every output or none. A group that goes without a commit (a failed run) removes its
// temporaries and changes nothing. Signals are held back while the files are put in place; one that arrived
// before or meanwhile gives every target its earlier file back and then ends the run, so that a run ended by a
// signal has changed nothing.
class CommitGroup {
public:
    CommitGroup();
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;
    ~CommitGroup();

    // Puts every complete file of the group in place. True on success (also when the group is empty); else
    // every target is as it was before and problem() names the file and why. With `hold` (the end of a run),
    // the signals that end a run stay held after a success until the process ends, so that a run whose files
    // are in place ends with success.
    bool commit(bool hold = false);
    const std::string& problem() const noexcept { return problem_; }
    // The number of complete files waiting to be put in place.
    std::size_t pending() const noexcept { return entries_.size(); }

    // Used by StagedFile::commit: the group takes the complete temporary `path` (and its signal slot) for `target`.
    void add(const std::string& target, const std::string& path, int slot);

private:
    struct Entry {
        std::string target, path;
        int slot;
    };
    std::vector<Entry> entries_;
    std::string problem_;
};

// Makes every signal whose default action ends the process (interrupts, hang-up, termination, quit, a broken
// pipe, a file-size or CPU-time limit, timers, user signals, real-time signals, and faults) remove the run's
// temporaries before it ends the process as it would have. A signal the process was started ignoring (nohup,
// or SIGINT and SIGQUIT for a job a shell starts in the background) stays ignored; a fault reaches the handler
// that was in place before (a sanitizer's) once the temporaries are gone. Called before any output exists and
// again after a library that installs handlers of its own (the OpenCL compiler's, which would swallow SIGQUIT
// and SIGUSR1, and take SIGINT and SIGQUIT from a background job) has done so; cheap to call again.
void guardsignals();

}  // namespace files
