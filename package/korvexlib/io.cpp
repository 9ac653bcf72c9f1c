// Console messages, labelled values and the Fortran edit-format writer: the format is parsed into a small tree
// of edit descriptors, then walked with the value list the way a Fortran formatted WRITE walks it (records,
// positions, stop at a data descriptor without value, reversion when values remain).
#include "korvexlib/io.hpp"

#include "korvexlib/error.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

#include <fmt/core.h>

namespace io {

namespace {

// Int, Real and Chars are the data descriptors: each repetition takes one value from the list.
// Skip, Text, Slash and Group take none, and a Group holds its own descriptors in `group`.
enum class Kind { Int, Real, Chars, Skip, Text, Slash, Group };

// One edit descriptor together with its repeat count. For Skip the count is moved into `width` and
// `repeat` stays 1.
struct Item {
    Kind kind;
    int repeat = 1;
    int width = 0;   // I, F, Aw: field width; X: positions; A without width: 0
    int decimals = 0;  // F only
    std::string text;  // quoted text
    std::vector<Item> group;
};

// Stops the run through error::fatalerror with the whole format in the message. Because it never
// returns, the parser and writer need no return value after calling it.
[[noreturn]] void badformat(std::string_view frm, std::string_view what)
{
    error::fatalerror("io::fortranformat", fmt::format("{} in format \"{}\"", what, frm));
}

// Parses the edit descriptors of one list (the whole format or the inside of a group).
class Parser {
public:
    // Only a view of the format is kept, so the text must stay alive while parse() runs.
    explicit Parser(std::string_view frm) : frm_(frm) {}

    std::vector<Item> parse()
    {
        skipblanks();
        // The outer parentheses are optional: "(3F12.8)" and "3F12.8" are the same format.
        std::vector<Item> items;
        // A leading '(' means a closed list, which must end at its matching ')' with only blanks
        // after it. "(I3) X" is rejected, while "I3" and "(I3)" give the same items.
        if (pos_ < frm_.size() && frm_[pos_] == '(') {
            ++pos_;
            items = list(true);
            skipblanks();
            if (pos_ != frm_.size()) {
                badformat(frm_, "text after the closing parenthesis");
            }
        } else {
            items = list(false);
        }
        return items;
    }

private:
    void skipblanks()
    {
        while (pos_ < frm_.size() && (frm_[pos_] == ' ' || frm_[pos_] == '\t')) {
            ++pos_;
        }
    }

    // Blanks are skipped before the test, so number() reads digits with blanks between them: "1
    // 2X" is 12 positions.
    bool atdigit()
    {
        skipblanks();
        return pos_ < frm_.size() && std::isdigit(static_cast<unsigned char>(frm_[pos_]));
    }

    // An unsigned number; blanks between its digits are ignored as Fortran ignores them in a format.
    int number()
    {
        // The limit is checked after each digit, so v cannot leave the int range. "9999999" stops
        // at its seventh digit.
        long v = 0;
        while (atdigit()) {
            v = v * 10 + (frm_[pos_] - '0');
            if (v > 1000000) {
                badformat(frm_, "number too large");
            }
            ++pos_;
        }
        return static_cast<int>(v);
    }

    std::string quoted()
    {
        // The current character ('\'' or '"') opens the text, and only the same character closes
        // it. A doubled delimiter inside is kept once: 'it''s' gives it's.
        const char delim = frm_[pos_++];
        std::string text;
        for (;;) {
            if (pos_ >= frm_.size()) {
                badformat(frm_, "unterminated text item");
            }
            const char c = frm_[pos_++];
            if (c == delim) {
                if (pos_ < frm_.size() && frm_[pos_] == delim) {  // doubled delimiter stands for itself
                    text += delim;
                    ++pos_;
                    continue;
                }
                return text;
            }
            text += c;
        }
    }

