// Fortran-namelist reader: file checks, a small lexer for the group body and typed assignment of the
// values to the bound keys. Every fault is reported once, with file, line and key, through fatalerror.
#include "korvexlib/namelist.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "korvexlib/strings.hpp"

#include "korvexlib/error.hpp"

namespace namelist {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool is_identifier(std::string_view s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) {
        return false;
    }
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

enum class Tok { word, string, equals, lparen, rparen, repeat, slash, ampersand, end };

struct Token {
    Tok kind;
    std::string text;  // word text, string contents, or the group name after '&'
    int line;
    long repeat = 1;   // for Tok::repeat
};

// Where the current report points: the file always, a line and a key where there is one.
struct Reporter {
    std::string routine;
    std::string file;

    [[noreturn]] void fail(int line, std::string_view key, std::string_view what) const
    {
        std::string where = fmt::format("namelist file \"{}\"", file);
        if (line > 0) {
            where += fmt::format(", line {}", line);
        }
        if (!key.empty()) {
            where += fmt::format(", key {}", key);
        }
        error::fatalerror(routine, fmt::format("{}: {}", where, what));
    }
};

// The largest namelist file read: far beyond any record, small enough to refuse a device or a wrong file.
constexpr std::size_t kMaxNamelistBytes = 4 * 1024 * 1024;

// Reads the whole file, refusing what is missing, unreadable, too large or not text.
std::string load_text(const Reporter& rep)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(rep.file);
    if (!fs::exists(path, ec)) {
        rep.fail(0, {}, "the file does not exist");
    }
    if (fs::is_directory(path, ec)) {
        rep.fail(0, {}, "is a directory, not a namelist file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        rep.fail(0, {}, "the file cannot be opened for reading");
    }
    // At most kMaxNamelistBytes are read: a device or an endless file (/dev/zero, a pipe) is refused
    // instead of being read without end.
    std::string text(kMaxNamelistBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        rep.fail(0, {}, "the file cannot be read");
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxNamelistBytes) {
        rep.fail(0, {}, fmt::format("the file is larger than {} bytes, the most a namelist file may hold",
                                    kMaxNamelistBytes));
    }
    // A file written on Windows or an old Mac reads as the same file written here: a byte-order mark before the
    // group name would hide the group, and lone CR line ends would merge all lines into one.
    strings::normalize_text(text);

    // Text check: no NUL bytes, no control characters but tab, CR, LF, FF, VT, and valid UTF-8.
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == 0) {
            rep.fail(line, {}, "contains a NUL byte: not a text file");
        }
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
            rep.fail(line, {}, fmt::format("contains the control character 0x{:02x}: not a text file", c));
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        // A UTF-8 sequence: lead byte and its continuation bytes (overlong forms and surrogates refused).
        std::size_t len = 0;
        unsigned cp = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1fu;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0fu;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07u;
        }
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xc0u) == 0x80u;
            cp = (cp << 6) | (cc & 0x3fu);
        }
        if (ok) {
            ok = !(len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) &&
                 !(len == 4 && (cp < 0x10000 || cp > 0x10ffff));
        }
        if (!ok) {
            rep.fail(line, {}, "contains bytes that are not valid UTF-8 text: not a text file");
        }
        i += len;
    }
    return text;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool ends_word(char c)
{
    return is_blank(c) || c == '\n' || c == ',' || c == '/' || c == '=' || c == '!' || c == '\'' || c == '"' ||
           c == '(' || c == ')' || c == '&';
}

// Splits the file into tokens. Text before the first line that starts with '&' is skipped, as Fortran does;
// lexing stops at the '/' that closes the group, so nothing after it is looked at.
class Lexer {
public:
    Lexer(const std::string& text, const Reporter& rep) : s_(text), rep_(rep) {}

    // Where the group search ended: the line of group &name, or else the first other group met.
    struct GroupSearch {
        bool found = false;
        int line = 0;       // line of the group, or of the first other group (0: the file has no group)
        std::string other;  // name of that other group
    };

