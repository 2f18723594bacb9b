#pragma once
// Checks shared by the JSON text reader and the value source: whether a number fits the integer
// type a record field expects.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvanite/json/value.hpp"

namespace corvanite::json::detail {

// An empty text on success, else the message.
std::string visit_unsigned(const Number& n, std::uint64_t max, std::string_view expected, std::uint64_t& out);
std::string visit_signed(const Number& n, std::int64_t min, std::int64_t max, std::string_view expected,
                         std::int64_t& out);

}  // namespace corvanite::json::detail