    // `closed` is true inside parentheses, where the list must end at ')'. It is false for a bare
    // top-level format, which ends at the end of the string; a stray ')' there is an error.
    std::vector<Item> list(bool closed)
    {
        std::vector<Item> items;
        for (;;) {
            skipblanks();
            if (pos_ >= frm_.size()) {
                if (closed) {
                    badformat(frm_, "missing closing parenthesis");
                }
                return items;
            }
            char c = frm_[pos_];
            if (c == ')') {
                if (!closed) {
                    badformat(frm_, "unbalanced closing parenthesis");
                }
                ++pos_;
                return items;
            }
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == '\'' || c == '"') {
                // Quoted text is recognised before any count is read. A repeat count before quoted
                // text therefore reaches the default branch below and is rejected.
                items.push_back(Item{Kind::Text, 1, 0, 0, quoted(), {}});
                continue;
            }
            if (c == '/') {
                ++pos_;
                items.push_back(Item{Kind::Slash, 1, 0, 0, {}, {}});
                continue;
            }
            // Without digits the count is 1. With digits, what follows decides whether the number
            // is a repeat count or an X position count.
            const bool counted = atdigit();
            const int count = counted ? number() : 1;
            skipblanks();
            if (pos_ >= frm_.size()) {
                badformat(frm_, "number without edit descriptor");
            }
            // This also rejects "0X" and "0(...)".
            if (count == 0) {
                badformat(frm_, "zero repeat count");
            }
            // The descriptor letter is upper-cased, so "i3" and "f10.4" are accepted.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(frm_[pos_])));
            ++pos_;
            // Every branch below sets the real kind. The default branch never returns, so the
            // placeholder Text kind is never pushed.
            Item item{Kind::Text, count, 0, 0, {}, {}};
            switch (c) {
            case '(':
                item.kind = Kind::Group;
                item.group = list(true);
                break;
            case '/':
                item.kind = Kind::Slash;
                break;
            case 'X':
                // nX is a position count, not a repeat count; a bare X is 1X.
                item.kind = Kind::Skip;
                item.width = count;
                item.repeat = 1;
                break;
            case 'I':
                item.kind = Kind::Int;
                item.width = fieldwidth("I");
                break;
            case 'A':
                item.kind = Kind::Chars;
                // A with no digits after it gets width 0, which edit() takes to mean the whole
                // text.
                item.width = atdigit() ? fieldwidth("A") : 0;
                break;
            case 'F':
                item.kind = Kind::Real;
                item.width = fieldwidth("F");
                skipblanks();
                // Fw.d needs both the point and at least one decimal digit. "F10" and "F10." are
                // both rejected.
                if (pos_ >= frm_.size() || frm_[pos_] != '.') {
                    badformat(frm_, "F edit descriptor without decimals (Fw.d)");
                }
                ++pos_;
                if (!atdigit()) {
                    badformat(frm_, "F edit descriptor without decimals (Fw.d)");
                }
                item.decimals = number();
                break;
            default:
                badformat(frm_, fmt::format("unsupported edit descriptor '{}'", frm_[pos_ - 1]));
            }
            items.push_back(std::move(item));
        }
    }

    // Reads the w of Iw, Aw or Fw.d. It must be present and non-zero, so a zero-width field never
    // reaches the writer.
    int fieldwidth(std::string_view descriptor)
    {
        if (!atdigit()) {
            badformat(frm_, fmt::format("{} edit descriptor without field width", descriptor));
        }
        const int w = number();
        if (w == 0) {
            badformat(frm_, fmt::format("{} edit descriptor with zero field width", descriptor));
        }
        return w;
    }