    // Moves to the line that opens group &name (case-insensitive). Other groups are skipped, as Fortran
    // skips them.
    GroupSearch find_group(std::string_view name)
    {
        GroupSearch result;
        const std::string want = lower(name);
        while (pos_ < s_.size()) {
            std::size_t p = pos_;
            while (p < s_.size() && is_blank(s_[p])) {
                ++p;
            }
            if (p < s_.size() && s_[p] == '&') {
                std::size_t e = p + 1;
                while (e < s_.size() && !ends_word(s_[e])) {
                    ++e;
                }
                const std::string found = s_.substr(p + 1, e - p - 1);
                if (lower(found) == want) {
                    pos_ = e;
                    result.found = true;
                    result.line = line_;
                    return result;
                }
                if (result.line == 0 && lower(found) != "end") {
                    result.line = line_;
                    result.other = found;
                }
            }
            const std::size_t nl = s_.find('\n', pos_);
            if (nl == std::string::npos) {
                pos_ = s_.size();
                break;
            }
            pos_ = nl + 1;
            ++line_;
        }
        return result;
    }

    // Hands a token back: the next call of next() returns it.
    void unget(Token t) { back_ = std::move(t); }

    Token next()
    {
        if (back_) {
            Token t = std::move(*back_);
            back_.reset();
            return t;
        }
        for (;;) {
            if (pos_ >= s_.size()) {
                return {Tok::end, {}, line_};
            }
            const char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (is_blank(c) || c == ',') {
                ++pos_;
            } else if (c == '!') {
                while (pos_ < s_.size() && s_[pos_] != '\n') {
                    ++pos_;
                }
            } else {
                break;
            }
        }
        const char c = s_[pos_];
        switch (c) {
        case '=': ++pos_; return {Tok::equals, "=", line_};
        case '(': ++pos_; return {Tok::lparen, "(", line_};
        case ')': ++pos_; return {Tok::rparen, ")", line_};
        case '/': ++pos_; return {Tok::slash, "/", line_};
        case '\'':
        case '"': return quoted(c);
        case '&': {
            ++pos_;
            const std::size_t b = pos_;
            while (pos_ < s_.size() && !ends_word(s_[pos_])) {
                ++pos_;
            }
            return {Tok::ampersand, s_.substr(b, pos_ - b), line_};
        }
        default: break;
        }
        const std::size_t b = pos_;
        while (pos_ < s_.size() && !ends_word(s_[pos_])) {
            ++pos_;
        }
        std::string word = s_.substr(b, pos_ - b);
        // A repeat count "r*" is a token of its own; the value follows directly after the '*'.
        const std::size_t star = word.find('*');
        if (star != std::string::npos && all_digits(std::string_view(word).substr(0, star))) {
            long r = 0;
            const auto res = std::from_chars(word.data(), word.data() + star, r);
            if (res.ec != std::errc() || r < 1 || r > 1000000) {
                rep_.fail(line_, key_, fmt::format("bad repeat count in {}", word));
            }
            pos_ = b + star + 1;
            // "r*" followed by a separator would be r null values: refused, since a null value leaves a
            // field silently at its default.
            if (pos_ >= s_.size() || is_blank(s_[pos_]) || s_[pos_] == '\n' || s_[pos_] == ',' ||
                s_[pos_] == '/' || s_[pos_] == '!') {
                rep_.fail(line_, key_, fmt::format("no value after the repeat count {}", word.substr(0, star + 1)));
            }
            Token t{Tok::repeat, word.substr(0, star + 1), line_};
            t.repeat = r;
            return t;
        }
        return {Tok::word, std::move(word), line_};
    }

