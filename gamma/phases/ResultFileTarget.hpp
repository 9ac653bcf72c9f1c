// The result file of a gamma run: checked at start-up (never one of the run's inputs, and writable in its
// folder), written under a temporary name and put in place only when complete, an earlier result of that name
// left as it was on every failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvexlib/files.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

namespace kxgamma {

// An input file of the run: the namelist field (or "namelist file") that names it and the path it is read from.
struct RunInput {
    std::string_view field;
    std::string path;
};

// The files a gamma run reads: the namelist file, both crystal files (read as named), the microstructure (in the
// data folder) and the suite's kernel sources in every place the device stage looks for them, `kernelplaces`
// (GammaKernelPlaces: either program's source, in the current folder and in the suite's kernels folder): a result
// of such a name would be built as the kernel of later runs. Both namelist records name them with the same
// fields.
template <class Record>
std::vector<RunInput> GammaRunInputs(const Record& enl, const std::string& nmlfile,
                                     std::vector<std::string> kernelplaces)
{
    std::vector<RunInput> inputs = {{"namelist file", nmlfile},
                                    {"gammacrystalfile", strings::filename(enl.gammacrystalfile)},
                                    {"gammaprimecrystalfile", strings::filename(enl.gammaprimecrystalfile)},
                                    {"microstructurefile", local::datafile(enl.microstructurefile)}};
    for (std::string& place : kernelplaces) inputs.push_back({"kernel source", std::move(place)});
    return inputs;
}

// The start-up check of the result file `outputfile` (in the data folder), before any work: a result path that
// leads to one of `inputs` (through a link or another spelling too) ends the run (routine: fatal error naming
// both files), and so does a path where the result cannot be written (ResultFileToReplace). Changes nothing.
void CheckResultFile(std::string_view routine, std::string_view outputfile, const std::vector<RunInput>& inputs);

// True when an earlier result file stands at `path` (a regular file or a symbolic link to one), false when
// nothing does. Anything that keeps the result from being written there and put in place (a missing folder, no
// permission, a folder, a FIFO or other special file, a link to no file) ends the run naming the path and why.
bool ResultFileToReplace(const std::string& path, std::string_view routine);

// The temporary of a staged result file, ready to be written: one that could not be created ends the run
// naming the result file and why.
const std::string& StagedResultPath(std::string_view routine, const files::StagedFile& result);

// The first failed status of a sequence of HDF5 writes and the HDF5 layer's description of it.
struct FirstFailure {
    int status = 0;
    std::string cause;
    void operator()(int s);
};

// A result file that was not written completely must not end the run as a success: its temporary is removed,
// an earlier result of its name stays as it was, and the run ends (routine) with the file's name and the cause.
[[noreturn]] void RefuseIncompleteFile(std::string_view routine, files::StagedFile& result,
                                       const FirstFailure& failure);

// Puts the complete, closed result file in place of an earlier one; a rename that fails ends the run (routine)
// naming the file and why, the earlier file left as it was.
void CommitResultFile(std::string_view routine, files::StagedFile& result);

}  // namespace kxgamma
