// The path of a result file before the run writes it: an old result file there is replaced, anything else
// (a directory, a link to a directory or to nothing, a device) is left alone and ends the run.
#pragma once

#include <string>
#include <string_view>

namespace kxgamma {

// True when a file to be replaced stands at `path`: a regular file or a symbolic link to one. False when
// nothing stands there. Anything else ends the run (routine: fatal error naming the path and what is there),
// so that a run checks this before its long device work.
bool ResultFileToReplace(const std::string& path, std::string_view routine);

// Removes the old result file at `path` after the same check; for a symbolic link the link goes, its target
// stays. A removal that fails ends the run naming the path. Nothing standing at `path` is no error.
void RemoveOldResultFile(const std::string& path, std::string_view routine);

// The first failed status of a sequence of HDF5 writes and the HDF5 layer's description of it.
struct FirstFailure {
    int status = 0;
    std::string cause;
    void operator()(int s);
};

// A result file that was not written completely must not end the run as a success: the file this run created
// (`created`) is removed and the run ends (routine) with the file's name and the cause.
[[noreturn]] void RefuseIncompleteFile(std::string_view routine, const std::string& file, bool created,
                                       const FirstFailure& failure);

}  // namespace kxgamma