    // The key whose values are being read, for messages raised while lexing them.
    void set_key(std::string key) { key_ = std::move(key); }

private:
    Token quoted(char q)
    {
        const int start = line_;
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= s_.size() || s_[pos_] == '\n') {
                rep_.fail(start, key_, fmt::format("unterminated string (no closing {} on this line)", q));
            }
            if (s_[pos_] == q) {
                if (pos_ + 1 < s_.size() && s_[pos_ + 1] == q) {
                    out += q;
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            out += s_[pos_++];
        }
        // A value directly glued to the closing quote is not a separate value.
        if (pos_ < s_.size() && !ends_word(s_[pos_])) {
            rep_.fail(start, key_, "text directly after a closing quote");
        }
        return {Tok::string, std::move(out), start};
    }

    const std::string& s_;
    const Reporter& rep_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::string key_;
    std::optional<Token> back_;
};

struct Item {
    long repeat;
    Token value;
};

std::string shown(const Token& t)
{
    if (t.kind == Tok::end) {
        return "the end of the file";
    }
    return t.kind == Tok::string ? fmt::format("the string '{}'", t.text) : fmt::format("'{}'", t.text);
}

// Fortran real constant: sign, digits with an optional point, optional exponent with e, d or q.
std::optional<std::string> real_text(std::string_view w)
{
    std::size_t i = 0;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
        ++i;
    }
    const std::size_t mant = i;
    std::size_t digits = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) {
        ++i;
        ++digits;
    }
    if (i < w.size() && w[i] == '.') {
        ++i;
        while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    std::string out(w.substr(mant, i - mant));
    if (i < w.size()) {
        const char e = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
        if (e != 'e' && e != 'd' && e != 'q') {
            return std::nullopt;
        }
        ++i;
        std::string exp = "e";
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
            exp += w[i++];
        }
        if (i >= w.size() || !all_digits(w.substr(i))) {
            return std::nullopt;
        }
        out += exp;
        out += w.substr(i);
    }
    if (!w.empty() && w[0] == '-') {
        out.insert(out.begin(), '-');
    }
    return out;
}

std::optional<bool> logical_value(std::string_view w)
{
    const std::string l = lower(w);
    if (l == ".true." || l == ".t." || l == "t" || l == "true" || l == ".true" || l == ".t") {
        return true;
    }
    if (l == ".false." || l == ".f." || l == "f" || l == "false" || l == ".false" || l == ".f") {
        return false;
    }
    return std::nullopt;
}

// Converters of one value token to the field's type; each fails with a message naming the key.
struct Convert {
    const Reporter& rep;
    const std::string& key;

    int32_t to_int(const Token& t) const
    {
        if (t.kind == Tok::word) {
            std::string_view w = t.text;
            if (!w.empty() && w[0] == '+') {
                w.remove_prefix(1);
            }
            int32_t v = 0;
            const auto res = std::from_chars(w.data(), w.data() + w.size(), v);
            if (res.ec == std::errc() && res.ptr == w.data() + w.size() && !w.empty() && w[0] != '+') {
                return v;
            }
            if (res.ec == std::errc::result_out_of_range) {
                rep.fail(t.line, key, fmt::format("{} is outside the 32-bit integer range", t.text));
            }
        }
        rep.fail(t.line, key, fmt::format("{} is not an integer", shown(t)));
    }

    template <typename R>
    R to_real(const Token& t, const char* precision) const
    {
        if (t.kind == Tok::word) {
            if (const auto txt = real_text(t.text)) {
                R v{};
                const auto res = std::from_chars(txt->data(), txt->data() + txt->size(), v);
                if (res.ec == std::errc() && res.ptr == txt->data() + txt->size()) {
                    return v;
                }
                rep.fail(t.line, key, fmt::format("{} is outside the {} range", t.text, precision));
            }
        }
        rep.fail(t.line, key, fmt::format("{} is not a real number", shown(t)));
    }

    bool to_bool(const Token& t) const
    {
        if (t.kind == Tok::word) {
            if (const auto b = logical_value(t.text)) {
                return *b;
            }
        }
        rep.fail(t.line, key, fmt::format("{} is not a logical (.true. or .false.)", shown(t)));
    }

