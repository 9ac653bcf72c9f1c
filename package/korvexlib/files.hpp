// The command line of the programs: `PROGRAM [namelist-file]`, with -h/--help for the usage text.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace files {

// Turns the command line into the namelist file name. `nmlfile` comes in holding the program's default name and
// comes back holding the one name given on the command line, or the default when none is given.
//  - "-h" or "--help" anywhere: prints the usage (program name, "[namelist-file]", the default name) to standard
//    output and ends the run with status 0.
//  - More than one name, an empty name, or any other argument starting with '-': a usage error, an error::stop
//    with the reason and the usage as its text and exit status 2.
// `numlist` holds the program's numbers in the package; they identify the program and change nothing here.
void interpret_program_arguments_with_nml(int argc, const char* const* argv, std::string& nmlfile,
                                          std::span<const int> numlist, std::string_view progname);

}  // namespace files
