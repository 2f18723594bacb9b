#pragma once
// Checks one case of a reading table: the value read, or the exact message of the error.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corvanite/result.hpp"

namespace corvanite::testing {

template <class T>
void expect_read(const Result<T>& read, const std::optional<T>& expected, const std::string& message) {
    if (expected) {
        ASSERT_TRUE(read.ok()) << read.error().text();
        EXPECT_EQ(read.value(), *expected);
    } else {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().text(), message);
    }
}

}  // namespace corvanite::testing
