// Command-line interpretation of the programs: one optional namelist file name, or -h/--help.
#include "korvexlib/files.hpp"

#include "korvexlib/error.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

namespace files {

namespace {

std::string usage(std::string_view progname, std::string_view defaultnml)
{
    return fmt::format("Usage: {0} [namelist-file]\n"
                       "  namelist-file   the namelist file of the run (default: {1})\n"
                       "  -h, --help      print this text and exit\n",
                       progname, defaultnml);
}

}  // namespace

void interpret_program_arguments_with_nml(int argc, const char* const* argv, std::string& nmlfile,
                                          [[maybe_unused]] std::span<const int> numlist, std::string_view progname)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help") {
            std::fflush(stderr);
            fmt::print("{}", usage(progname, nmlfile));
            std::fflush(stdout);
            // Asking for help is a finished run, not a failure: the one end of a run that is not an error::Error.
            std::exit(0);
        }
    }
    std::string given;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        std::string reason;
        if (!arg.empty() && arg.front() == '-') {
            reason = fmt::format("unknown option '{}'", arg);
        } else if (arg.empty()) {
            reason = "empty namelist file name";
        } else if (named) {
            reason = fmt::format("more than one namelist file name ('{}', '{}')", given, arg);
        }
        if (!reason.empty()) {
            error::stop(fmt::format("{}: {}\n{}", progname, reason, usage(progname, nmlfile)), 2);
        }
        given = arg;
        named = true;
    }
    if (named) {
        nmlfile = given;
    }
}

}  // namespace files
