/*
 * Checks the error type and the result type used across the code. Context calls wrap an error so
 * the outermost message is its text, the chain text joins every layer with ": " down to the
 * system's message, and cause() steps one layer inward. Typed errors such as cancelled,
 * unauthorized and timed out are recognised by kind through any number of context layers, never by
 * matching their wording. Small helpers show how CV_TRY_ASSIGN and CV_TRY return an error early
 * from a function that produces a Result.
 */
#include <gtest/gtest.h>

#include "corvanite/error.hpp"
#include "corvanite/result.hpp"

using corvanite::Error;
using corvanite::Result;

TEST(ErrorChain, PlainAndAlternateForms) {
    // Each context call adds a new outer layer, so "outer" wraps "create /x", which wraps the
    // errno error.
    Error e = Error::io_errno(ENOENT).context("create /x").context("outer");
    EXPECT_EQ(e.text(), "outer");
    // The innermost layer renders the system's message for ENOENT rather than a number.
    EXPECT_EQ(e.chain_text(), "outer: create /x: No such file or directory");
    ASSERT_TRUE(e.cause().has_value());
    EXPECT_EQ(e.cause()->text(), "create /x");
    // Two cause() steps reach the io layer, which keeps the original errno as its code.
    EXPECT_EQ(e.cause()->cause()->kind(), corvanite::ErrorKind::io);
    EXPECT_EQ(e.cause()->cause()->code().value(), ENOENT);
}

// A plain message with the same wording as a typed error is not that kind, so callers can't fake a
// kind through text.
TEST(ErrorChain, TypedErrorsRecognisedThroughContextNotByText) {
    EXPECT_TRUE(Error::cancelled().context("a").context("b").is_cancelled());
    EXPECT_EQ(Error::cancelled().text(), "cancelled");
    EXPECT_FALSE(Error::message("cancelled").is_cancelled());
    EXPECT_TRUE(Error::unauthorized().context("x").is_unauthorized());
    EXPECT_EQ(Error::unauthorized().text(), "sign in required");
    EXPECT_FALSE(Error::message("sign in required").is_unauthorized());
    EXPECT_FALSE(Error::unauthorized().is_cancelled());
    EXPECT_TRUE(Error::timed_out().context("x").is_timed_out());
    EXPECT_EQ(Error::timed_out().text(), "operation timed out");
    EXPECT_FALSE(Error::message("operation timed out").is_timed_out());
    EXPECT_FALSE(Error::timed_out().is_cancelled());
}

namespace {
// Zero counts as not positive, so check(0) below fails.
Result<int> parse_positive(int v) {
    if (v <= 0) return Error::message("not positive");
    return v;
}
Result<int> doubled(int v) {
    // On failure the macro returns the error from doubled unchanged; on success it declares x
    // holding the value.
    CV_TRY_ASSIGN(int x, parse_positive(v));
    return 2 * x;
}
Result<void> check(int v) {
    // For a function returning Result<void>, the value is discarded and only an error is passed
    // on.
    CV_TRY(parse_positive(v));
    // An empty brace initialiser builds a successful Result<void>.
    return {};
}
}  // namespace

TEST(ResultType, PropagatesErrors) {
    EXPECT_EQ(*doubled(4), 8);
    EXPECT_EQ(doubled(-1).error().text(), "not positive");
    EXPECT_TRUE(check(1).ok());
    EXPECT_FALSE(check(0).ok());
}
