/*
 * Result<T> keeps a value at index 0 of a variant and an Error at index 1, so ok() only checks
 * which index is held. Result<void> keeps an optional Error, and an empty optional means success.
 * Every accessor asserts which state it needs, so callers test ok() or the bool first. CV_TRY and
 * CV_TRY_ASSIGN build on the rvalue error() and value() overloads to pass a failure up to the
 * enclosing function, which must return a type constructible from Error.
 */
#pragma once
// Result<T>: a value or an Error. Result<void>: success or an Error.

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "corvanite/error.hpp"

namespace corvanite {

template <class T>
class [[nodiscard]] Result {
public:
    // The index tags pick each alternative explicitly, so neither constructor can become ambiguous
    // when T and Error convert into each other.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    // Moves the value out but leaves the variant at index 0, so ok() stays true for the moved-from
    // value.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    // The rvalue overload lets CV_TRY hand the error on without copying it.
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-constructed Result<void> is success; `return {};` relies on this.
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const Error& error() const& {
        assert(!ok());
        return *error_;
    }
    Error&& error() && {
        assert(!ok());
        return std::move(*error_);
    }

private:
    std::optional<Error> error_;
};

}  // namespace corvanite

#define CV_CONCAT_INNER_(a, b) a##b
#define CV_CONCAT_(a, b) CV_CONCAT_INNER_(a, b)

// CV_TRY(expr): returns the error of a failed Result<void> (or any Result).
#define CV_TRY(expr)                                                   \
    do {                                                               \
        auto&& cv_try_result_ = (expr);                                \
        if (!cv_try_result_) return std::move(cv_try_result_).error(); \
    } while (0)

// CV_TRY_ASSIGN(decl, expr): `decl = value` of a successful Result, else returns its error.
#define CV_TRY_ASSIGN(decl, expr)                                                                    \
    auto CV_CONCAT_(cv_try_r_, __LINE__) = (expr);                                                   \
    if (!CV_CONCAT_(cv_try_r_, __LINE__)) return std::move(CV_CONCAT_(cv_try_r_, __LINE__)).error(); \
    decl = std::move(CV_CONCAT_(cv_try_r_, __LINE__)).value()