    std::string to_string(const Token& t, std::size_t maxlen) const
    {
        if (t.kind != Tok::string) {
            rep.fail(t.line, key, fmt::format("'{}' is not a quoted string (write it in '...' or \"...\")", t.text));
        }
        std::string v = strings::trim(t.text);
        if (v.size() > maxlen) {
            rep.fail(t.line, key, fmt::format("'{}' is longer than the {} character{} the field holds", v,
                                              maxlen, maxlen == 1 ? "" : "s"));
        }
        return v;
    }
};

}  // namespace

NamelistGroup::NamelistGroup(std::string_view groupname, std::string_view routine)
    : group_(groupname), routine_(routine)
{
}

void NamelistGroup::bind(std::string_view key, Target target, Need need, std::size_t maxlen)
{
    bindings_.push_back({lower(key), target, need, maxlen});
}

void NamelistGroup::add(std::string_view key, int32_t& v, Need need)
{
    bind(key, std::span<int32_t>(&v, 1), need, 0);
}
void NamelistGroup::add(std::string_view key, float& v, Need need)
{
    bind(key, std::span<float>(&v, 1), need, 0);
}
void NamelistGroup::add(std::string_view key, double& v, Need need)
{
    bind(key, std::span<double>(&v, 1), need, 0);
}
void NamelistGroup::add(std::string_view key, bool& v, Need need)
{
    bind(key, std::span<bool>(&v, 1), need, 0);
}
void NamelistGroup::add(std::string_view key, std::string& v, Need need, std::size_t maxlen)
{
    bind(key, std::span<std::string>(&v, 1), need, maxlen);
}

