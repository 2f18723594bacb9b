#pragma once
// Checks the cases of a reading table: the value read, or the exact message of the error.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "corvanite/result.hpp"

namespace corvanite::fakes {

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

// One row of a reading table: what is read, and the value it gives or else the exact message.
template <class T, class Input = std::string>
struct ReadCase {
    const char* name;
    Input input;
    std::optional<T> value;
    std::string message;  // when no value
};

// Every row read by `read`, each checked as expect_read does and named in a failure.
template <class T, class Input, std::size_t N, class Reader>
void expect_reads(const ReadCase<T, Input> (&cases)[N], Reader read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_read<T>(read(c.input), c.value, c.message);
    }
}

}  // namespace corvanite::fakes
