// The start-up sequence that the five programs share, from the floating-point mode to the namelist file name.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace local {

// Sets flush-to-zero and denormals-are-zero (MXCSR bits 0x8040) for the calling thread, so that subnormal
// results and operands count as zero for the whole run.
void set_flush_to_zero();

// Start-up of a program, in this order: set_flush_to_zero(); the banner (local::korvex with progname and
// progdesc); the command line (files::interpret_program_arguments_with_nml with the default name defaultnml and
// the program's numbers numlist). Returns the namelist file name to read. -h/--help and usage errors end the
// run there (status 0 and 2).
std::string program_startup(int argc, const char* const* argv, std::string_view defaultnml, std::string_view progname,
                            std::string_view progdesc, std::span<const int> numlist);

}  // namespace local
