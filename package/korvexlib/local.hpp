// The program shell's local services: the package banner, the data folder, host path separators and time stamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace local {

// Prints the package banner to standard output: an empty line, the package name with its version, the program
// name, its one-line description and a rule:
//
//  Korvex electron-microscopy suite, version 0.1.0
//  Program: KXhh4
//  Two-Beam Head&Humble dislocation simulation program
//  ---------------------------------------------------
//
// Trailing blanks of the two strings are dropped.
void korvex(std::string_view progname, std::string_view progdesc);

// The version of the suite as printed in the banner ("0.1.0").
std::string_view korvex_version();

// The data-folder prefix: the environment variable KX_DATAPATH with a '/' appended when it does not end in one;
// when KX_DATAPATH is unset or empty, the empty prefix (names are then relative to the current directory).
// Callers join it directly before a relative name.
std::string korvex_getkxdatapathname();

// The path with the host's separators: on this POSIX host every '\' becomes '/'.
std::string korvex_tonativepath(std::string_view path);

// The current local time and date: time as "HH:MM:SS.mmm" (12 characters, 24-hour clock, milliseconds) and date
// as "Mon DD YYYY" (11 characters, English month abbreviation, day with a leading zero), e.g. "14:03:22.123"
// and "Dec 07 2026". Both fit the 15- and 11-character fields that the result files reserve for them.
void timestamp(std::string& time, std::string& date);

// The machine's physical memory in bytes: sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGE_SIZE).
std::uint64_t physicalmemory();

}  // namespace local
