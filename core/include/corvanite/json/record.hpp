#pragma once
// Typed reading and writing of records through one field table per record.
//
// Declaring a record: next to the struct (same namespace, found by argument-dependent lookup),
//
//   inline auto json_record(corvanite::json::Tag<Status>) {
//       using namespace corvanite::json;
//       return record<Status>("Status",
//                             optional("online", &Status::online, true),   // absent: true
//                             optional("message", &Status::message),       // absent: as in Status{}
//                             field("players", &Status::players));         // required
//   }
//
// The name gives the expectations "struct Status" and "struct Status with 3 elements".
// A record reads from an object (members in any order, unknown members skipped but checked,
// "duplicate field `{}`", then "missing field `{}`" in field order) or from an array of its
// values in field order (optional trailing values may be left out). A std::optional member
// takes JSON null as empty; in object form it may also be absent.
//
// Field types: std::string, bool, unsigned and signed integers ("u32", "u64", ...), double,
// std::vector<T>, std::optional<T>, json::Value and other records. An enumeration is written as
// its name (not read) when `std::string_view json_enum_name(E)` is declared beside it.
//
//   Result<T> from_text<T>(text)    whole document, only white space after it, positions in errors
//   Result<T> from_text<T>(text, "error decoding response body")   the reader's error as its cause
//   Result<T> from_value<T>(value)  from a parsed Value, no positions
//   std::string to_text(record)     compact object, every field in order, empty optionals as null
//   std::string to_text(record, Layout::indented)   the same over indented lines
//   Value to_value(record)          the Value that to_text writes, made directly

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvanite/json/reader.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/json/writer.hpp"
#include "corvanite/result.hpp"

namespace corvanite::json {

template <class T>
struct Tag {};

struct NoDefault {};

template <class T, class M, class D>
struct FieldDef {
    using record_type = T;
    using member_type = M;
    std::string_view key;
    M T::*member;
    bool optional;
    D default_value;
};

// A field that must be given (a std::optional member may still be absent in object form).
template <class T, class M>
constexpr FieldDef<T, M, NoDefault> field(std::string_view key, M T::*member) {
    return {key, member, false, {}};
}
// A field that may be absent; it then keeps the value of a default-constructed record.
template <class T, class M>
constexpr FieldDef<T, M, NoDefault> optional(std::string_view key, M T::*member) {
    return {key, member, true, {}};
}
// A field that may be absent; it then takes `default_value`.
template <class T, class M, class D>
constexpr FieldDef<T, M, D> optional(std::string_view key, M T::*member, D default_value) {
    return {key, member, true, std::move(default_value)};
}

template <class T, class... Fields>
struct RecordDef {
    std::string_view name;
    std::tuple<Fields...> fields;
    static constexpr std::size_t size = sizeof...(Fields);
};

template <class T, class... Fields>
constexpr RecordDef<T, Fields...> record(std::string_view name, Fields... fields) {
    static_assert(sizeof...(Fields) <= 64, "a record has at most 64 fields");
    return {name, std::tuple<Fields...>(std::move(fields)...)};
}

template <class T>
concept Record = requires {
    json_record(Tag<T>{});
};

// "struct Name": the expectation of a record read from anything but an object or array.
template <Record T>
std::string record_expectation() {
    return "struct " + std::string(json_record(Tag<T>{}).name);
}

namespace detail {

std::string record_length_expectation(std::string_view name, std::size_t fields);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

}  // namespace detail

// How one type is read and written. Specialised below; records use the primary template.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
    template <Source Src>
    static bool read(Src& src, std::string& out) {
        return src.read_string(out);
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<bool> {
    template <Source Src>
    static bool read(Src& src, bool& out) {
        return src.read_bool(out);
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value value(bool v) { return Value(v); }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
    template <Source Src>
    static bool read(Src& src, I& out) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t v = 0;
            if (!src.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                 detail::integer_name<I>()))
                return false;
            out = static_cast<I>(v);
        } else {
            std::uint64_t v = 0;
            if (!src.read_unsigned(v, std::numeric_limits<I>::max(), detail::integer_name<I>())) return false;
            out = static_cast<I>(v);
        }
        return true;
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>)
            w.number(static_cast<std::int64_t>(v));
        else
            w.number(static_cast<std::uint64_t>(v));
    }
    static Value value(I v) { return Value(v); }
};

