// Reading crystal structure files (CIF, through the CIF API) into a UNITCELL, setting up a crystal phase
// for the dynamical programs, and writing a cell's crystal data into an HDF5 result file.
#include "korvexhdflib/crystalfiles.hpp"

#include "korvexlib/error.hpp"
#include "korvexlib/scatteringtables.hpp"
#include "korvexlib/strings.hpp"
#include "korvexlib/symmetry.hpp"

#include <cif.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <spglib.h>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hdfsupport {

namespace {

constexpr const char* kRoutine = "crystaldata";

// CIF text is ASCII; anything else becomes '?'.
std::string narrow(const UChar* u)
{
    std::string out;
    if (u == nullptr) return out;
    for (; *u != 0; ++u) out.push_back(*u < 128 ? static_cast<char>(*u) : '?');
    return out;
}

std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

struct ValueDeleter {
    void operator()(cif_value_tp* v) const { cif_value_free(v); }
};
using Value = std::unique_ptr<cif_value_tp, ValueDeleter>;

// Text of a value; nullopt for the "unknown" (?) and "inapplicable" (.) values.
std::optional<std::string> textof(cif_value_tp* v)
{
    if (v == nullptr) return std::nullopt;
    const cif_kind_tp kind = cif_value_kind(v);
    if (kind == CIF_NA_KIND || kind == CIF_UNK_KIND) return std::nullopt;
    UChar* text = nullptr;
    if (cif_value_get_text(v, &text) != CIF_OK || text == nullptr) return std::nullopt;
    std::string s = narrow(text);
    std::free(text);
    return s;
}

// The largest crystal structure file read: far beyond any crystal's CIF, small enough to refuse a device or a
// wrong file before it fills the memory.
constexpr std::size_t kMaxCifBytes = 64 * 1024 * 1024;

// The whole file, in the form the CIF library reads alike whichever system wrote it (it takes a byte-order mark
// for a disallowed character and stops inside a file with CR LF line ends).
std::string loadcif(const std::string& fname)
{
    std::FILE* fp = std::fopen(fname.c_str(), "rb");
    if (fp == nullptr) {
        error::fatalerror(kRoutine, fmt::format("cannot open crystal structure file \"{}\"", fname));
    }
    std::string text;
    char chunk[65536];
    std::size_t got = 0;
    while (text.size() <= kMaxCifBytes && (got = std::fread(chunk, 1, sizeof chunk, fp)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(fp) != 0;
    std::fclose(fp);
    if (failed) error::fatalerror(kRoutine, fmt::format("cannot read crystal structure file \"{}\"", fname));
    if (text.size() > kMaxCifBytes) {
        error::fatalerror(kRoutine, fmt::format("\"{}\" is larger than {} bytes, more than a crystal structure file "
                                                "holds",
                                                fname, kMaxCifBytes));
    }
    strings::normalize_text(text);
    return text;
}

// CIF 2.0 list and table values ([...], {...}) nested deeper than this are refused before the CIF library sees
// the file: its parser descends once per level and overflows the stack near 1e5 levels, and its value store
// stops ending far earlier (see kMaxStoredValueBytes). Crystal data nest two or three levels (a matrix is a
// list of lists); 32 levels of empty lists take 384 bytes of that store.
constexpr int kMaxValueNesting = 32;

// The CIF library enters every data name, value, data block and save frame into a database as it parses, and its
// time grows with their number, not with the file's size: with the square of the number of data names a data
// block or save frame holds outside loops (1000 take 0.6 s, 4000 9 s, 16000 140 s; CIF 2.0 lists given as such
// items alike), some 35 microseconds per value (50000 take 1.8 s) and 0.25 ms per data block, save frame or loop
// (each loop has a data name). Files beyond these bounds are refused before the library sees them; a crystal
// structure file (hundreds of data names; loops of atom sites, operations and geometry; even a loop of several
// thousand reflections) stays below them, and a file at all three bounds parses in some 2.5 s.
constexpr std::size_t kMaxDataNames = 1000;
constexpr std::size_t kMaxValues = 50000;
constexpr std::size_t kMaxContainers = 1000;

// What the text of a CIF holds, counted before the CIF library sees it.
struct CifCounts {
    int depth = 0;          // the deepest nesting of CIF 2.0 lists and tables
    std::size_t line = 0;   // the line where it is reached
    std::size_t names = 0;  // data names
    std::size_t values = 0;
    std::size_t containers = 0;  // data blocks and save frames
};

// Counts the text's tokens as the CIF library splits it: a comment, a text field or a quoted string is one token
// (a CIF 1.1 string ends at its quote followed by white space, a CIF 2.0 one at its quote; CIF 2.0 strings in
// triple quotes may span lines), whatever else runs to white space and is a data name (starting with '_'), a
// data block or save frame header, another reserved word, or a value. In a CIF 2.0 file every bracket and brace
// opens or closes a list or table, wherever it stands (also inside a word: at worst a file is refused that the
// library would have read), and each token within a list or table counts as a value too. So the counts are never
// below the library's: where the two read the text apart, the library ends at a syntax error.
CifCounts countcif(std::string_view s, bool cif2)
{
    CifCounts counts;
    int depth = 0;
    std::size_t line = 1;
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    auto bracket = [cif2](char c) { return cif2 && (c == '[' || c == '{' || c == ']' || c == '}'); };
    auto skipto = [&](std::size_t from, std::size_t to) {  // past s[from, to), counting its lines
        to = std::min(to, s.size());
        line += static_cast<std::size_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(from),
                                                    s.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
        return to;
    };
    auto lower = [](std::string_view w) {
        std::string out(w);
        for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    };
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (white(c)) {
            if (c == '\n') ++line;
            ++i;
        } else if (c == ';' && (i == 0 || s[i - 1] == '\n')) {
            // A text field runs to the next line that starts with ';'.
            const std::size_t end = s.find("\n;", i);
            i = end == std::string_view::npos ? skipto(i, s.size()) : skipto(i, end + 2);
            ++counts.values;
        } else if (c == '#') {
            i = s.find('\n', i);
            if (i == std::string_view::npos) i = s.size();
        } else if (c == '\'' || c == '"') {
            const std::string triple(3, c);
            if (cif2 && s.substr(i, 3) == triple) {
                const std::size_t end = s.find(triple, i + 3);
                i = end == std::string_view::npos ? skipto(i, s.size()) : skipto(i, end + 3);
            } else {
                // Up to the line's end at most; in CIF 1.1 a quote within the string is one not followed by white
                // space.
                std::size_t end = i + 1;
                while (end < s.size() && s[end] != '\n' &&
                       !(s[end] == c && (cif2 || end + 1 == s.size() || white(s[end + 1])))) {
                    ++end;
                }
                i = end < s.size() && s[end] == c ? end + 1 : end;
            }
            ++counts.values;
            // A table key: its ':' is followed directly by the value.
            if (cif2 && i < s.size() && s[i] == ':') ++i;
        } else if (bracket(c)) {
            if (c == '[' || c == '{') {
                ++counts.values;
                if (++depth > counts.depth) {
                    counts.depth = depth;
                    counts.line = line;
                }
            } else {
                depth = std::max(depth - 1, 0);
            }
            ++i;
        } else {
            std::size_t end = i;
            while (end < s.size() && !white(s[end]) && !bracket(s[end])) ++end;
            const std::string word = lower(s.substr(i, end - i));
            if (word.front() == '_') {
                ++counts.names;
            } else if ((word.starts_with("data_") || word.starts_with("save_")) && word.size() > 5) {
                ++counts.containers;
            } else if (word == "global_") {
                ++counts.containers;
            } else if (word != "loop_" && word != "save_" && word != "stop_") {
                ++counts.values;
            }
            i = end;
        }
    }
    return counts;
}

// The CIF library keeps every value in a store of its own, a list or table value as one record: 4 bytes for an
// unknown or inapplicable value, 16 plus 2 per UTF-16 unit for a text or a number (its text), 12 plus its
// elements for a list, 8 plus, per entry, 20, 4 per UTF-16 unit of the key and the value for a table. On a
// record above 768 bytes (a flat list of 43 one-digit numbers, 64 nested empty lists, 24 nested one-entry
// tables) its parse never ends. A value above this bound is refused before the library stores it; the bound
// keeps a third below the failure and far above the lists crystal data hold (a 3 x 3 matrix of numbers with
// their uncertainties takes some 400 bytes).
constexpr long kMaxStoredValueBytes = 512;

// What a parse reports back from the library's callbacks: its first syntax error, or why a value was refused.
struct ParseReport {
    std::string firsterror;
    std::string refusal;
};

std::size_t unitsof(const UChar* u)
{
    std::size_t n = 0;
    if (u != nullptr) {
        while (u[n] != 0) ++n;
    }
    return n;
}

// Bytes the library's store takes for the value (as above), or -1 when the value cannot be read or nests deeper
// than kMaxValueNesting (then `toodeep` is set). `level`: the nesting of the lists and tables holding the value.
long storedbytes(cif_value_tp* v, int level, bool& toodeep)
{
    const cif_kind_tp kind = cif_value_kind(v);
    if (kind == CIF_NA_KIND || kind == CIF_UNK_KIND) return 4;
    if (kind == CIF_LIST_KIND || kind == CIF_TABLE_KIND) {
        if (level + 1 > kMaxValueNesting) {
            toodeep = true;
            return -1;
        }
        long bytes = kind == CIF_LIST_KIND ? 12 : 8;
        auto add = [&](cif_value_tp* element, std::size_t keyunits) {
            const long b = element == nullptr ? -1 : storedbytes(element, level + 1, toodeep);
            if (b < 0) return false;
            bytes += b + (kind == CIF_TABLE_KIND ? 20 + 4 * static_cast<long>(keyunits) : 0);
            return true;
        };
        bool ok = true;
        if (kind == CIF_LIST_KIND) {
            std::size_t n = 0;
            ok = cif_value_get_element_count(v, &n) == CIF_OK;
            for (std::size_t i = 0; ok && i < n; ++i) {
                cif_value_tp* element = nullptr;  // owned by the list
                ok = cif_value_get_element_at(v, i, &element) == CIF_OK && add(element, 0);
            }
        } else {
            const UChar** keys = nullptr;  // the array is ours, the keys the table's
            ok = cif_value_get_keys(v, &keys) == CIF_OK && keys != nullptr;
            for (std::size_t i = 0; ok && keys[i] != nullptr; ++i) {
                cif_value_tp* element = nullptr;  // owned by the table
                ok = cif_value_get_item_by_key(v, keys[i], &element) == CIF_OK && add(element, unitsof(keys[i]));
            }
            std::free(keys);
        }
        return ok ? bytes : -1;
    }
    UChar* text = nullptr;
    if (cif_value_get_text(v, &text) != CIF_OK) return -1;
    const long bytes = 16 + 2 * static_cast<long>(unitsof(text));
    std::free(text);
    return bytes;
}

// A number item as the file gives it.
struct NumberItem {
    double value;
    std::string text;  // as written, standard uncertainty included ("5.43(1)")
    const char* name;  // the item name found among the alternatives
};

// A text item as the file gives it.
struct TextItem {
    std::string text;
    const char* name;  // the item name found among the alternatives
};

// How far the file lets a number be off: half a unit of the last digit it is written with, its rounding ("3.615"
// 0.0005, "90" 0.5, "1.25e2" 0.5), or three standard uncertainties where it gives a larger one ("90.02(1)"
// 0.03): a refined value may be off its symmetric value by as much.
double latitudeof(std::string_view text)
{
    const std::size_t paren = text.find('(');
    const int su = paren == std::string_view::npos ? 0 : std::atoi(std::string(text.substr(paren + 1)).c_str());
    text = text.substr(0, paren);
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    const int exponent = e == std::string_view::npos ? 0 : std::atoi(std::string(text.substr(e + 1)).c_str());
    const std::size_t point = mantissa.find('.');
    const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
    return std::max(0.5, 3.0 * su) * std::pow(10.0, exponent - decimals);
}

// The parsed file: one data block of a managed CIF.
class CifBlock {
public:
    CifBlock(const std::string& fname) : fname_(fname)
    {
        std::string text = loadcif(fname);
        // A CIF 2.0 file (its first line is the version code) may hold lists and tables; a CIF 1.1 file has
        // none, its brackets are characters of values.
        const CifCounts counts = countcif(text, text.starts_with("#\\#CIF_2.0"));
        if (counts.depth > kMaxValueNesting) {
            error::fatalerror(kRoutine, fmt::format("\"{}\", line {}: lists or tables nested {} deep, more than the {} "
                                                    "levels a crystal structure file may nest",
                                                    fname, counts.line, counts.depth, kMaxValueNesting));
        }
        auto bound = [&](std::size_t count, std::size_t most, std::string_view what, std::string_view growth) {
            if (count <= most) return;
            error::fatalerror(kRoutine, fmt::format("\"{}\": {} {}, more than the {} a crystal structure file may "
                                                    "hold (the CIF library's parse time grows with {})",
                                                    fname, count, what, most, growth));
        };
        bound(counts.names, kMaxDataNames, "data names", "the square of their number");
        bound(counts.values, kMaxValues, "values", "their number");
        bound(counts.containers, kMaxContainers, "data blocks and save frames", "their number");
        if (text.empty()) error::fatalerror(kRoutine, fmt::format("\"{}\" holds no data block", fname));
        std::FILE* fp = fmemopen(text.data(), text.size(), "rb");
        if (fp == nullptr) {
            error::fatalerror(kRoutine, fmt::format("cannot read crystal structure file \"{}\"", fname));
        }
        struct cif_parse_opts_s* opts = nullptr;
        if (cif_parse_options_create(&opts) != CIF_OK) {
            std::fclose(fp);
            error::fatalerror(kRoutine, "cannot create CIF parse options");
        }
        cif_handler_tp handler{};
        handler.handle_item = &CifBlock::onitem;
        opts->handler = &handler;
        opts->error_callback = &CifBlock::onerror;
        opts->user_data = &report_;
        const int status = cif_parse(fp, opts, &cif_);
        std::fclose(fp);
        std::free(opts);
        if (!report_.refusal.empty()) {
            release();
            error::fatalerror(kRoutine, fmt::format("\"{}\": {}", fname, report_.refusal));
        }
        if (status != CIF_OK) {
            release();
            error::fatalerror(kRoutine, fmt::format("\"{}\" is not a readable CIF: {}", fname,
                                                    report_.firsterror.empty() ? fmt::format("parse status {}", status)
                                                                               : report_.firsterror));
        }
        cif_block_tp** blocks = nullptr;
        if (cif_get_all_blocks(cif_, &blocks) != CIF_OK || blocks == nullptr || blocks[0] == nullptr) {
            if (blocks != nullptr) std::free(blocks);
            release();
            error::fatalerror(kRoutine, fmt::format("\"{}\" holds no data block", fname));
        }
        block_ = blocks[0];
        for (std::size_t i = 1; blocks[i] != nullptr; ++i) cif_block_free(blocks[i]);
        std::free(blocks);
    }
    ~CifBlock() { release(); }
    CifBlock(const CifBlock&) = delete;
    CifBlock& operator=(const CifBlock&) = delete;

    // The value of the first of the given names that the block holds, as text, and that name.
    std::optional<TextItem> text(std::initializer_list<const char*> names) const
    {
        for (const char* name : names) {
            cif_value_tp* v = nullptr;
            const std::u16string uname = widen(name);
            const int rc = cif_container_get_value(block_, uname.c_str(), &v);
            Value holder(v);
            if (rc == CIF_OK || rc == CIF_AMBIGUOUS_ITEM) {
                if (auto s = textof(v)) return TextItem{*s, name};
            }
        }
        return std::nullopt;
    }

    // The first of the given names that the block holds with a value, read as a number; its text is kept for
    // messages and for the rounding it was written with.
    std::optional<NumberItem> numberitem(std::initializer_list<const char*> names) const
    {
        for (const char* name : names) {
            cif_value_tp* v = nullptr;
            const std::u16string uname = widen(name);
            const int rc = cif_container_get_value(block_, uname.c_str(), &v);
            Value holder(v);
            if ((rc == CIF_OK || rc == CIF_AMBIGUOUS_ITEM) && v != nullptr) {
                const cif_kind_tp kind = cif_value_kind(v);
                if (kind == CIF_NA_KIND || kind == CIF_UNK_KIND) continue;
                double d = 0.0;
                if (cif_value_get_number(v, &d) != CIF_OK) {
                    error::fatalerror(kRoutine, fmt::format("\"{}\": item {} is not a number (\"{}\")", fname_, name,
                                                            textof(v).value_or("")));
                }
                return NumberItem{d, textof(v).value_or(""), name};
            }
        }
        return std::nullopt;
    }

    // A cell parameter: present and finite (a value such as 1e400 reads as infinity).
    NumberItem required(std::initializer_list<const char*> names) const
    {
        const auto d = numberitem(names);
        if (!d) error::fatalerror(kRoutine, fmt::format("\"{}\": missing item {}", fname_, *names.begin()));
        if (!std::isfinite(d->value)) {
            error::fatalerror(
                kRoutine, fmt::format("\"{}\": item {} is {}, not a finite number", fname_, *names.begin(), d->value));
        }
        return *d;
    }

    // Rows of the loop holding the first of `key` names; each row maps the requested item names to their
    // text (nullopt where absent, unknown or inapplicable). Empty when no such loop exists.
    std::vector<std::vector<std::optional<std::string>>> loop(std::initializer_list<const char*> key,
                                                              const std::vector<std::vector<const char*>>& items) const
    {
        std::vector<std::vector<std::optional<std::string>>> rows;
        for (const char* name : key) {
            cif_loop_tp* lp = nullptr;
            const std::u16string uname = widen(name);
            if (cif_container_get_item_loop(block_, uname.c_str(), &lp) != CIF_OK || lp == nullptr) continue;
            cif_pktitr_tp* itr = nullptr;
            if (cif_loop_get_packets(lp, &itr) != CIF_OK) {
                cif_loop_free(lp);
                continue;
            }
            cif_packet_tp* pkt = nullptr;
            while (cif_pktitr_next_packet(itr, &pkt) == CIF_OK) {
                std::vector<std::optional<std::string>> row;
                for (const std::vector<const char*>& alternatives : items) {
                    std::optional<std::string> value;
                    for (const char* alt : alternatives) {
                        cif_value_tp* v = nullptr;  // owned by the packet
                        const std::u16string ualt = widen(alt);
                        if (cif_packet_get_item(pkt, ualt.c_str(), &v) == CIF_OK) {
                            value = textof(v);
                            if (value) break;
                        }
                    }
                    row.push_back(std::move(value));
                }
                rows.push_back(std::move(row));
            }
            if (pkt != nullptr) cif_packet_free(pkt);
            [[maybe_unused]] const int closed = cif_pktitr_close(itr);
            cif_loop_free(lp);
            break;
        }
        return rows;
    }

    const std::string& fname() const { return fname_; }

private:
    // Called from inside the CIF parser (a C library): nothing may be thrown through it.
    static int onerror(int code, std::size_t line, std::size_t column, const UChar*, std::size_t, void* data) noexcept
    {
        try {
            auto* report = static_cast<ParseReport*>(data);
            if (report->firsterror.empty())
                report->firsterror = fmt::format("syntax error (code {}) at line {}, column {}", code, line, column);
        } catch (...) {
            // Out of memory while formatting: the parse still stops at this error, reported without position.
        }
        return code;  // stop at the first error
    }
    // Called for every value before the library stores it: a list or table beyond the bounds ends the parse.
    static int onitem(UChar* name, cif_value_tp* value, void* data) noexcept
    {
        if (value == nullptr) return CIF_TRAVERSE_CONTINUE;
        const cif_kind_tp kind = cif_value_kind(value);
        if (kind != CIF_LIST_KIND && kind != CIF_TABLE_KIND) return CIF_TRAVERSE_CONTINUE;
        bool toodeep = false;
        const long bytes = storedbytes(value, 0, toodeep);
        if (bytes >= 0 && bytes <= kMaxStoredValueBytes) return CIF_TRAVERSE_CONTINUE;
        try {
            auto* report = static_cast<ParseReport*>(data);
            const std::string item = narrow(name);
            if (toodeep) {
                report->refusal = fmt::format(
                    "item {} holds lists or tables nested more than the {} levels a crystal "
                    "structure file may nest",
                    item, kMaxValueNesting);
            } else if (bytes < 0) {
                report->refusal = fmt::format("the list or table value of item {} cannot be read", item);
            } else {
                report->refusal = fmt::format(
                    "item {} holds a {} value of {} bytes as the CIF library stores it, more "
                    "than the {} accepted (the library's parse does not end on values "
                    "above 768 bytes)",
                    item, kind == CIF_LIST_KIND ? "list" : "table", bytes, kMaxStoredValueBytes);
            }
        } catch (...) {
            // Out of memory while formatting: the parse still ends, reported as a parse failure.
        }
        return CIF_ERROR;
    }
    void release()
    {
        if (block_ != nullptr) cif_block_free(block_);
        block_ = nullptr;
        if (cif_ != nullptr) {
            [[maybe_unused]] const int destroyed = cif_destroy(cif_);
        }
        cif_ = nullptr;
    }

    std::string fname_;
    ParseReport report_;
    cif_tp* cif_ = nullptr;
    cif_block_tp* block_ = nullptr;
};

// Parses a number with an optional standard uncertainty in parentheses ("0.25(3)").
std::optional<double> tonumber(const std::optional<std::string>& s)
{
    if (!s) return std::nullopt;
    std::string t = *s;
    const std::size_t paren = t.find('(');
    if (paren != std::string::npos) t.resize(paren);
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0') return std::nullopt;
    return d;
}

// Atomic number from a type symbol, or from the label of a site without one: an element symbol (its case
// ignored), alone or followed by what CIF writers append to it, a charge or a number ("Cu2+", "O1", a label "O1W"
// or "Ni2a"), which starts with a character that is no letter; an unknown two-letter symbol is not read as its
// first letter. 0 when the letters name no element ("Qx", "D1", "OW1"); -1 when they go on past an element symbol
// ("CuCuCu", "FeNi", "Wat"), which names no one element.
int elementof(const std::string& s)
{
    std::string letters;
    for (char ch : s) {
        if (!std::isalpha(static_cast<unsigned char>(ch))) break;
        letters.push_back(ch);
    }
    if (letters.empty()) return 0;
    if (letters.size() > 2) {
        return scatteringtables::atomic_number(letters.substr(0, 2)) != 0 ||
                       scatteringtables::atomic_number(letters.substr(0, 1)) != 0
                   ? -1
                   : 0;
    }
    return scatteringtables::atomic_number(letters);
}

// The lattice parameters as the file gives them: a, b, c in Angstrom, alpha, beta, gamma in degrees.
struct CellItems {
    std::array<NumberItem, 6> p;

    std::string shown() const
    {
        return fmt::format("a, b, c = {}, {}, {} Angstrom, alpha, beta, gamma = {}, {}, {} degrees", p[0].text,
                           p[1].text, p[2].text, p[3].text, p[4].text, p[5].text);
    }
};

// The largest latitude a lattice parameter is given, whatever its rounding or uncertainty: 1 % of a length,
// 1 degree of an angle. A value written with one or two digits ("1e1", 10 +- 5 Angstrom; "4") or with a wide
// uncertainty would otherwise pass for a cell far from any with its operations' symmetry, which the programs then
// compute with as written; and the first-order sum below bounds the metric's shift only where the shifts are
// small beside the values. Lattice parameters of crystal data are far finer (3.615, 90.02(1)).
constexpr double kMaxLengthLatitude = 0.01;  // of the length
constexpr double kMaxAngleLatitude = 1.0;    // degrees

// Ends the run unless every operation maps the cell's metric onto itself, R^T G R = G, within the rounding of
// the lattice parameters as written: each parameter may be off by its latitude (half a unit of its last digit,
// or three standard uncertainties, at most kMaxLengthLatitude or kMaxAngleLatitude), which moves each metric
// entry by the first-order sum of those shifts ("90" admits half a degree, "3.615" 0.0005 Angstrom). Operations
// of another crystal system than the cell's (three-fold axes on a cell with three right angles, a four-fold axis
// with a != b) are refused; `source` names where they came from.
void checkmetric(const CifBlock& cif, const crystal::UNITCELL& cell, const CellItems& items, std::string_view source)
{
    const double length[3] = {cell.a, cell.b, cell.c};
    const double angle[3] = {cell.alpha, cell.beta, cell.gamma};  // between b,c; a,c; a,b
    double dlength[3], dangle[3];
    for (int i = 0; i < 3; ++i) {
        dlength[i] =
            std::min(latitudeof(items.p[static_cast<std::size_t>(i)].text) / 10.0, kMaxLengthLatitude * length[i]);
        dangle[i] = std::min(latitudeof(items.p[static_cast<std::size_t>(i + 3)].text), kMaxAngleLatitude) *
                    std::numbers::pi / 180.0;
    }
    const Eigen::Matrix3d& G = cell.dmt;
    Eigen::Matrix3d dG;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (i == j) {
                dG(i, i) = 2.0 * length[i] * dlength[i];
                continue;
            }
            const int k = 3 - i - j;  // the angle between axes i and j is the one opposite axis k
            const double th = angle[k] * std::numbers::pi / 180.0;
            dG(i, j) = std::abs(std::cos(th)) * (length[j] * dlength[i] + length[i] * dlength[j]) +
                       length[i] * length[j] * std::abs(std::sin(th)) * dangle[k];
        }
    }
    for (std::size_t n = 0; n < cell.SYM_ops.size(); ++n) {
        const Eigen::Matrix3d R = cell.SYM_ops[n].R.cast<double>();
        const Eigen::Matrix3d moved = R.transpose() * G * R;
        const Eigen::Matrix3d tolerance = R.cwiseAbs().transpose() * dG * R.cwiseAbs() + dG;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The floor covers the rounding of the computation itself (cos 90 degrees is 6e-17, not 0).
                const double computed = 1.0e-9 * std::sqrt(G(i, i) * G(j, j));
                if (std::abs(moved(i, j) - G(i, j)) <= tolerance(i, j) + computed) continue;
                error::fatalerror(kRoutine, fmt::format("\"{}\": the cell ({}) does not have the symmetry of operation "
                                                        "{} ({}) of {}, within the rounding of its parameters",
                                                        cif.fname(), items.shown(), n + 1,
                                                        symmetry::optext(cell.SYM_ops[n]), source));
            }
        }
    }
}

