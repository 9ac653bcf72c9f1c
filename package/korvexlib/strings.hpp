// Trimming of names and text: the one place for it. Namelist strings, file names, HDF5 paths and program
// names arrive blank-padded and are trimmed of their trailing blanks (Fortran TRIM); fields and lines of
// text files are trimmed of white space at both ends.
#pragma once

#include <string>
#include <string_view>

namespace strings {

// White space as text files and tool output hold it.
inline constexpr std::string_view whitespace = " \t\r\n";

// Fortran TRIM: s without its trailing blanks (leading blanks and other white space are kept). With another
// set, s without the trailing characters of that set (trim(log, strings::whitespace) for a tool's output).
inline std::string trim(std::string_view s, std::string_view set = " ")
{
    const auto last = s.find_last_not_of(set);
    return last == std::string_view::npos ? std::string() : std::string(s.substr(0, last + 1));
}

// s without the blanks, tabs, carriage returns and line feeds at either end: for fields and lines of text
// files (a line read from a Windows file still ends in '\r').
inline std::string trim_whitespace(std::string_view s)
{
    const auto first = s.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(whitespace);
    return std::string(s.substr(first, last - first + 1));
}

// A file name from a namelist as the run opens it: the text between the quotes without the blanks, tabs and line
// ends around it (a stray blank or tab from an editor is not part of a name). The one form in which every reader
// opens a named file and every start-up check compares outputs with inputs.
inline std::string filename(std::string_view s) { return trim_whitespace(s); }

}  // namespace strings