    std::string_view frm_;
    // Index of the next unread character of frm_. It only moves forward.
    std::size_t pos_ = 0;
};

std::string stars(int w) { return std::string(static_cast<std::size_t>(w), '*'); }

// A text longer than the field becomes w asterisks rather than being cut. For example, "12345" in
// I3 gives "***".
std::string rightjustify(const std::string& s, int w)
{
    if (static_cast<int>(s.size()) > w) {
        return stars(w);
    }
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string editint(std::int64_t v, int w) { return rightjustify(fmt::format("{}", v), w); }

// Special values are chosen by width: +Inf prints "Infinity" from width 8 and -Inf prints
// "-Infinity" from width 9, otherwise the short form. If even the short form does not fit,
// rightjustify gives asterisks.
std::string editreal(double x, int w, int d)
{
    if (std::isnan(x)) {
        return rightjustify("NaN", w);
    }
    if (std::isinf(x)) {
        if (x > 0) {
            return rightjustify(w >= 8 ? "Infinity" : "Inf", w);
        }
        return rightjustify(w >= 9 ? "-Infinity" : "-Inf", w);
    }
    // glibc prints the exact decimal value of the double, rounded to nearest with exact halves to even:
    // the rounding that gfortran's F editing shows.
    const int len = std::snprintf(nullptr, 0, "%.*f", d, std::fabs(x));
    std::vector<char> buffer(static_cast<std::size_t>(len < 0 ? 0 : len) + 1);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", d, std::fabs(x));
    std::string digits(buffer.data());
    // With no decimals the point is still written: 3.0 in F4.0 gives "  3.".
    if (d == 0) {
        digits += '.';
    }
    // A negative value keeps its sign also when it rounds to zero, and so does negative zero.
    const std::string sign = std::signbit(x) ? "-" : "";
    std::string out = sign + digits;
    // The zero before the point is optional when decimals follow: left out when the field has no room for it.
    if (static_cast<int>(out.size()) > w && d > 0 && digits[0] == '0') {
        out = sign + digits.substr(1);
    }
    return rightjustify(out, w);
}

// Walks the format with the value list, building the records.
class Writer {
public:
    // Both the format and the values are views and must outlive the Writer.
    Writer(std::string_view frm, std::span<const FortranValue> values) : frm_(frm), values_(values) {}

    // Each pass walks the items from `from`. It stops when a data descriptor finds no value or
    // when all values are used. Otherwise it ends the record and restarts at the last top-level
    // group. Example: "(I2,2(1X,I1))" with 1..6 gives " 1 2 3", " 4 5", " 6".
    std::string run(const std::vector<Item>& items)
    {
        // Reversion point: the last group at the top level, with its repeat count; else the whole format.
        std::size_t restart = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind == Kind::Group) {
                restart = i;
            }
        }
        std::size_t from = 0;
        for (;;) {
            const std::size_t before = next_;
            if (!walk(items, from) || next_ == values_.size()) {
                break;
            }
            // If a whole pass used no value while values remain, reverting would loop forever. The
            // run is ended instead.
            if (next_ == before) {
                badformat(frm_, fmt::format("no data edit descriptor for the {} value(s) left",
                                            values_.size() - next_));
            }
            endrecord();
            from = restart;
        }
        // Completed records are each followed by '\n'. The record in progress comes last with no
        // newline, even when it is empty after a final '/'.
        std::string out;
        for (const std::string& r : records_) {
            out += r;
            out += '\n';
        }
        return out + current_;
    }

private:
    // Positions from X are turned into blanks only when something is written after them. A
    // trailing X therefore adds nothing to the record.
    void emit(const std::string& s)
    {
        current_.append(static_cast<std::size_t>(pending_), ' ');
        pending_ = 0;
        current_ += s;
    }

    // Pending X positions are dropped at a record end, not carried into the next record.
    void endrecord()
    {
        records_.push_back(std::move(current_));
        current_.clear();
        pending_ = 0;
    }

    // Returns false when output stops at a data descriptor that has no value left.
    bool walk(const std::vector<Item>& items, std::size_t from)
    {
        for (std::size_t i = from; i < items.size(); ++i) {
            const Item& item = items[i];
            for (int r = 0; r < item.repeat; ++r) {
                switch (item.kind) {
                case Kind::Text:
                    emit(item.text);
                    break;
                case Kind::Skip:
                    pending_ += item.width;
                    break;
                case Kind::Slash:
                    endrecord();
                    break;
                case Kind::Group:
                    if (!walk(item.group, 0)) {
                        return false;
                    }
                    break;
                case Kind::Int:
                case Kind::Real:
                case Kind::Chars:
                    if (next_ == values_.size()) {
                        return false;
                    }
                    // next_ advances only after a value is edited. It therefore counts the values
                    // used and is the index of the next one.
                    emit(edit(item, values_[next_]));
                    ++next_;
                    break;
                }
            }
        }
        return true;
    }

    // The variant's alternative must match the descriptor. Otherwise badformat ends the run,
    // naming the value's 1-based position (next_ + 1), so no case falls through.
    std::string edit(const Item& item, const FortranValue& value)
    {
        const auto& v = value.get();
        switch (item.kind) {
        case Kind::Int:
            if (const auto* p = std::get_if<std::int64_t>(&v)) {
                return editint(*p, item.width);
            }
            badformat(frm_, fmt::format("value {} is not an integer for I{}", next_ + 1, item.width));
        case Kind::Real:
            if (const auto* p = std::get_if<double>(&v)) {
                return editreal(*p, item.width, item.decimals);
            }
            badformat(frm_, fmt::format("value {} is not a real for F{}.{}", next_ + 1, item.width, item.decimals));
        default:
            if (const auto* p = std::get_if<std::string>(&v)) {
                if (item.width == 0) {
                    return *p;
                }
                // Aw cuts a longer text to its first w characters instead of printing asterisks. A
                // shorter text is padded on the left.
                if (static_cast<int>(p->size()) >= item.width) {
                    return p->substr(0, static_cast<std::size_t>(item.width));
                }
                return rightjustify(*p, item.width);
            }
            badformat(frm_, fmt::format("value {} is not a text for A", next_ + 1));
        }
    }