// Ends the run when the Hall or Hermann-Mauguin symbol the file gives names another space group than `sgnum`,
// the crystal's, described by `group` (where it comes from). A Hermann-Mauguin symbol in a spelling spglib does
// not tabulate ("Fm3m") names no group that could be told, and is left alone.
void checksymbols(const CifBlock& cif, int sgnum, const std::optional<TextItem>& hall,
                  const std::optional<TextItem>& hm, std::string_view group)
{
    if (hall) {
        const int hallnumber = symmetry::hallnumberfromsymbol(hall->text);
        if (const int named = hallnumber == 0 ? 0 : spg_get_spacegroup_type(hallnumber).number;
            named != 0 && named != sgnum) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": {} \"{}\" (space group {}) is not the space group of {}",
                                                    cif.fname(), hall->name, hall->text, named, group));
        }
    }
    if (hm) {
        if (const int named = symmetry::itnumberfromhmsymbol(hm->text); named != 0 && named != sgnum) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": {} \"{}\" (space group {}) is not the space group of {}",
                                                    cif.fname(), hm->name, hm->text, named, group));
        }
    }
}

void readspacegroup(const CifBlock& cif, crystal::UNITCELL& cell, const CellItems& items)
{
    const auto ops = cif.loop({"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz",
                               "_symmetry_equiv_pos_as_xyz"},
                              {{"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz",
                                "_symmetry_equiv_pos_as_xyz"}});
    const auto itnumber =
        cif.numberitem({"_space_group_IT_number", "_space_group.IT_number", "_symmetry_Int_Tables_number"});
    const auto hall = cif.text({"_space_group_name_Hall", "_space_group.name_Hall", "_symmetry_space_group_name_Hall"});
    const auto hm =
        cif.text({"_space_group_name_H-M_alt", "_space_group.name_H-M_alt", "_symmetry_space_group_name_H-M"});
    // A space group number is a whole number from 1 to 230, whatever else the file gives.
    int number = 0;
    if (itnumber) {
        const double v = itnumber->value;
        if (!(v >= 1.0 && v <= 230.0 && v == std::floor(v))) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": {} {} is not a space group number (1 to 230)", cif.fname(),
                                                    itnumber->name, itnumber->text));
        }
        number = static_cast<int>(v);
    }
    // Every item that names the space group must name the crystal's: the number, symbol and operations are
    // printed and written as one group.
    if (!ops.empty()) {
        cell.SYM_ops.clear();
        for (const auto& row : ops) {
            if (!row[0]) continue;
            crystal::SymOp op;
            std::string why;
            if (!symmetry::parsesymop(*row[0], op, why)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": bad symmetry operation: {}", cif.fname(), why));
            }
            cell.SYM_ops.push_back(op);
        }
        cell.SYM_SGname.clear();
        cell.SYM_SGnum = 0;
        symmetry::identifyspacegroup(cell);  // the group test, then the number the operations form
        checkmetric(cif, cell, items, "_space_group_symop_operation_xyz");
        if (cell.SYM_SGnum != 0) {
            const std::string group = fmt::format("the {} symmetry operations given, which form space group {} ({})",
                                                  cell.SYM_ops.size(), cell.SYM_SGnum, cell.SYM_SGname);
            if (number != 0 && cell.SYM_SGnum != number) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": {} {} is not the space group of {}", cif.fname(),
                                                        itnumber->name, number, group));
            }
            checksymbols(cif, cell.SYM_SGnum, hall, hm, group);
        } else if (number != 0) {
            // Operations spglib does not place in a group: the number given is taken for theirs.
            checksymbols(cif, number, std::nullopt, hm, fmt::format("{} {}", itnumber->name, number));
            cell.SYM_SGnum = number;
            cell.SYM_SGname = spg_get_spacegroup_type(symmetry::standardhallnumber(number)).international_short;
        }
        // Beside a number, the file's own symbol is shown where it names that group.
        if (number != 0 && hm && symmetry::itnumberfromhmsymbol(hm->text) == number) cell.SYM_SGname = hm->text;
        return;
    }
    if (hall) {
        const int hallnumber = symmetry::hallnumberfromsymbol(hall->text);
        if (hallnumber == 0) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": unknown Hall symbol \"{}\" in _space_group_name_Hall",
                                                    cif.fname(), hall->text));
        }
        symmetry::getdatabasesymmetry(cell, hallnumber);
        const std::string group = fmt::format("{} \"{}\", which is space group {} ({})", hall->name, hall->text,
                                              cell.SYM_SGnum, cell.SYM_SGname);
        checkmetric(cif, cell, items,
                    fmt::format("space group {} ({}) from _space_group_name_Hall \"{}\"", cell.SYM_SGnum,
                                cell.SYM_SGname, hall->text));
        if (number != 0 && number != cell.SYM_SGnum) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": {} {} is not the space group of {}", cif.fname(),
                                                    itnumber->name, number, group));
        }
        checksymbols(cif, cell.SYM_SGnum, std::nullopt, hm, group);
        return;
    }
    if (!itnumber) {
        error::fatalerror(kRoutine, fmt::format("\"{}\": missing item _space_group_symop_operation_xyz or "
                                                "_space_group_IT_number (the space group)", cif.fname()));
    }
    const int hallnumber = symmetry::standardhallnumber(number);
    // Groups tabulated with two origins: coordinates written for one origin read with the other give wrong
    // positions without any sign of it, so the file must say which (symmetry operations or Hall symbol).
    if (std::string_view(spg_get_spacegroup_type(hallnumber).choice) == "1") {
        error::fatalerror(kRoutine, fmt::format("\"{}\": space group {} has two origin choices and the file gives "
                                                "only _space_group_IT_number: give the symmetry operations "
                                                "(_space_group_symop_operation_xyz) or _space_group_name_Hall",
                                                cif.fname(), number));
    }
    symmetry::getdatabasesymmetry(cell, hallnumber);
    // The number stands for the standard setting (unique axis b, hexagonal axes for rhombohedral groups): a cell
    // in another setting does not have its operations.
    checkmetric(
        cif, cell, items,
        fmt::format("space group {} ({}) in its standard setting, from {}", number, cell.SYM_SGname, itnumber->name));
    checksymbols(cif, number, std::nullopt, hm, fmt::format("{} {} ({})", itnumber->name, number, cell.SYM_SGname));
    // A symbol of another setting of the group (P 1 21/n 1 of 14): its coordinates read with the standard setting's
    // operations would give wrong positions without any sign of it.
    if (hm && symmetry::hmsymbolnamesanothersetting(hm->text, number)) {
        error::fatalerror(kRoutine,
                          fmt::format("\"{}\": {} \"{}\" names a setting of space group {} other than its standard "
                                      "setting {}, for which {} alone stands: give the symmetry operations "
                                      "(_space_group_symop_operation_xyz) or _space_group_name_Hall",
                                      cif.fname(), hm->name, hm->text, number,
                                      spg_get_spacegroup_type(hallnumber).international_full, itnumber->name));
    }
}