void NamelistGroup::read(const std::string& nmlfile)
{
    const Reporter rep{routine_, nmlfile};
    const std::string text = load_text(rep);
    Lexer lex(text, rep);

    const auto search = lex.find_group(group_);
    if (!search.found && search.line == 0) {
        rep.fail(0, {}, fmt::format("no namelist group &{} in the file", group_));
    }
    if (!search.found) {
        rep.fail(search.line, {}, fmt::format("the group is &{}, expected &{}", search.other, group_));
    }
    const int groupline = search.line;

    std::vector<bool> given(bindings_.size(), false);
    Token tok = lex.next();
    for (;;) {
        if (tok.kind == Tok::slash) {
            break;
        }
        if (tok.kind == Tok::end) {
            rep.fail(groupline, {}, fmt::format("group &{} is not closed by '/' before the end of the file", group_));
        }
        if (tok.kind == Tok::ampersand) {
            if (lower(tok.text) == "end") {
                break;
            }
            rep.fail(tok.line, {},
                     fmt::format("group &{} is not closed by '/' before the next group &{}", group_, tok.text));
        }
        if (tok.kind != Tok::word || !is_identifier(tok.text)) {
            rep.fail(tok.line, {}, fmt::format("expected a key name, found {}", shown(tok)));
        }

        // key [ (index) ] =
        const std::string key = lower(tok.text);
        const int keyline = tok.line;
        const auto it = std::find_if(bindings_.begin(), bindings_.end(),
                                     [&](const Binding& b) { return b.key == key; });
        if (it == bindings_.end()) {
            rep.fail(keyline, key, fmt::format("unknown key in group &{}", group_));
        }
        Binding& bnd = *it;
        const std::size_t count = std::visit([](const auto& sp) { return sp.size(); }, bnd.target);
        lex.set_key(key);

        std::optional<std::size_t> first;  // 0-based start of an element assignment
        tok = lex.next();
        if (tok.kind == Tok::lparen) {
            const Token idx = lex.next();
            const Token close = lex.next();
            long i = 0;
            const auto res = std::from_chars(idx.text.data(), idx.text.data() + idx.text.size(), i);
            if (idx.kind != Tok::word || res.ec != std::errc() || res.ptr != idx.text.data() + idx.text.size() ||
                close.kind != Tok::rparen) {
                rep.fail(idx.line, key, "bad element index: write key(i) with a whole number i");
            }
            if (count == 1) {
                rep.fail(idx.line, key, "the key is not an array and takes no index");
            }
            if (i < 1 || static_cast<std::size_t>(i) > count) {
                rep.fail(idx.line, key, fmt::format("index {} is outside 1..{}", i, count));
            }
            first = static_cast<std::size_t>(i - 1);
            tok = lex.next();
        }
        if (tok.kind != Tok::equals) {
            rep.fail(tok.line, key, fmt::format("expected '=' after the key, found {}", shown(tok)));
        }

        // Values up to the next "key =", "key(", '/' or end. A word followed by '=' or '(' starts a new key.
        std::vector<Item> items;
        tok = lex.next();
        for (;;) {
            if (tok.kind == Tok::repeat) {
                const Token rtok = tok;
                tok = lex.next();
                if (tok.kind != Tok::word && tok.kind != Tok::string) {
                    rep.fail(rtok.line, key, fmt::format("no value after the repeat count {}", rtok.text));
                }
                const Token value = tok;
                tok = lex.next();
                items.push_back({rtok.repeat, value});
                continue;
            }
            if (tok.kind == Tok::string) {
                items.push_back({1, tok});
                tok = lex.next();
                continue;
            }
            if (tok.kind == Tok::word) {
                Token after = lex.next();
                if (is_identifier(tok.text) && (after.kind == Tok::equals || after.kind == Tok::lparen)) {
                    // tok is the next key: the key loop takes it, and reads its '=' or '(' again.
                    lex.unget(std::move(after));
                    break;
                }
                items.push_back({1, tok});
                tok = after;
                continue;
            }
            if (tok.kind == Tok::equals || tok.kind == Tok::lparen || tok.kind == Tok::rparen) {
                rep.fail(tok.line, key, fmt::format("unexpected '{}' among the values", tok.text));
            }
            break;  // slash, ampersand or end: the key loop reports or stops
        }
        if (items.empty()) {
            rep.fail(keyline, key, "no value given");
        }

        // Assign: check the count, then convert each value into the field's type.
        std::size_t total = 0;
        for (const Item& item : items) {
            total += static_cast<std::size_t>(item.repeat);
        }
        const std::size_t start = first.value_or(0);
        const bool is_string = std::holds_alternative<std::span<std::string>>(bnd.target);
        if (start + total > count) {
            rep.fail(items.back().value.line, key,
                     count == 1 ? fmt::format("{} values given for a single value", total)
                                : fmt::format("too many values: {} given from element {}, the key holds {}", total,
                                              start + 1, count));
        }
        if (!first && !is_string && total < count) {
            rep.fail(items.back().value.line, key,
                     fmt::format("{} value{} given, the key needs {}", total, total == 1 ? "" : "s", count));
        }
        const Convert conv{rep, key};
        std::size_t k = start;
        for (const Item& item : items) {
            std::visit(
                [&](auto& sp) {
                    using T = typename std::decay_t<decltype(sp)>::value_type;
                    T v{};
                    if constexpr (std::is_same_v<T, int32_t>) {
                        v = conv.to_int(item.value);
                    } else if constexpr (std::is_same_v<T, float>) {
                        v = conv.to_real<float>(item.value, "single-precision");
                    } else if constexpr (std::is_same_v<T, double>) {
                        v = conv.to_real<double>(item.value, "double-precision");
                    } else if constexpr (std::is_same_v<T, bool>) {
                        v = conv.to_bool(item.value);
                    } else {
                        v = conv.to_string(item.value, bnd.maxlen);
                    }
                    for (long r = 0; r < item.repeat; ++r) {
                        sp[k++] = v;
                    }
                },
                bnd.target);
        }
        given[static_cast<std::size_t>(it - bindings_.begin())] = true;
        lex.set_key({});
    }

    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        if (bindings_[i].need == Need::required && !given[i]) {
            rep.fail(groupline, bindings_[i].key, fmt::format("required key missing from group &{}", group_));
        }
    }
}

}  // namespace namelist
