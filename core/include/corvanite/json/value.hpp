#pragma once
// A parsed JSON document: null, boolean, number, string, array or object.
// Used where the shape is not a fixed record: command arguments, replies, error bodies.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::json {

// A JSON number as the reader saw it: a non-negative integer, a negative integer, or a
// floating-point number (anything with a fraction or exponent, or an integer beyond 64 bits).
class Number {
public:
    enum class Kind { unsigned_integer, signed_integer, floating };

    constexpr Number() = default;
    static constexpr Number from_unsigned(std::uint64_t v) { return Number(v); }
    // Non-negative values become unsigned integers.
    static constexpr Number from_signed(std::int64_t v) {
        return v >= 0 ? Number(static_cast<std::uint64_t>(v)) : Number(v);
    }
    static constexpr Number from_double(double v) { return Number(v); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    std::uint64_t as_unsigned() const { return std::get<0>(v_); }
    std::int64_t as_signed() const { return std::get<1>(v_); }
    double as_double() const { return std::get<2>(v_); }
    // The value converted to double whatever its kind.
    double to_double() const;

    bool operator==(const Number&) const = default;

private:
    explicit constexpr Number(std::uint64_t v) : v_(std::in_place_index<0>, v) {}
    explicit constexpr Number(std::int64_t v) : v_(std::in_place_index<1>, v) {}
    explicit constexpr Number(double v) : v_(std::in_place_index<2>, v) {}
    std::variant<std::uint64_t, std::int64_t, double> v_{std::in_place_index<0>, 0u};
};

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Members in the order they were first seen; keys are unique.
using Object = std::vector<Member>;

class Value {
public:
    enum class Kind { null, boolean, number, string, array, object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(Number n) : v_(n) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
        : v_(std::is_signed_v<I> ? Number::from_signed(static_cast<std::int64_t>(i))
                                 : Number::from_unsigned(static_cast<std::uint64_t>(i))) {}
    Value(double d) : v_(Number::from_double(d)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const { return kind() == Kind::number; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Each accessor requires the matching kind.
    bool as_bool() const { return std::get<bool>(v_); }
    const Number& as_number() const { return std::get<Number>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // The member `key` of an object; null pointer when absent or when this is no object.
    const Value* find(std::string_view key) const;
    // Sets member `key` of an object: replaces an existing value in place, else appends.
    void set(std::string key, Value value);

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// Reads one JSON document (only white space may follow it); a duplicate key keeps its
// last value. Errors carry " at line {} column {}".
Result<Value> parse(std::string_view text);

// Compact JSON text of a value (no white space). Non-finite numbers are written as null.
std::string to_text(const Value& value);

}  // namespace corvanite::json