// A fractional coordinate places its atom by its fraction, which double precision holds for |x| up to 1e6 to
// 1e-10 of a cell; beyond, the digits a file gives after the point begin to be lost (from 2^52 on, none is left).
constexpr double kMaxCoordinate = 1.0e6;

void readatoms(const CifBlock& cif, crystal::UNITCELL& cell)
{
    enum { kType, kLabel, kX, kY, kZ, kOcc, kB, kU };
    const auto rows = cif.loop({"_atom_site_fract_x", "_atom_site.fract_x"},
                               {{"_atom_site_type_symbol", "_atom_site.type_symbol"},
                                {"_atom_site_label", "_atom_site.label"},
                                {"_atom_site_fract_x", "_atom_site.fract_x"},
                                {"_atom_site_fract_y", "_atom_site.fract_y"},
                                {"_atom_site_fract_z", "_atom_site.fract_z"},
                                {"_atom_site_occupancy", "_atom_site.occupancy"},
                                {"_atom_site_B_iso_or_equiv", "_atom_site.B_iso_or_equiv"},
                                {"_atom_site_U_iso_or_equiv", "_atom_site.U_iso_or_equiv"}});
    if (rows.empty()) {
        error::fatalerror(kRoutine, fmt::format("\"{}\": missing item _atom_site_fract_x (no atom sites)", cif.fname()));
    }
    static const char* coordinate[3] = {"_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"};
    cell.atoms.clear();
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const auto& row = rows[n];
        crystal::AtomSite site;
        site.label = row[kLabel].value_or("");
        // A site without a type symbol takes its element from its label, read by the same rule.
        const bool typed = row[kType].has_value();
        const std::string symbol = typed ? *row[kType] : site.label;
        if (symbol.empty()) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {}: missing item _atom_site_type_symbol",
                                                    cif.fname(), n + 1));
        }
        const std::string_view item = typed ? "_atom_site_type_symbol" : "_atom_site_label";
        const std::string_view remedy = typed ? "" : "; give the site's element in _atom_site_type_symbol";
        site.Z = elementof(symbol);
        if (site.Z < 0) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {}: {} \"{}\" is not an element symbol (alone "
                                                    "or with a charge or number, as in Cu2+ or O1){}",
                                                    cif.fname(), n + 1, item, symbol, remedy));
        }
        if (site.Z == 0) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {}: unknown element \"{}\" in {}{}", cif.fname(),
                                                    n + 1, symbol, item, remedy));
        }
        for (int i = 0; i < 3; ++i) {
            const auto& text = row[static_cast<std::size_t>(kX + i)];
            const auto v = tonumber(text);
            if (!v) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): missing item {}", cif.fname(),
                                                        n + 1, symbol, coordinate[i]));
            }
            if (!std::isfinite(*v)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): {} \"{}\" is not a finite "
                                                        "number", cif.fname(), n + 1, symbol, coordinate[i], *text));
            }
            if (std::abs(*v) > kMaxCoordinate) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): {} \"{}\" is beyond 1e6 cells: "
                                                        "folded into the cell, double precision keeps too little of "
                                                        "its fraction to place the atom",
                                                        cif.fname(), n + 1, symbol, coordinate[i], *text));
            }
            site.pos[i] = *v;
        }
        if (row[kOcc]) {
            const auto occ = tonumber(row[kOcc]);
            if (!occ || !(*occ >= 0.0 && *occ <= 1.0)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): _atom_site_occupancy \"{}\" is "
                                                        "not a number between 0 and 1",
                                                        cif.fname(), n + 1, symbol, *row[kOcc]));
            }
            site.occupancy = *occ;
        }
        // B and U are in Angstrom^2 in the file; the cell keeps nm^2. A value that is given must be a number:
        // only a site with neither takes the default.
        auto displacement = [&](std::size_t column, const char* item) -> std::optional<double> {
            if (!row[column]) return std::nullopt;
            const auto v = tonumber(row[column]);
            if (!v || !std::isfinite(*v)) {
                error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): {} \"{}\" is not a {}number",
                                                        cif.fname(), n + 1, symbol, item, *row[column],
                                                        v ? "finite " : ""));
            }
            return v;
        };
        if (const auto B = displacement(kB, "_atom_site_B_iso_or_equiv")) {
            site.B = *B / 100.0;
        } else if (const auto U = displacement(kU, "_atom_site_U_iso_or_equiv")) {
            site.B = 8.0 * std::numbers::pi * std::numbers::pi * *U / 100.0;
        } else {
            site.B = crystal::kDefaultDebyeWaller;
        }
        if (site.B < 0.0) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": atom site {} ({}): negative Debye-Waller factor",
                                                    cif.fname(), n + 1, symbol));
        }
        cell.atoms.push_back(site);
    }
}

}  // namespace

