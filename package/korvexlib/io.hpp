// Console output of the programs: messages, labelled values, and the one writer of Fortran edit formats
// ("(I3)", "(F10.6)", "3F12.8", "(\" \",4F12.6)", ...) that every formatted console line and text file goes through.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace io {

// One value of a formatted output list: an integer (for I), a real (for F) or a text (for A).
// Integers of any width are held as 64-bit, reals of either precision as double (a float widens exactly, so F
// rounds the float's own binary value); a text is copied. A value of the wrong kind for its edit descriptor is a
// programming error and ends the run.
class FortranValue {
public:
    template <std::integral T>
    FortranValue(T v) : value_(static_cast<std::int64_t>(v)) {}
    template <std::floating_point T>
    FortranValue(T v) : value_(static_cast<double>(v)) {}
    FortranValue(bool) = delete;  // no L editing: a logical is never silently printed as 0/1
    FortranValue(std::string_view s) : value_(std::string(s)) {}
    FortranValue(const char* s) : value_(std::string(s)) {}
    FortranValue(const std::string& s) : value_(s) {}

    const std::variant<std::int64_t, double, std::string>& get() const { return value_; }

private:
    std::variant<std::int64_t, double, std::string> value_;
};

// Writes `values` under the Fortran format `frm` exactly as a formatted WRITE of gfortran does, and returns the
// records joined by '\n' (no newline after the last record). The outer parentheses may be left out ("3F12.8"),
// blanks outside quoted text are ignored and letters may be lower case.
//
// Edit descriptors: Iw, Fw.d, A, Aw, nX, '/', quoted text ('...' or "...", the delimiter doubled inside),
// repeat counts (3F12.8, 2/) and parenthesised groups with repeat counts (2(I2,1X)).
//  - Iw, Fw.d: right-justified in w characters; a value too wide for its field gives w asterisks.
//  - Fw.d rounds the exact decimal value of the binary number to nearest, an exact half to even (0.125 in F5.2 is
//    " 0.12", 2.675 is " 2.67"); the zero before the point is written when the field has room for it and left out
//    when not (F4.1 of 0.5 is " 0.5", F3.1 is "0.5", F3.1 of -0.5 is "-.5"); a negative value that rounds to zero
//    and negative zero keep their sign ("-0.00"); NaN and infinities print as "NaN", "Inf"/"Infinity",
//    "-Inf"/"-Infinity" as the width allows.
//  - A writes the whole text; Aw its first w characters, or the text right-justified in w.
//  - nX moves n positions on; blanks are written only when something follows in the same record.
//  - '/' ends the record.
// Output stops at the first data descriptor (I, F, A) for which no value remains, or at the end of the format
// when no value remains. When values remain at the end of the format, a new record starts and the format is
// taken up again from the last top-level group (with its repeat count), or from the start when it has none.
// An unsupported or malformed descriptor, a value of the wrong kind, or values left over that no data
// descriptor can take end the run through error::fatalerror naming the format.
std::string fortranformat(std::string_view frm, std::span<const FortranValue> values);
std::string fortranformat(std::string_view frm, std::initializer_list<FortranValue> values = {});

// ---- Console text of work done on several threads at once ----
// Text written by one unit of work (one pattern of a scan, say), in the order written, each piece with its
// stream (stdout or stderr). A caller that runs units at the same time collects each unit's text while it
// runs (ConsoleCapture) and writes the texts out in the units' order, so that the console shows what a
// one-thread run shows.
struct ConsoleText {
    std::vector<std::pair<std::FILE*, std::string>> parts;
    void write_out() const;  // to the streams, in order, then flushed
};

// While a ConsoleCapture is alive, every console write of its thread through this module (io::write,
// io::print, message, the writevalue lines) is appended to `into` instead of being written. Captures nest;
// the innermost collects. Other threads are not affected.
class ConsoleCapture {
public:
    explicit ConsoleCapture(ConsoleText& into);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    ConsoleText* previous_;
};

// Writes text to stream (stdout or stderr), or to the thread's open capture.
void write(std::FILE* stream, std::string_view text);

// fmt::print through io::write: the programs' free-format console lines.
template <class... T>
void print(fmt::format_string<T...> format, T&&... args)
{
    write(stdout, fmt::format(format, std::forward<T>(args)...));
}
template <class... T>
void print(std::FILE* stream, fmt::format_string<T...> format, T&&... args)
{
    write(stream, fmt::format(format, std::forward<T>(args)...));
}

// One console message on standard output: the text written with the Fortran format `frm`, then a newline.
// "(A)" prints the text unchanged, "(/A)" an empty line first, "(/A/)" an empty line before and after.
void message(std::string_view text, std::string_view frm = "(A)");

// One console line: the label followed by the values.
// With a format (`frm` not empty), the label is followed directly by the values written with that format
// ("(I3)", "(F10.6)", "(F8.2, \" %\")", "(I3,\" X \",I3,\" X \",I3)"); a format that ends its record early
// ('/', or reversion for more values than the format takes) continues on further lines.
// Without a format (`frm` empty, the default), the values are written in their shortest form, integers in
// decimal and reals in the shortest text that reads back to the same float, separated by one blank; one blank
// also separates a non-empty label from the first value unless the label already ends in a blank:
//   writevaluerealsingle(" Absorption ratio ", -12.5f) -> " Absorption ratio -12.5"
//   writevalueintlong("", {3, 5, 7})                   -> "3 5 7"
// Pass only the first `count` values of an array as std::span(array).first(count).
void writevalueintlong(std::string_view label, std::span<const std::int32_t> values, std::string_view frm = {});
void writevalueintlong(std::string_view label, std::span<const std::int64_t> values, std::string_view frm = {});
void writevalueintlong(std::string_view label, std::initializer_list<std::int64_t> values,
                       std::string_view frm = {});
void writevalueintlong(std::string_view label, std::int64_t value, std::string_view frm = {});

void writevaluerealsingle(std::string_view label, std::span<const float> values, std::string_view frm = {});
void writevaluerealsingle(std::string_view label, std::initializer_list<float> values, std::string_view frm = {});
void writevaluerealsingle(std::string_view label, float value, std::string_view frm = {});

}  // namespace io
