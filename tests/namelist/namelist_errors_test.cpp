// Faulty namelist files: each ends the run with exit status 1 and one message that names the file, and
// the line and the key where there is one. Never a crash, never a silently defaulted value.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "korvexlib/namelisthandlers.hpp"
#include "tempfiles.hpp"
#include "support/expect_error.hpp"

namespace {

using namespace namelisthandlers;

// A complete, valid KXHREBSD group: every required key on lines 2 to 7, the closing '/' on line 8.
const std::string kHead =
    "&KXHREBSD\n"
    " patternwidth = 60, patternheight = 60\n"
    " scanwidth = 3, scanheight = 3\n"
    " roiradius = 12, pixelsize = 50.0\n"
    " c11 = 246.5, c12 = 147.3, c44 = 124.7\n"
    " pcx = 30.0, pcy = 30.0, pcl = 60.0\n"
    " patternfile = 'patterns.h5'\n";
const std::string kValid = kHead + "/\n";

// Wrappers that give each reader one signature, so that a row can name the reader it runs; the
// record filled is dropped, since each row only checks how the read ends.
void hrebsd(const std::string& f)
{
    HREBSDNameListType r;
    gethrebsdnamelist(f, r);
}
// Reads a &KXhh4 group, for the one row whose file holds that group instead of &KXHREBSD.
void hh4(const std::string& f)
{
    HH4NameListType r;
    getkxhh4namelist(f, r);
}

// One faulty input and the message it must produce, which the parameterised test assembles as the
// quoted file path, then where, then ': ' and what.
struct BadInput {
    const char* name;
    std::string text;  // file contents; "<missing>" for no file, "<directory>" for a directory, "/dev/zero"
    std::string where; // expected ", line L, key K" part of the message (empty where there is none)
    // Regex metacharacters meant literally are escaped here, as the dot in out.h5 and the star
    // after the repeat count 3.
    const char* what;  // expected regex of the reason
    // Rows that give no fifth element read through hrebsd.
    std::function<void(const std::string&)> reader = hrebsd;
};

const BadInput kBad[] = {
    {"MissingFile", "<missing>", "", "the file does not exist"},
    {"Directory", "<directory>", "", "is a directory, not a namelist file"},
    {"NoGroup", "patternwidth = 60\n! no group here\n", "", "no namelist group &KXHREBSD in the file"},
    {"WrongGroup", "! for another program\n&KXhh4\n nrows = 4\n/\n", ", line 2",
     "the group is &KXhh4, expected &KXHREBSD"},
    {"UnknownKey", kHead + " roiradiuss = 3\n/\n", ", line 8, key roiradiuss", "unknown key in group &KXHREBSD"},
    {"StringForInteger", kHead + " roiexponent = 'seven'\n/\n", ", line 8, key roiexponent",
     "the string 'seven' is not an integer"},
    {"RealForInteger", kHead + " roiexponent = 1.5\n/\n", ", line 8, key roiexponent", "'1.5' is not an integer"},
    {"IntegerOverflow", kHead + " refx = 3000000000\n/\n", ", line 8, key refx",
     "3000000000 is outside the 32-bit integer range"},
    {"WordForReal", kHead + " tiltangle = seventy\n/\n", ", line 8, key tiltangle",
     "'seventy' is not a real number"},
    {"RealOverflow", kHead + " tiltangle = 1e39\n/\n", ", line 8, key tiltangle",
     "1e39 is outside the single-precision range"},
    {"UnquotedString", kHead + " outputfile = out.h5\n/\n", ", line 8, key outputfile", "'out\\.h5' is not a quoted string"},
    {"TooManyValues", kHead + " hdf5paths = 'Scan 1', 10*'x'\n/\n", ", line 8, key hdf5paths",
     "too many values: 11 given from element 1, the key holds 10"},
    {"TwoValuesForScalar", kHead + " refx = 1 2\n/\n", ", line 8, key refx", "2 values given for a single value"},
    {"IndexOutOfRange", kHead + " hdf5paths(11) = 'x'\n/\n", ", line 8, key hdf5paths", "index 11 is outside 1..10"},
    {"TooLongForField", kHead + " crystalstructure = 'cubic'\n/\n", ", line 8, key crystalstructure",
     "'cubic' is longer than the 3 characters"},
    {"NoValue", kHead + " refx =\n refy = 1\n/\n", ", line 8, key refx", "no value given"},
    {"UnterminatedString", kHead + " outputfile = 'out.h5\n/\n", ", line 8, key outputfile", "unterminated string"},
    {"MissingSlash", kHead, ", line 1", "group &KXHREBSD is not closed by '/' before the end of the file"},
    {"NextGroupBeforeSlash", kHead + "&KXHREBSDpreview\n/\n", ", line 8",
     "group &KXHREBSD is not closed by '/' before the next group &KXHREBSDpreview"},
    {"RequiredKeyOmitted", "&KXHREBSD\n patternwidth = 60, patternheight = 60\n/\n", ", line 1, key scanwidth",
     "required key missing from group &KXHREBSD"},
    {"NulBytes", "&KXHREBSD\n patternwidth = 60\n" + std::string(4, '\0') + "binary\n/\n", ", line 3",
     "contains a NUL byte: not a text file"},
    {"InvalidUtf8", "&KXHREBSD\n outputfile = 'r\xe9sultat.h5'\n/\n", ", line 2", "contains bytes that are not valid UTF-8 text"},
    {"VectorTooShort", "&KXhh4\n gvector = 2 0\n/\n", ", line 2, key gvector", "2 values given, the key needs 3", hh4},
    {"RepeatWithoutValue", kHead + " hdf5paths = 3*, 'x'\n/\n", ", line 8, key hdf5paths",
     "no value after the repeat count 3\\*"},
    // Lines ended by a lone CR (classic Mac OS) are counted as lines.
    {"LoneCRLines", [] {
         std::string t = kHead + " roiradiuss = 3\n/\n";
         for (char& c : t) c = c == '\n' ? '\r' : c;
         return t;
     }(), ", line 8, key roiradiuss", "unknown key in group &KXHREBSD"},
    {"EndlessDevice", "/dev/zero", "", "the file is larger than 4194304 bytes, the most a namelist file may hold"},
    {"OversizedFile", kHead + std::string(4 * 1024 * 1024, '!') + "\n/\n", "",
     "the file is larger than 4194304 bytes"},
};

// Rows print as their names in failure reports.
void PrintTo(const BadInput& row, std::ostream* os)
{
    *os << row.name;
}

// Each row runs in its own NamelistFiles fixture, so the directory, absent.nml and bad.nml are
// fresh per row.
class NamelistBadInput : public NamelistFiles, public ::testing::WithParamInterface<BadInput> {};

TEST_P(NamelistBadInput, EndsWithOneMessageNamingFileLineAndKey)
{
    const BadInput& row = GetParam();
    std::string file;
    // The path inside the fresh directory names nothing, since nothing was written there; the
    // directory row passes dir_ itself; /dev/zero is used as it is, never written, and is expected
    // to be refused by its size.
    if (row.text == "<missing>") {
        file = (dir_ / "absent.nml").string();
    } else if (row.text == "<directory>") {
        file = dir_.string();
    } else if (row.text == "/dev/zero") {
        file = row.text;
    } else {
        file = write("bad.nml", row.text);
    }
    const std::string expected = "namelist file \"" + regex_quote(file) + "\"" + row.where + ": " + row.what;
    // Exit status 1 is the same for every row; only the message differs.
    EXPECT_ERROR(row.reader(file), 1, expected);
}

// Test names come from the row names, which are plain identifiers and all differ, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Table, NamelistBadInput, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// The shared base must read without error, else every row built on kHead would fail for the wrong
// reason.
TEST_F(NamelistFiles, TheValidBaseOfTheTableReads)
{
    HREBSDNameListType r;
    gethrebsdnamelist(write("ok.nml", kValid), r);
    EXPECT_EQ(r.patternfile, "patterns.h5");
}

}  // namespace
