// The one error path of the suite: fatal errors and Fortran-style stops.
// Both end the run with a non-zero exit status, so a failure never looks like success.
#pragma once

#include <string_view>

namespace error {

// Prints the routine name and the message to standard error and ends the run with exit status 1.
[[noreturn]] void fatalerror(std::string_view routine, std::string_view message);

// A stop: prints the message (when not empty) to standard error and ends the run with the given
// non-zero status. A stop without a message of its own passes an empty message.
[[noreturn]] void stop(std::string_view message = {}, int code = 1);

}  // namespace error
