// Fatal errors and stops: print to standard error, flush both streams, exit non-zero.
#include "korvexlib/error.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

namespace error {

void fatalerror(std::string_view routine, std::string_view message)
{
    std::fflush(stdout);
    fmt::print(stderr, "\n ----> Fatal error in routine {} {}\n\n", routine, message);
    std::fflush(stderr);
    std::exit(1);
}

void stop(std::string_view message, int code)
{
    std::fflush(stdout);
    if (!message.empty()) {
        fmt::print(stderr, "{}\n", message);
    }
    std::fflush(stderr);
    std::exit(code == 0 ? 1 : code);
}

}  // namespace error
