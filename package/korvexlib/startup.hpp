// The start-up that the five programs share, from the floating-point mode to the namelist file name, and the
// frame every program's main runs in.
//
// A program's main file <program>/<Program>.cpp holds only the start-up record (ProgramInfo) and one call of
// run_program whose body reads the namelist and calls the program's MasterSubroutine.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace local {

// Sets flush-to-zero and denormals-are-zero (MXCSR bits 0x8040) for the calling thread, so that subnormal
// results and operands count as zero for the whole run.
void set_flush_to_zero();

// Start-up of a program, in this order: set_flush_to_zero(); the banner (local::korvex with progname and
// progdesc); the command line (files::interpret_program_arguments_with_nml with the default name defaultnml and
// the program's numbers numlist). Returns the namelist file name to read. -h/--help ends the run there with
// status 0; a usage error is an error::stop with status 2.
std::string program_startup(int argc, const char* const* argv, std::string_view defaultnml, std::string_view progname,
                            std::string_view progdesc, std::span<const int> numlist);

// What a program does with a namelist file name that holds no ".nml" (it would be a JSON file, not read yet):
// nothing, a fatal error "JSON input not yet implemented" of the program, or the line "JSON input not yet
// implemented" on standard output and a stop with status 1.
enum class NmlCheck { none, fatalerror, stop };

struct ProgramInfo {
    std::string_view defaultnml, progname, progdesc;
    std::span<const int> numlist;
    NmlCheck nmlcheck = NmlCheck::fatalerror;
};

// Runs a program: program_startup, the ".nml" test of info.nmlcheck, then body(nmlfile), with every fatal
// signal guarded (files::guardsignals) and the run's outputs held in one files::CommitGroup, put in place when
// the body returns. Returns the exit status: 0 when the body returns and its outputs are in place; the error's
// status after printing it (error::print) when an error::Error ends the run; 1 after a fatal-error text naming
// the program when memory runs out (std::bad_alloc) or any other exception escapes the body. No exception
// leaves run_program.
int run_program(int argc, char** argv, const ProgramInfo& info,
                const std::function<void(const std::string& nmlfile)>& body);

// Full path of a file in the data folder: the data-folder prefix (korvex_getkxdatapathname) without trailing
// blanks and the name as a reader opens it (strings::filename), joined with nothing in between, in the host's
// separators.
std::string datafile(std::string_view name);

}  // namespace local