    std::string_view frm_;
    std::span<const FortranValue> values_;
    // next_ is the index of the next unused value. records_ holds finished records and current_
    // the one being built. pending_ counts X positions not yet written.
    std::size_t next_ = 0;
    std::vector<std::string> records_;
    std::string current_;
    int pending_ = 0;
};

// With a format, the values are copied into FortranValues and formatted as one list. Without a
// format, each value is written with fmt's "{}" shortest form. The blank before the first value is
// skipped when the label is empty or ends in a blank: label "x" with {1, 2} gives "x 1 2".
template <typename T>
void writevalues(std::string_view label, std::span<const T> values, std::string_view frm)
{
    std::string line(label);
    if (!frm.empty()) {
        const std::vector<FortranValue> list(values.begin(), values.end());
        line += fortranformat(frm, list);
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0 || (!line.empty() && line.back() != ' ')) {
                line += ' ';
            }
            line += fmt::format("{}", values[i]);
        }
    }
    // The whole line goes out in one write, so a capture records it as a single piece.
    write(stdout, line + '\n');
}

// The innermost capture of this thread, or null when output goes straight to the streams. Because
// it is thread_local, captures on other threads do not interfere.
thread_local ConsoleText* capture = nullptr;

}  // namespace

void ConsoleText::write_out() const
{
    // Each part is flushed right after it is written, so stdout and stderr text appear in the
    // order captured.
    for (const auto& [stream, text] : parts) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
}

// The constructor stores the capture that was active before it, and the destructor puts that one
// back. Nesting therefore works only when captures end in the reverse order of their creation.
ConsoleCapture::ConsoleCapture(ConsoleText& into) : previous_(capture) { capture = &into; }

ConsoleCapture::~ConsoleCapture() { capture = previous_; }

void write(std::FILE* stream, std::string_view text)
{
    if (capture != nullptr) {
        // Consecutive writes to the same stream are merged into one part. A change of stream
        // starts a new part, which preserves the interleaving.
        if (!capture->parts.empty() && capture->parts.back().first == stream)
            capture->parts.back().second += text;
        else
            capture->parts.emplace_back(stream, std::string(text));
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    // Only stderr is flushed on every write; stdout is left to its buffering.
    if (stream == stderr) std::fflush(stream);
}

std::string fortranformat(std::string_view frm, std::span<const FortranValue> values)
{
    // The whole format is parsed before anything is written. A malformed format therefore ends the
    // run before any partial output exists.
    const std::vector<Item> items = Parser(frm).parse();
    return Writer(frm, values).run(items);
}

std::string fortranformat(std::string_view frm, std::initializer_list<FortranValue> values)
{
    return fortranformat(frm, std::span<const FortranValue>(values.begin(), values.size()));
}

void message(std::string_view text, std::string_view frm)
{
    // The text is the only value of the list. With "(/A)" the '/' first closes an empty record,
    // which gives the blank line before the text.
    write(stdout, fortranformat(frm, {text}) + '\n');
}

void writevalueintlong(std::string_view label, std::span<const std::int32_t> values, std::string_view frm)
{
    writevalues(label, values, frm);
}

void writevalueintlong(std::string_view label, std::span<const std::int64_t> values, std::string_view frm)
{
    writevalues(label, values, frm);
}

void writevalueintlong(std::string_view label, std::initializer_list<std::int64_t> values, std::string_view frm)
{
    writevalues(label, std::span<const std::int64_t>(values.begin(), values.size()), frm);
}

// A single value is passed as a one-element span, so it takes the same path as the array
// overloads.
void writevalueintlong(std::string_view label, std::int64_t value, std::string_view frm)
{
    writevalues(label, std::span<const std::int64_t>(&value, 1), frm);
}

void writevaluerealsingle(std::string_view label, std::span<const float> values, std::string_view frm)
{
    writevalues(label, values, frm);
}

void writevaluerealsingle(std::string_view label, std::initializer_list<float> values, std::string_view frm)
{
    writevalues(label, std::span<const float>(values.begin(), values.size()), frm);
}

void writevaluerealsingle(std::string_view label, float value, std::string_view frm)
{
    writevalues(label, std::span<const float>(&value, 1), frm);
}

}  // namespace io
