// The path of a result file: what may be replaced and what ends the run.
#include "gamma/phases/ResultFileTarget.hpp"

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace kxgamma {

namespace fs = std::filesystem;

namespace {

// What stands at a path that is not a result file, for the message.
std::string Describe(const fs::file_status& entry, const fs::file_status& target)
{
    if (fs::is_symlink(entry)) {
        if (target.type() == fs::file_type::not_found) return "a symbolic link to no file";
        if (fs::is_directory(target)) return "a symbolic link to a directory";
        return "a symbolic link to a special file";
    }
    if (fs::is_directory(entry)) return "a directory";
    return "a special file";
}

}  // namespace

bool ResultFileToReplace(const std::string& path, std::string_view routine)
{
    std::error_code ec;
    const fs::file_status entry = fs::symlink_status(path, ec);
    if (entry.type() == fs::file_type::not_found) return false;
    if (ec) error::fatalerror(routine, fmt::format("cannot examine the result file path {}: {}", path, ec.message()));
    const fs::file_status target = fs::is_symlink(entry) ? fs::status(path, ec) : entry;
    if (fs::is_regular_file(target)) return true;
    error::fatalerror(routine, fmt::format("cannot write the result file {}: {} of that name is in the way", path,
                                           Describe(entry, target)));
}

void RemoveOldResultFile(const std::string& path, std::string_view routine)
{
    if (!ResultFileToReplace(path, routine)) return;
    std::error_code ec;
    fs::remove(path, ec);  // a symbolic link itself, never its target
    if (ec)
        error::fatalerror(routine, fmt::format("cannot replace the existing result file {}: {}", path, ec.message()));
}

void FirstFailure::operator()(int s)
{
    if (s != 0 && status == 0) {
        status = s;
        cause = hdfsupport::hdf_lasterror();
    }
}

void RefuseIncompleteFile(std::string_view routine, const std::string& file, bool created,
                          const FirstFailure& failure)
{
    hdfsupport::hdf_removeincompletefile(file, created);
    error::fatalerror(routine, fmt::format("could not write the result file {}{}", file,
                                           failure.cause.empty() ? std::string() : ": " + failure.cause));
}

}  // namespace kxgamma
