/*
 * Serves typed reads from a Value tree that has already been parsed. cur_ points at the node being
 * read, and the typed reads check its kind before copying it out. Opening an array or object
 * records the container and a position in a Compound. next_element moves cur_ onto each element in
 * turn, while next_key, member_value and skip_member step through members so that each key is seen
 * before its value is entered or passed over. Closing checks that every element was consumed, and
 * only the first failure's message is kept.
 */
#include "corvanite/json/reader.hpp"

#include "number_check.hpp"

namespace corvanite::json {

// ---- ValueSource -----------------------------------------------------------------------

bool ValueSource::fail(std::string message) {
    // A later failure keeps the first message, but the call still returns false so callers can
    // return it directly.
    if (failed_) return false;
    failed_ = true;
    message_ = std::move(message);
    return false;
}

// An empty message means the number check passed; any other text becomes the failure.
bool ValueSource::accept(std::string message) { return message.empty() || fail(std::move(message)); }

bool ValueSource::invalid_type(std::string_view expected) {
    return fail(invalid_type_message(describe_unexpected(*cur_), expected));
}

Shape ValueSource::open(Compound& c, const Expected& expected, bool allow_map) {
    // With allow_map false only arrays open, and an object fails with the expected description.
    if (cur_->is_array() || (allow_map && cur_->is_object())) {
        c.container = cur_;
        c.index = 0;
        return cur_->is_array() ? Shape::seq : Shape::map;
    }
    invalid_type(expected.text());
    return Shape::failed;
}

bool ValueSource::next_element(Compound& c, bool& has) {
    const Array& array = c.container->as_array();
    has = c.index < array.size();
    if (has) cur_ = &array[c.index++];
    return true;
}

bool ValueSource::next_key(Compound& c, std::string_view& key, bool& has) {
    const Object& object = c.container->as_object();
    has = c.index < object.size();
    // Only reads the key and leaves index in place; member_value or skip_member must follow each
    // key for which has is true, or the same key comes back again.
    if (has) key = object[c.index].first;
    return true;
}

bool ValueSource::member_value(Compound& c) {
    cur_ = &c.container->as_object()[c.index++].second;
    return true;
}

bool ValueSource::skip_member(Compound& c) {
    ++c.index;
    return true;
}

bool ValueSource::close_seq(Compound& c, bool ok) {
    if (!ok) return false;
    const std::size_t size = c.container->as_array().size();
    // An index short of size means the consumer stopped early. For example, a 3-element array read
    // into 2 slots leaves index at 2 and fails.
    if (c.index < size) return fail(invalid_length_message(size, "fewer elements in array"));
    return true;
}

bool ValueSource::close_map(Compound& c, bool ok) {
    if (!ok) return false;
    const std::size_t size = c.container->as_object().size();
    if (c.index < size) return fail(invalid_length_message(size, "fewer elements in map"));
    return true;
}

bool ValueSource::read_string(std::string& out) {
    if (!cur_->is_string()) return invalid_type("a string");
    out = cur_->as_string();
    return true;
}

bool ValueSource::read_bool(bool& out) {
    if (!cur_->is_bool()) return invalid_type("a boolean");
    out = cur_->as_bool();
    return true;
}

bool ValueSource::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    if (!cur_->is_number()) return invalid_type(expected);
    return accept(detail::visit_unsigned(cur_->as_number(), max, expected, out));
}

bool ValueSource::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
    if (!cur_->is_number()) return invalid_type(expected);
    return accept(detail::visit_signed(cur_->as_number(), min, max, expected, out));
}

bool ValueSource::read_double(double& out, std::string_view expected) {
    if (!cur_->is_number()) return invalid_type(expected);
    // There is no range check here, unlike the integer reads.
    out = cur_->as_number().to_double();
    return true;
}

bool ValueSource::read_null(bool& is_null) {
    // Never fails; a non-null node leaves cur_ in place for the read that follows.
    is_null = cur_->is_null();
    return true;
}

bool ValueSource::read_value(Value& out) {
    out = *cur_;
    return true;
}

}  // namespace corvanite::json
