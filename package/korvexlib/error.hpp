// The one error path of the suite: fatal errors and Fortran-style stops, and the text of a failed status.
//
// Conventions
//  - A failure that ends the run is reported through error::fatalerror or error::stop. Both throw error::Error
//    (routine, message, exit status, fatal error or stop) and never return; nothing in the suite calls
//    std::exit or std::abort itself (the one exception: -h/--help ends the command line with status 0).
//  - Each program catches error::Error once, in main through local::run_program (korvexlib/startup.hpp):
//    error::print writes exactly the fatal-error or stop text and main returns the status. Everything between
//    the throw and main is unwound, so OpenCL objects, HDF5 ids, FFTW arrays and files must live in RAII owners.
//  - An error must not cross a C library's frame: a callback handed to HDF5, NLopt, libpng or libtiff catches
//    it, stops the library (non-zero return, nlopt_force_stop, longjmp) and the caller rethrows after the
//    library returned. Destructors and noexcept functions never report through this path.
//  - Operations whose statuses a caller relies on keep them (hdfsupport's negative ints, patternmod's
//    PatternStatus, image_write's and grid_interpolation's codes): a status is not an error until the caller
//    decides the run cannot go on. The text of a failed status is kept per thread in the module's
//    error::LastFailure and read back through that module's own call.
//  - Tests check a failure by catching error::Error (tests/support/expect_error.hpp), not with death tests.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace error {

// A failure that ends the run: a fatal error (routine and message) or a stop (message, possibly empty).
class Error : public std::exception {
public:
    enum class Kind { fatal, stop };

    Error(Kind kind, std::string routine, std::string message, int status);

    Kind kind() const noexcept { return kind_; }
    const std::string& routine() const noexcept { return routine_; }  // empty for a stop
    const std::string& message() const noexcept { return message_; }
    int status() const noexcept { return status_; }  // the exit status, never 0

    // The text as it goes to standard error:
    //   fatal error: "\n ----> Fatal error in routine <routine> <message>\n\n"
    //   stop:        "<message>\n", or nothing when the message is empty
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Kind kind_;
    std::string routine_, message_, text_;
    int status_;
};

// Throws the fatal error of `routine` with `message`, exit status 1.
[[noreturn]] void fatalerror(std::string_view routine, std::string_view message);

// Throws a stop with the message (printed only when not empty) and the exit status `code` (0 becomes 1, so a
// stop never looks like success).
[[noreturn]] void stop(std::string_view message = {}, int code = 1);

// Prints the error as the run ends: standard output flushed first, then the text on standard error, flushed.
void print(const Error& e);

// The last failed status of a status-returning module and its text, one record per thread.
class LastFailure {
public:
    // Records the failure and returns its status, so that `return failure.record(status, text);` reports it.
    int record(int status, std::string text);
    void clear() noexcept;
    int status() const noexcept { return status_; }
    const std::string& text() const noexcept { return text_; }
    // The recorded text when it belongs to `status` and is not empty, else `general`.
    std::string text_of(int status, std::string_view general) const;

private:
    int status_ = 0;
    std::string text_;
};

}  // namespace error