template <>
struct Codec<double> {
    template <Source Src>
    static bool read(Src& src, double& out) {
        return src.read_double(out, "f64");
    }
    static void write(Writer& w, double v) { w.number(v); }
    static Value value(double v) { return Value(v); }
};

template <>
struct Codec<Value> {
    template <Source Src>
    static bool read(Src& src, Value& out) {
        return src.read_value(out);
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Value value(const Value& v) { return v; }
};

template <class E>
struct Codec<std::optional<E>> {
    template <Source Src>
    static bool read(Src& src, std::optional<E>& out) {
        bool is_null = false;
        if (!src.read_null(is_null)) return false;
        if (is_null) {
            out.reset();
            return true;
        }
        return Codec<E>::read(src, out.emplace());
    }
    static void write(Writer& w, const std::optional<E>& v) {
        if (v)
            Codec<E>::write(w, *v);
        else
            w.null();
    }
    static Value value(const std::optional<E>& v) { return v ? Codec<E>::value(*v) : Value(); }
};

template <class E>
struct Codec<std::vector<E>> {
    template <Source Src>
    static bool read(Src& src, std::vector<E>& out) {
        typename Src::Compound c;
        if (src.open(c, Expected{"a sequence", {}}, false) == Shape::failed) return false;
        bool ok = true;
        for (;;) {
            bool has = false;
            if (!src.next_element(c, has)) {
                ok = false;
                break;
            }
            if (!has) break;
            if (!Codec<E>::read(src, out.emplace_back())) {
                ok = false;
                break;
            }
        }
        return src.close_seq(c, ok);
    }
    static void write(Writer& w, const std::vector<E>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<E>::write(w, e);
        w.end_array();
    }
    static Value value(const std::vector<E>& v) {
        Array out;
        out.reserve(v.size());
        for (const auto& e : v) out.push_back(Codec<E>::value(e));
        return out;
    }
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
    { json_enum_name(e) } -> std::convertible_to<std::string_view>;
};

template <NamedEnum E>
struct Codec<E> {
    static void write(Writer& w, E v) { w.string(json_enum_name(v)); }
    static Value value(E v) { return Value(std::string_view(json_enum_name(v))); }
};

template <class T>
struct Codec {
    static_assert(Record<T>, "no JSON codec for this type: declare json_record(json::Tag<T>)");

    template <Source Src>
    static bool read(Src& src, T& out) {
        const auto def = json_record(Tag<T>{});
        typename Src::Compound c;
        switch (src.open(c, Expected{"struct ", def.name}, true)) {
            case Shape::failed: return false;
            case Shape::seq: return src.close_seq(c, read_seq(src, c, def, out));
            case Shape::map: return src.close_map(c, read_map(src, c, def, out));
        }
        return false;
    }

    static void write(Writer& w, const T& v) {
        const auto def = json_record(Tag<T>{});
        w.begin_object();
        std::apply([&](const auto&... f) { (write_field(w, f, v), ...); }, def.fields);
        w.end_object();
    }