void crystaldata(crystal::UNITCELL& cell, bool verbose)
{
    cell.fname = strings::filename(cell.fname);
    if (cell.fname.empty()) error::fatalerror(kRoutine, "no crystal structure file name given");
    const CifBlock cif(cell.fname);

    // Lengths in Angstrom in the file, nm in the cell; each positive, each angle strictly between 0 and 180
    // degrees.
    const CellItems items{
        {cif.required({"_cell_length_a", "_cell.length_a"}), cif.required({"_cell_length_b", "_cell.length_b"}),
         cif.required({"_cell_length_c", "_cell.length_c"}), cif.required({"_cell_angle_alpha", "_cell.angle_alpha"}),
         cif.required({"_cell_angle_beta", "_cell.angle_beta"}),
         cif.required({"_cell_angle_gamma", "_cell.angle_gamma"})}};
    for (std::size_t i = 0; i < 6; ++i) {
        const NumberItem& p = items.p[i];
        if (i < 3 && !(p.value > 0.0)) {
            error::fatalerror(kRoutine,
                              fmt::format("\"{}\": item {} is {}, not a positive length", cell.fname, p.name, p.text));
        }
        if (i >= 3 && !(p.value > 0.0 && p.value < 180.0)) {
            error::fatalerror(kRoutine, fmt::format("\"{}\": item {} is {}, not an angle between 0 and 180 degrees",
                                                    cell.fname, p.name, p.text));
        }
    }
    // Three directions make these angles only when each is less than the sum of the other two and all three
    // less than 360 degrees; else the cell has no volume.
    const double alpha = items.p[3].value, beta = items.p[4].value, gamma = items.p[5].value;
    if (!(alpha < beta + gamma && beta < alpha + gamma && gamma < alpha + beta && alpha + beta + gamma < 360.0)) {
        error::fatalerror(kRoutine, fmt::format("\"{}\": the cell angles {}, {}, {} = {}, {}, {} degrees give no cell "
                                                "volume (each must be less than the sum of the other two, all three "
                                                "less than 360)",
                                                cell.fname, items.p[3].name, items.p[4].name, items.p[5].name,
                                                items.p[3].text, items.p[4].text, items.p[5].text));
    }
    cell.a = items.p[0].value / 10.0;
    cell.b = items.p[1].value / 10.0;
    cell.c = items.p[2].value / 10.0;
    cell.alpha = alpha;
    cell.beta = beta;
    cell.gamma = gamma;
    crystal::calcmatrices(cell);
    // Lengths so small or large that the metric or its inverse leaves double precision.
    if (!(std::isfinite(cell.vol) && cell.vol > 0.0 && cell.dmt.allFinite() && cell.rmt.allFinite())) {
        error::fatalerror(kRoutine, fmt::format("\"{}\": the cell ({}) has a metric beyond double precision",
                                                cell.fname, items.shown()));
    }

    cell.SYM_SGnum = 0;
    cell.SYM_hallnum = 0;
    cell.SYM_SGname.clear();
    readspacegroup(cif, cell, items);
    readatoms(cif, cell);
    cell.apos.clear();

    if (verbose) {
        fmt::print(" Crystal structure file         : {}\n", cell.fname);
        fmt::print(" Lattice parameters [nm]        : {} {} {}\n", cell.a, cell.b, cell.c);
        fmt::print(" Lattice angles [degrees]       : {} {} {}\n", cell.alpha, cell.beta, cell.gamma);
        fmt::print(" Space group                    : {} ({}), {} operations\n", cell.SYM_SGnum, cell.SYM_SGname,
                   cell.SYM_ops.size());
        for (const crystal::AtomSite& s : cell.atoms) {
            fmt::print(" Atom {:<3} Z = {:<3} at ({}, {}, {}), occupancy {}, B = {} nm^2\n",
                       scatteringtables::element_symbol(s.Z), s.Z, s.pos[0], s.pos[1], s.pos[2], s.occupancy, s.B);
        }
    }
}

