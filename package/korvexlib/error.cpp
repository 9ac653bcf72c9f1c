// Fatal errors and stops: thrown as error::Error, printed once where the program catches them.
#include "korvexlib/error.hpp"

#include <cstdio>
#include <utility>

#include <fmt/core.h>

namespace error {

namespace {

std::string text_of(Error::Kind kind, const std::string& routine, const std::string& message)
{
    if (kind == Error::Kind::fatal) return fmt::format("\n ----> Fatal error in routine {} {}\n\n", routine, message);
    return message.empty() ? std::string() : message + "\n";
}

}  // namespace

// The text is built here from routine_ and message_, which are already initialised because they
// are declared before text_. A status of 0 becomes 1, so stop("", 0) still exits with 1.
Error::Error(Kind kind, std::string routine, std::string message, int status)
    : kind_(kind), routine_(std::move(routine)), message_(std::move(message)),
      text_(text_of(kind_, routine_, message_)), status_(status == 0 ? 1 : status)
{
}

void fatalerror(std::string_view routine, std::string_view message)
{
    throw Error(Error::Kind::fatal, std::string(routine), std::string(message), 1);
}

void stop(std::string_view message, int code)
{
    throw Error(Error::Kind::stop, {}, std::string(message), code);
}

void print(const Error& e)
{
    // Standard output is flushed first so that anything the run already printed appears before the
    // error text when both streams go to one terminal.
    std::fflush(stdout);
    std::fputs(e.what(), stderr);
    std::fflush(stderr);
}

int LastFailure::record(int status, std::string text)
{
    status_ = status;
    text_ = std::move(text);
    return status;
}

void LastFailure::clear() noexcept
{
    status_ = 0;
    text_.clear();
}

std::string LastFailure::text_of(int status, std::string_view general) const
{
    // A stale record does not leak into an unrelated failure. For example, after record(-3, "x"),
    // text_of(-2, "general") returns "general".
    if (status == status_ && !text_.empty()) return text_;
    return std::string(general);
}

}  // namespace error