    static Value value(const T& v) {
        const auto def = json_record(Tag<T>{});
        Object out;
        out.reserve(decltype(def)::size);
        std::apply([&](const auto&... f) { (value_field(out, f, v), ...); }, def.fields);
        return out;
    }

private:
    template <class F>
    static void apply_default(const F& f, T& out) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(f.default_value)>, NoDefault>)
            out.*(f.member) = f.default_value;
    }

    template <Source Src, class F>
    static bool read_field(Src& src, const F& f, T& out) {
        return Codec<typename F::member_type>::read(src, out.*(f.member));
    }

    template <class F>
    static void write_field(Writer& w, const F& f, const T& v) {
        w.key(f.key);
        Codec<typename F::member_type>::write(w, v.*(f.member));
    }

    template <class F>
    static void value_field(Object& out, const F& f, const T& v) {
        out.emplace_back(std::string(f.key), Codec<typename F::member_type>::value(v.*(f.member)));
    }

    template <Source Src, class Def>
    static bool read_seq(Src& src, typename Src::Compound& c, const Def& def, T& out) {
        std::size_t index = 0;
        auto step = [&](const auto& f) {
            bool has = false;
            if (!src.next_element(c, has)) return false;
            const std::size_t at = index++;
            if (has) return read_field(src, f, out);
            if (f.optional) {
                apply_default(f, out);
                return true;
            }
            return src.fail(invalid_length_message(at, detail::record_length_expectation(def.name, Def::size)));
        };
        return std::apply([&](const auto&... f) { return (step(f) && ...); }, def.fields);
    }

    template <Source Src, class Def>
    static bool read_map(Src& src, typename Src::Compound& c, const Def& def, T& out) {
        std::uint64_t seen = 0;
        for (;;) {
            std::string_view key;
            bool has = false;
            if (!src.next_key(c, key, has)) return false;
            if (!has) break;
            int index = find_field(def, key);
            if (index < 0) {
                if (!src.skip_member(c)) return false;
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << index;
            if (seen & bit) return src.fail(duplicate_field_message(key));
            seen |= bit;
            if (!src.member_value(c) || !read_field_at(src, def, index, out)) return false;
        }
        std::size_t index = 0;
        auto check = [&](const auto& f) {
            using M = typename std::decay_t<decltype(f)>::member_type;
            const bool given = (seen >> index++) & 1u;
            if (given) return true;
            if (f.optional || detail::is_optional<M>::value) {
                apply_default(f, out);
                return true;
            }
            return src.fail(missing_field_message(f.key));
        };
        return std::apply([&](const auto&... f) { return (check(f) && ...); }, def.fields);
    }

    template <class Def>
    static int find_field(const Def& def, std::string_view key) {
        int found = -1;
        int index = 0;
        std::apply([&](const auto&... f) { (void)((f.key == key ? (found = index, true) : (++index, false)) || ...); },
                   def.fields);
        return found;
    }

    template <Source Src, class Def>
    static bool read_field_at(Src& src, const Def& def, int index, T& out) {
        int i = 0;
        bool ok = false;
        std::apply(
            [&](const auto&... f) { (void)((i++ == index ? (ok = read_field(src, f, out), true) : false) || ...); },
            def.fields);
        return ok;
    }
};

// Reads one JSON document as T; only white space may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
    TextReader reader(text);
    T out{};
    if (!Codec<T>::read(reader, out) || !reader.finish()) return reader.error();
    return out;
}

// The same, with a reading error as the cause of `context`, so that the plain text is
// `context` and the alternate text "{context}: {reader's message} at line {} column {}".
template <class T>
Result<T> from_text(std::string_view text, std::string_view context) {
    Result<T> r = from_text<T>(text);
    if (!r) return r.error().context(std::string(context));
    return r;
}

// Reads T from a parsed value (e.g. a command argument); errors carry no position.
template <class T>
Result<T> from_value(const Value& value) {
    ValueSource source(value);
    T out{};
    if (!Codec<T>::read(source, out)) return source.error();
    return out;
}

// JSON text of any value with a codec.
template <class T>
std::string to_text(const T& v, Layout layout = Layout::compact) {
    Writer w(layout);
    w.value(v);
    return w.take();
}

// The Value of any value with a codec; json::to_text of it is to_text(v).
template <class T>
Value to_value(const T& v) {
    return Codec<T>::value(v);
}

template <class T>
Writer& Writer::value(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
        string(std::string_view(v));
    else
        Codec<T>::write(*this, v);
    return *this;
}

}  // namespace corvanite::json
