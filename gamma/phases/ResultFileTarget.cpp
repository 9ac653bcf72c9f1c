// The result file of a gamma run: the start-up check, the staged file's temporary and its commit.
#include "gamma/phases/ResultFileTarget.hpp"

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace kxgamma {

namespace fs = std::filesystem;

// Every non-empty input path is compared with the data-folder result path through files::samefile,
// and the first match ends the run. ResultFileToReplace then checks writability; its answer is
// unused here.
void CheckResultFile(std::string_view routine, std::string_view outputfile, const std::vector<RunInput>& inputs)
{
    const std::string path = local::datafile(outputfile);
    for (const RunInput& input : inputs)
        if (!input.path.empty() && files::samefile(path, input.path))
            error::fatalerror(routine, fmt::format("outputfile = '{}': the result file {} is the {} {}, which it "
                                                   "would replace",
                                                   strings::trim(outputfile), path, input.field, input.path));
    ResultFileToReplace(path, routine);
}

// symlink_status looks at a link itself rather than its target, so a link at path counts as a file
// standing there; only not_found gives false.
bool ResultFileToReplace(const std::string& path, std::string_view routine)
{
    const std::string problem = files::outputproblem(path);
    if (!problem.empty()) error::fatalerror(routine, fmt::format("the result file {} {}", path, problem));
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

const std::string& StagedResultPath(std::string_view routine, const files::StagedFile& result)
{
    if (result.path().empty())
        error::fatalerror(routine,
                          fmt::format("could not write the result file {}: {}", result.target(), result.problem()));
    return result.path();
}

// Keeps only the first nonzero status, together with the HDF5 error text read at that moment. Zero
// statuses and later failures change nothing.
void FirstFailure::operator()(int s)
{
    if (s != 0 && status == 0) {
        status = s;
        cause = hdfsupport::hdf_lasterror();
    }
}

void RefuseIncompleteFile(std::string_view routine, files::StagedFile& result, const FirstFailure& failure)
{
    // The temporary is discarded before the fatal error, so no partial result is left behind.
    result.discard();
    error::fatalerror(routine, fmt::format("could not write the result file {}{}", result.target(),
                                           failure.cause.empty() ? std::string() : ": " + failure.cause));
}

void CommitResultFile(std::string_view routine, files::StagedFile& result)
{
    if (!result.commit())
        error::fatalerror(routine,
                          fmt::format("could not write the result file {}: {}", result.target(), result.problem()));
}

}  // namespace kxgamma
