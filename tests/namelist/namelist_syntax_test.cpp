// Fortran namelist syntax as the generic reader accepts it: repeat counts, d exponents, comments,
// separators, case-insensitive keys and group names, quoted strings, element assignment, line endings.
#include <array>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "korvexlib/namelist.hpp"
#include "tempfiles.hpp"
#include "support/expect_error.hpp"

namespace {

// Defaults differ from the values the file gives, so each read shows; paths[4] = "keep" and
// untouched lie beyond what the file sets and must come back unchanged, since this generic reader,
// unlike the program records, leaves what the file does not give.
struct Values {
    std::array<int32_t, 3> ints{};
    std::array<float, 3> reals{};
    double dbl = 0.0;
    double dbl2 = 0.0;
    bool flag1 = false, flag2 = true, flag3 = true, flag4 = false;
    std::string name, other;
    std::array<std::string, 5> paths{"", "", "", "", "keep"};
    float single = 0.0f;
    int32_t count = 0;
    std::array<int32_t, 3> vec{1, 2, 3};
    std::array<int32_t, 3> vec2{1, 2, 3};
    std::string untouched = "default";
};

// Registers each field under its key, then reads the group; the read writes through these
// registrations into v, which is returned after the read.
Values read_values(const std::string& file)
{
    Values v;
    namelist::NamelistGroup g("TestGroup", "read_values");
    g.add("ints", v.ints);
    g.add("reals", v.reals);
    g.add("dbl", v.dbl);
    g.add("dbl2", v.dbl2);
    g.add("flag1", v.flag1);
    g.add("flag2", v.flag2);
    g.add("flag3", v.flag3);
    g.add("flag4", v.flag4);
    g.add("name", v.name);
    g.add("other", v.other);
    g.add("paths", v.paths);
    g.add("single", v.single);
    g.add("count", v.count);
    g.add("vec", v.vec);
    g.add("vec2", v.vec2);
    g.add("untouched", v.untouched);
    g.read(file);
    return v;
}

// Text before the group line and after its closing '/' is ignored even where it looks like a key
// or holds an unterminated quote.
const char* const kSyntax =
    "Notes before the group are skipped, as Fortran does; even key = value lines:\n"
    " ints = 1 2 3\n"
    "   &testGROUP   ! the group name in another case\n"
    "  Ints = 3*7, REALS = 1.5d0 -2.5D-3 .5 ! a comment, with 'quotes' and = signs\n"
    "\tDbl = 1d-3\n"
    "  dbl2 = -4.25E+2,\n"
    "  flag1 = .true., flag2 = F, flag3 = .f., flag4 = T\n"
    "  name = 'it''s a ! not-comment'\n"
    "  other = \"say \"\"hi\"\"   \"\n"
    "  paths = 2*'Scan 1', \"EBSD\"\n"
    "  single = 0.1\n"
    "  count =\n"
    "     -42\n"
    "  vec(2) = 9, vec2(2) = 8 9\n"
    "/\n"
    "Anything after the closing slash is ignored: &other junk / 'unterminated\n";

// The same file as other systems write it: its line ends, and a UTF-8 byte-order mark that Windows editors put
// before the first line (here the group line, where it would hide the group name).
struct TextForm {
    const char* name;
    const char* eol;
    bool bom;
};

void PrintTo(const TextForm& form, std::ostream* os)
{
    *os << form.name;
}

class NamelistSyntax : public NamelistFiles, public ::testing::WithParamInterface<TextForm> {};

TEST_P(NamelistSyntax, EveryFeatureReadsItsValue)
{
    const TextForm& form = GetParam();
    std::string text = kSyntax;
    // The BOM replaces the notes, so it stands first in the file, directly before the blanks of
    // the group line.
    if (form.bom) text = "\xEF\xBB\xBF" + text.substr(text.find("   &testGROUP"));
    const std::string eol = form.eol;
    // After each replacement the search resumes past the inserted ending, so the LF inside CR LF
    // is not found again: at p, LF becomes CR LF and the next search starts at p + 2.
    for (std::size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += eol.size()) {
        text.replace(p, 1, eol);
    }
    const Values v = read_values(write("syntax.nml", text));

    EXPECT_EQ(v.ints, (std::array<int32_t, 3>{7, 7, 7}));
    // 1.5d0, -2.5D-3 and .5, with a leading dot.
    EXPECT_EQ(v.reals, (std::array<float, 3>{1.5f, -2.5e-3f, 0.5f}));
    EXPECT_EQ(v.dbl, 1e-3);
    EXPECT_EQ(v.dbl2, -425.0);
    EXPECT_TRUE(v.flag1);
    EXPECT_FALSE(v.flag2);
    EXPECT_FALSE(v.flag3);
    EXPECT_TRUE(v.flag4);
    EXPECT_EQ(v.name, "it's a ! not-comment");
    EXPECT_EQ(v.other, "say \"hi\"");  // trailing blanks trimmed
    // 2*'Scan 1' fills elements 1 and 2, "EBSD" element 3; element 4 stays empty and element 5
    // keeps "keep".
    EXPECT_EQ(v.paths, (std::array<std::string, 5>{"Scan 1", "Scan 1", "EBSD", "", "keep"}));
    EXPECT_EQ(v.single, 0.1f);  // the float nearest to 0.1, not a double rounded twice
    EXPECT_EQ(v.count, -42);
    // vec(2) = 9 sets only element 2; vec2(2) = 8 9 starts at element 2 and runs on to element 3.
    EXPECT_EQ(v.vec, (std::array<int32_t, 3>{1, 9, 3}));
    EXPECT_EQ(v.vec2, (std::array<int32_t, 3>{1, 8, 9}));
    EXPECT_EQ(v.untouched, "default");
}

// Each line ending alone and, for LF and CRLF, with a byte-order mark.
INSTANTIATE_TEST_SUITE_P(LineEndings, NamelistSyntax,
                         ::testing::Values(TextForm{"LF", "\n", false}, TextForm{"CRLF", "\r\n", false},
                                           TextForm{"CR", "\r", false}, TextForm{"BomLF", "\n", true},
                                           TextForm{"BomCRLF", "\r\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lower-case &g matches group G.
TEST_F(NamelistFiles, LaterAssignmentOverridesAndAmpEndCloses)
{
    int32_t n = 0;
    double x = 0.0;
    namelist::NamelistGroup g("G", "test");
    g.add("n", n);
    g.add("x", x);
    // Old-style terminator &end; a key given twice keeps its last value; a leading '+' sign is allowed.
    g.read(write("end.nml", "&g n = 1, x = +2.5e0\n n = +3\n&END\n"));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(x, 2.5);
}

TEST_F(NamelistFiles, OtherGroupsInTheFileAreSkipped)
{
    int32_t n = 0;
    namelist::NamelistGroup g("Second", "test");
    g.add("n", n);
    // The quoted 'a / b' does not close &First, and its n = 1 is not taken; only the &second
    // group, matched without regard to case, sets n.
    g.read(write("two.nml", "&First n = 1, m = 'a / b' /\n&second n = 2 /\n"));
    EXPECT_EQ(n, 2);
}

TEST_F(NamelistFiles, StringLongerThanTheFieldIsRefusedNotCut)
{
    std::string one = "n";
    namelist::NamelistGroup g("G", "test");
    // A string field one character long; the read must refuse the three-character 'yes' rather
    // than keep 'y'.
    g.add("flag", one, namelist::Need::optional, 1);
    const std::string file = write("long.nml", "&G\nflag = 'yes'\n/\n");
    EXPECT_ERROR(g.read(file), 1,
                "line 2, key flag: 'yes' is longer than the 1 character the field holds");
}

TEST_F(NamelistFiles, LogicalFormsAndRefusals)
{
    bool b = false;
    namelist::NamelistGroup g("G", "test");
    g.add("b", b);
    for (const char* word : {".TRUE.", ".t.", "t", "True"}) {
        // Reset before each read, so each pass shows that this word set it.
        b = false;
        g.read(write("b.nml", std::string("&G b = ") + word + " /"));
        EXPECT_TRUE(b) << word;
    }
    // An integer is not a logical.
    const std::string bad = write("bad.nml", "&G b = 1 /");
    EXPECT_ERROR(g.read(bad), 1, "key b: '1' is not a logical");
}

}  // namespace
