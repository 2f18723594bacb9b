/*
 * Implements member lookup and update for object values and conversion of any number to double. It
 * also provides the two text entry points, which hand parsing to TextReader and output to Writer.
 */
#include "corvanite/json/value.hpp"

#include "corvanite/json/reader.hpp"
#include "corvanite/json/writer.hpp"

namespace corvanite::json {

double Number::to_double() const {
    switch (kind()) {
        // Integers beyond 2^53 come out as the nearest double, so 2^53 + 1 reads back as 2^53.
        case Kind::unsigned_integer: return static_cast<double>(as_unsigned());
        case Kind::signed_integer: return static_cast<double>(as_signed());
        case Kind::floating: return as_double();
    }
    return 0;
}

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const Member& m : as_object()) {
        // A linear scan where the first matching key wins.
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

void Value::set(std::string key, Value value) {
    // A non-object value, null included, is discarded and becomes an empty object.
    if (!is_object()) v_ = Object{};
    Object& object = as_object();
    for (Member& m : object) {
        if (m.first == key) {
            m.second = std::move(value);
            return;
        }
    }
    // A new key is appended, so members keep their insertion order.
    object.emplace_back(std::move(key), std::move(value));
}

Result<Value> parse(std::string_view text) {
    TextReader reader(text);
    Value out;
    // Both the value read and finish must succeed; either failure returns the error the reader
    // recorded.
    if (!reader.read_value(out) || !reader.finish()) return reader.error();
    return out;
}

std::string to_text(const Value& value) {
    Writer w;
    w.value(value);
    return w.take();
}

}  // namespace corvanite::json
