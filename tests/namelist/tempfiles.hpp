// Scratch namelist files for the namelist tests: a fresh directory per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

class NamelistFiles : public ::testing::Test {
protected:

    // Writes the text byte for byte and returns the file's path.
    std::string write(std::string_view name, std::string_view text) const
    {
        const auto path = dir_ / std::string(name);
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return path.string();
    }

    kxtest::TempDir tmp_{"kxnml"};
    const std::filesystem::path dir_ = tmp_.path();
};

// The text with regex metacharacters escaped, for matching file names in error texts (EXPECT_ERROR).
inline std::string regex_quote(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}
