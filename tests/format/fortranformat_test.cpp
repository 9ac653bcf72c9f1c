// The Fortran edit-format writer against gfortran: every expected string below is what a formatted WRITE of
// gfortran 12 printed for the same format and values (single-precision values are the float literals marked f).
#include "korvexlib/io.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include "support/expect_error.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the table: the format, the values it consumes in order, and the text it must produce.
struct Case {
    // Written as the programs give it. The last rows show that the outer parentheses may be left
    // out, that lowercase descriptors work and that blanks inside descriptors are ignored.
    std::string_view frm;
    // Braced literals choose the alternative: int, std::int64_t, double, float (marked f) or text.
    // Under F, a float and a double of the same decimal can round differently, e.g. 1.005f gives "
    // 1.00".
    std::vector<io::FortranValue> values;
    // A trailing '\n' appears only when the format ends in a slash, e.g. "(/A/)" with "x" gives
    // "\nx\n".
    std::string_view expected;  // records joined by '\n'
};

// Grouped: integers; rounding; leading zero and negative zero; the widths the programs use; NaN and
// infinities; characters and text items; values running out, reversion and groups; bare formats.
const std::vector<Case>& cases()
{
    // Built on the first call and reused after it. A field too narrow for its value is filled with
    // asterisks of its own width: "(3I2)" with 10, -10, 100 gives "10" and then "**" twice, since
    // -10 and 100 each need three places. When values run out, the writer stops at the next data
    // descriptor. "(I1,2(I2,\"|\"))" with six values writes "1 2| 3|", then reverts to the group:
    // " 4| 5|", then " 6|".
    static const std::vector<Case> table = {
        {"(I3)", {5}, "  5"},
        {"(I3)", {-5}, " -5"},
        {"(I3)", {0}, "  0"},
        {"(I3)", {999}, "999"},
        {"(I3)", {1000}, "***"},
        {"(I3)", {-99}, "-99"},
        {"(I3)", {-100}, "***"},
        {"(I1)", {0}, "0"},
        {"(I1)", {9}, "9"},
        {"(I1)", {10}, "*"},
        {"(I1)", {-1}, "*"},
        {"(I12)", {std::int64_t{-123456789012}}, "************"},
        {"(I20)", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
        {"(3I2)", {1, -1, 0}, " 1-1 0"},
        {"(3I2)", {10, -10, 100}, "10****"},
        {"(I3,\" X \",I3,\" X \",I3)", {64, 64, 32}, " 64 X  64 X  32"},
        {" (I3,\" X \",I3,\" X \",I3)", {128, -1, 1000}, "128 X  -1 X ***"},
        {"(F5.2)", {0.125}, " 0.12"},
        {"(F5.2)", {0.375}, " 0.38"},
        {"(F5.2)", {2.675}, " 2.67"},
        {"(F5.2)", {2.675f}, " 2.67"},
        {"(F5.2)", {9.995}, " 9.99"},
        {"(F5.2)", {99.995}, "*****"},
        {"(F5.2)", {-9.995}, "-9.99"},
        {"(F5.2)", {100.0}, "*****"},
        {"(F5.2)", {1.005f}, " 1.00"},
        {"(F4.0)", {2.5}, "  2."},
        {"(F4.0)", {3.5}, "  4."},
        {"(F4.0)", {-0.5}, " -0."},
        {"(F8.1)", {-1234.45}, " -1234.5"},
        {"(F8.1)", {0.05f}, "     0.1"},
        {"(F8.1)", {1234567.0}, "********"},
        {"(F8.1)", {12345678.0}, "********"},
        {"(F4.1)", {0.5}, " 0.5"},
        {"(F3.1)", {0.5}, "0.5"},
        {"(F2.1)", {0.5}, ".5"},
        {"(F3.1)", {-0.5}, "-.5"},
        {"(F2.1)", {-0.5}, "**"},
        {"(F4.1)", {-0.05}, "-0.1"},
        {"(F4.1)", {-0.04}, "-0.0"},
        {"(F4.1)", {99.96}, "****"},
        {"(F4.1)", {5.0}, " 5.0"},
        {"(F5.2)", {-0.001}, "-0.00"},
        {"(F4.2)", {-0.001}, "-.00"},
        {"(F3.2)", {0.001}, ".00"},
        {"(F3.2)", {-0.001}, "***"},
        {"(F5.2)", {-0.0}, "-0.00"},
        {"(F3.0)", {-0.0}, "-0."},
        {"(F4.1)", {0.0}, " 0.0"},
        {"(F2.0)", {0.4}, "0."},
        {"(F1.0)", {0.4}, "*"},
        {"(F2.0)", {-0.4}, "**"},
        {"(F10.6)", {0.5}, "  0.500000"},
        {"(F10.6)", {0.1f}, "  0.100000"},
        {"(F10.6)", {-0.123456789}, " -0.123457"},
        {"(F10.6)", {1234.5678}, "**********"},
        {"(F10.6)", {-123.4567891}, "**********"},
        {"(F8.2, \" %\")", {12.345f}, "   12.35 %"},
        {"(F8.2, \" %\")", {100.0f}, "  100.00 %"},
        {"(F15.2)", {0.0015}, "           0.00"},
        {"(F15.2)", {123456789.125}, "   123456789.12"},
        {"(F15.2)", {-1000000000000.0}, "***************"},
        {"(F15.2)", {100000000000000.0}, "***************"},
        {"(F6.2)", {-10.005}, "-10.01"},
        {"(F6.2)", {33.3333f}, " 33.33"},
        {"(F7.3)", {0.0005}, "  0.001"},
        {"(F7.3)", {-100.0}, "*******"},
        {"(F7.3)", {-1000.0}, "*******"},
        {"(F8.4)", {0.0}, "  0.0000"},
        {"(F8.5)", {-0.0123456f}, "-0.01235"},
        {"(F9.3)", {1.0}, "    1.000"},
        {"(F9.3)", {-12345.6785}, "*********"},
        {"(F10.4)", {1e+300}, "**********"},
        {"(F10.4)", {-0.70710678f}, "   -0.7071"},
        {"(3F12.8)", {0.1, -0.2, 1.0}, "  0.10000000 -0.20000000  1.00000000"},
        {"(3F12.8)", {0.57735026f, -0.57735026f, 100.0}, "  0.57735026 -0.57735026100.00000000"},
        {"(3F20.10)", {0.3333333333333333, -0.6666666666666666, 123456789.0}, "        0.3333333333       -0.6666666667123456789.0000000000"},
        {"(4F10.4)", {1.0, -2.5, 5e-05, 0.00015, 7.0}, "    1.0000   -2.5000    0.0001    0.0001\n    7.0000"},
        {"(4F12.6)", {0.1, 0.2, 0.3, 0.4}, "    0.100000    0.200000    0.300000    0.400000"},
        {"(F8.2)", {kNaN}, "     NaN"},
        {"(F2.1)", {kNaN}, "**"},
        {"(F8.2)", {kInf}, "Infinity"},
        {"(F3.1)", {kInf}, "Inf"},
        {"(F2.1)", {kInf}, "**"},
        {"(F8.2)", {-kInf}, "    -Inf"},
        {"(F9.1)", {-kInf}, "-Infinity"},
        {"(F4.1)", {-kInf}, "-Inf"},
        {"(F3.1)", {-kInf}, "***"},
        {"(A)", {"hello world"}, "hello world"},
        {"(/A)", {"x"}, "\nx"},
        {"(/A/)", {"x"}, "\nx\n"},
        {"(A)", {""}, ""},
        {"(A5)", {"abc"}, "  abc"},
        {"(A5)", {"abcdefg"}, "abcde"},
        {"(A,I3)", {"n=", 7}, "n=  7"},
        {"('single',I2)", {7}, "single 7"},
        {"(\"it\"\"s\",I2)", {7}, "it\"s 7"},
        {"('it''s',I2)", {7}, "it's 7"},
        {"(\" \",3I2,\"/\",I1,\"B   \",F8.4,\" Q1 \")", {1, -1, 0, 2, 0.0}, "  1-1 0/2B     0.0000 Q1 "},
        {"(\"  H  \",3F20.10)", {1.0, 0.5, -0.25}, "  H          1.0000000000        0.5000000000       -0.2500000000"},
        {"(1X,3F12.8)", {1.0, 0.0, -1.0}, "   1.00000000  0.00000000 -1.00000000"},
        {"(\" \",4F12.6)", {1.0, 2.0, 3.0, 4.0}, "     1.000000    2.000000    3.000000    4.000000"},
        {"(\"0\",3F12.8,\"  BD\",/,\" \",3F12.8,\"  BM\")", {1.0, 0.0, 0.0, 0.0, 1.0, 0.0}, "0  1.00000000  0.00000000  0.00000000  BD\n   0.00000000  1.00000000  0.00000000  BM"},
        {"(\"a\",/,\"b\")", {}, "a\nb"},
        {"(I2/I2)", {1, 2}, " 1\n 2"},
        {"(3X,I1)", {4}, "   4"},
        {"(I2,1X)", {5}, " 5"},
        {"(I2,2X,\"|\")", {5}, " 5  |"},
        {"(I3)", {1, 2, 3}, "  1\n  2\n  3"},
        {"(I2,\" tail\")", {1, 2}, " 1 tail\n 2 tail"},
        {"(\"x=\",I2,\", y=\",I2)", {1}, "x= 1, y="},
        {"(I1,2(I2,\"|\"))", {1, 2, 3, 4, 5, 6}, "1 2| 3|\n 4| 5|\n 6|"},
        {"(\"head\",2(1X,I1),/\"row\")", {1, 2, 3, 4}, "head 1 2\nrow\n 3 4\nrow"},
        {"(I2/I2)", {1}, " 1\n"},
        {"(/)", {}, "\n"},
        {"(I3)", {}, ""},
        {"(\"abc\",I3,\"def\")", {}, "abc"},
        {"(1X)", {}, ""},
        {"(2(I2,/))", {1, 2}, " 1\n 2\n"},
        {"(I2,\"a\",/)", {1, 2}, " 1a\n\n 2a\n"},
        {"(A3,A)", {"abcdef", "xyz"}, "abcxyz"},
        {"(f5.2, i3)", {1.5, 2}, " 1.50  2"},
        {"3F12.8", {0.25, -0.5, 1e-09}, "  0.25000000 -0.50000000  0.00000000"},
        {"I1", {3}, "3"},
        {"3I2", {1, 2, 3, 4}, " 1 2 3\n 4"},
        {"1X,F4.1", {-0.5}, " -0.5"},
        {"( I 3 , F 6 . 2 )", {1, 2.5}, "  1  2.50"},
    };
    return table;
}

// Every row goes through one loop, so the streamed format text tells which row failed.
TEST(FortranFormat, MatchesGfortran)
{
    for (const Case& c : cases()) {
        EXPECT_EQ(io::fortranformat(c.frm, c.values), c.expected) << "format " << c.frm;
    }
}

TEST(FortranFormat, FloatAndDoubleOfTheSameDecimalRoundOnTheirOwnBinaryValues)
{
    // 0.15 as double is just below the half, as float just above it.
    EXPECT_EQ(io::fortranformat("(F4.1)", {0.15}), " 0.1");
    EXPECT_EQ(io::fortranformat("(F4.1)", {0.15f}), " 0.2");
}

TEST(FortranFormat, SpanOfValuesAndRepeatedUse)
{
    const std::vector<io::FortranValue> row = {1, -1, 0, std::int64_t{2}, 0.0f};
    const std::string_view frm = "(\" \",3I2,\"/\",I1,\"B   \",F8.4,\" Q1 \")";
    EXPECT_EQ(io::fortranformat(frm, row), "  1-1 0/2B     0.0000 Q1 ");
    // Must equal the first result: nothing from the earlier call carries over into this one.
    EXPECT_EQ(io::fortranformat(frm, row), "  1-1 0/2B     0.0000 Q1 ");
}

TEST(FortranFormatErrors, UnsupportedOrMalformedFormatsNameTheFormat)
{
    const std::vector<std::string_view> bad = {"(E12.4)", "(ES10.3)", "(G10.3)", "(L1)",  "(I3",
                                               "(I3))",   "(F8)",     "(F8.)",   "(I)",   "(I0)",
                                               "(0I3)",   "(\"open)", "(2\"ab\")", "(T5,I2)"};
    for (std::string_view frm : bad) {
        // The third argument is matched as a pattern, hence the escaped parentheses and dot in the
        // next check. The value 1 is irrelevant because the format fails first.
        EXPECT_ERROR(io::fortranformat(frm, {1}), 1, "Fatal error.*format") << frm;
    }
    // The message quotes the format text itself, so a user can find it in their input.
    EXPECT_ERROR(io::fortranformat("(E12.4)", {1.0}), 1, "\"\\(E12\\.4\\)\"");
}

TEST(FortranFormatErrors, ValueOfTheWrongKindOrWithoutDescriptorEndsTheRun)
{
    // A value whose kind does not fit its descriptor ends the run: a double under I, an int under
    // F or A, text under I. The first two messages also name the format.
    EXPECT_ERROR(io::fortranformat("(I3)", {1.5}), 1, "not an integer.*\\(I3\\)");
    EXPECT_ERROR(io::fortranformat("(F8.2)", {3}), 1, "not a real.*\\(F8\\.2\\)");
    EXPECT_ERROR(io::fortranformat("(A)", {3}), 1, "not a text");
    EXPECT_ERROR(io::fortranformat("(I3)", {"x"}), 1, "not an integer");
    // Values left over with no data descriptor to take them: an endless reversion in a naive writer.
    EXPECT_ERROR(io::fortranformat("(\"text\")", {1}), 1, "no data edit descriptor");
    // The repeated group holds only text, so a reversion to it would never consume the second
    // value. The writer ends the run instead of looping.
    EXPECT_ERROR(io::fortranformat("(I2,2(\"x\"))", {1, 2}), 1,
                "no data edit descriptor");
}

}  // namespace