int savedatahdf(const crystal::UNITCELL& cell, HDFStack& stack)
{
    int status = hdf_creategroup("CrystalData", stack);
    if (status != 0) return status;
    auto keep = [&status](int s) {
        if (status == 0 && s != 0) status = s;
    };
    keep(hdf_writedatasetstringarray("CrystalFileName", {cell.fname}, 1, stack));
    const double lattice[6] = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
    keep(hdf_writedatasetdoublearray1d("LatticeParameters", lattice, 6, stack));
    keep(hdf_writedatasetinteger("SpaceGroupNumber", cell.SYM_SGnum, stack));
    keep(hdf_writedatasetinteger("SpaceGroupSetting", cell.SYM_hallnum, stack));
    keep(hdf_writedatasetstringarray("SpaceGroupSymbol", {cell.SYM_SGname}, 1, stack));
    const auto nsites = static_cast<std::int32_t>(cell.atoms.size());
    keep(hdf_writedatasetinteger("Natomtypes", nsites, stack));
    std::vector<std::int32_t> types;
    std::vector<double> data;
    for (const crystal::AtomSite& s : cell.atoms) {
        types.push_back(s.Z);
        data.insert(data.end(), {s.pos[0], s.pos[1], s.pos[2], s.occupancy, s.B});
    }
    keep(hdf_writedatasetintegerarray1d("Atomtypes", types.data(), nsites, stack));
    keep(hdf_writedatasetdoublearray2d("AtomData", data.data(), 5, nsites, stack));
    keep(hdf_pop(stack));
    return status;
}

}  // namespace hdfsupport

namespace initializershdf {

void initialize_cell(crystal::UNITCELL& cell, diffraction::DYNTYPE& dyn, diffraction::ReflectionRecord& rlp,
                     std::string_view xtalname, float dmin, float voltage, int verbose)
{
    cell = crystal::UNITCELL{};
    cell.fname = std::string(xtalname);
    hdfsupport::crystaldata(cell, verbose != 0);
    cell.voltage = static_cast<double>(voltage);
    diffraction::calcwavelength(cell, rlp, 3, verbose != 0);
    symmetry::calcpositions(cell, "v");
    if (rlp.method.empty()) rlp.method = "WK";
    diffraction::initialize_lut(cell, rlp, static_cast<double>(dmin));
    dyn.U0 = cell.lut(0, 0, 0);
    dyn.dmin = static_cast<double>(dmin);
    // The reflection record starts out holding the transmitted beam's scattering quantities.
    diffraction::calcucg(cell, rlp, {0, 0, 0});
}

}  // namespace initializershdf
