// Trimming of names and text: the one place for it. Namelist strings, file names, HDF5 paths and program
// names arrive blank-padded and are trimmed of their trailing blanks (Fortran TRIM); fields and lines of
// text files are trimmed of white space at both ends. Also the one form of line ends for whole text files.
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

// A whole text file as other systems write it, in the form the readers expect: a leading UTF-8 byte-order mark
// (Windows editors write one) dropped, and CR LF (Windows) and lone CR (classic Mac OS) line ends made LF, so
// that lines are counted and ended alike whichever system wrote the file.
inline void normalize_text(std::string& text)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    std::size_t from = text.starts_with(bom) ? bom.size() : 0;
    std::size_t to = 0;
    for (; from < text.size(); ++from) {
        const char c = text[from];
        if (c == '\r') {
            text[to++] = '\n';
            if (from + 1 < text.size() && text[from + 1] == '\n') ++from;
        } else {
            text[to++] = c;
        }
    }
    text.resize(to);
}

}  // namespace strings
