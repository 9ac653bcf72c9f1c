// Trimming of blank-padded names (Fortran TRIM) and of text-file fields.
#include <gtest/gtest.h>

#include "korvexlib/strings.hpp"

TEST(Strings, TrimRemovesTrailingBlanksOnly)
{
    struct Case {
        std::string_view in, trim, whitespace;
    };
    const Case cases[] = {
        {"KXHREBSD.nml   ", "KXHREBSD.nml", "KXHREBSD.nml"},
        {"  lead and tail  ", "  lead and tail", "lead and tail"},
        {"line\r\n", "line\r\n", "line"},
        {"\tEuler1\t", "\tEuler1\t", "Euler1"},
        {"     ", "", ""},
        {"", "", ""},
        {"a b", "a b", "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strings::trim(c.in), c.trim) << '"' << c.in << '"';
        EXPECT_EQ(strings::trim_whitespace(c.in), c.whitespace) << '"' << c.in << '"';
    }
    // Trailing characters of another set: a tool's output keeps its leading white space.
    EXPECT_EQ(strings::trim("\n  build log \t\r\n", strings::whitespace), "\n  build log");
}
