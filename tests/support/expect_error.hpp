// Checks of failures that end a run: the statement must throw error::Error with the given exit status, and the
// text it prints (error::Error::what, the fatal-error or stop text) must contain a match of the regular
// expression, as a death test would match standard error.
//
//   EXPECT_ERROR(io::fortranformat("(I3)", {1.5}), 1, "not an integer.*\\(I3\\)");
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "korvexlib/error.hpp"

namespace kxtest {

template <typename F>
::testing::AssertionResult raises_error(F&& statement, int status, const std::string& regex)
{
    try {
        statement();
    } catch (const error::Error& e) {
        if (e.status() != status)
            return ::testing::AssertionFailure() << "error status " << e.status() << ", expected " << status
                                                 << "; text: " << e.what();
        if (!::testing::Value(std::string(e.what()), ::testing::ContainsRegex(regex)))
            return ::testing::AssertionFailure() << "error text does not match \"" << regex << "\": " << e.what();
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "threw another exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "no error was raised";
}

}  // namespace kxtest

#define EXPECT_ERROR(statement, status, regex) \
    EXPECT_TRUE(::kxtest::raises_error([&] { statement; }, (status), (regex)))
