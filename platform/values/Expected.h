/*
 * Carries failures as return values. A function returns its result or an Unexpected, commonly made
 * by failure, and implicit constructors turn either into an Expected; the caller tests it before
 * reading the value or the error. The void form starts out successful, so `return {}` reports
 * success.
 */
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmar {

// An error as a value: what went wrong, in words a caller can pass on.
struct Error {
    std::string message;
    int systemCode = 0;  // errno where the failure came from the system, else 0

    bool operator==(const Error&) const = default;
};

// Marks an error as such, so that Expected can tell it from a value even where both have the same
// type.
template <class E>
struct Unexpected {
    E error;
};

// The error is held by value: an lvalue is copied, an rvalue moved.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

inline Unexpected<Error> failure(std::string message, int systemCode = 0) {
    return {Error{std::move(message), systemCode}};
}

// A small stand-in for std::expected (C++23): a value or an error.
template <class T, class E = Error>
class Expected {
public:
    Expected()
        requires std::is_default_constructible_v<T>
        : state_(std::in_place_index<0>) {}
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Expected> &&
                 !std::is_same_v<std::decay_t<U>, T>)
    Expected(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    template <class G>
    Expected(Unexpected<G> error) : state_(std::in_place_index<1>, E(std::move(error.error))) {}

    bool hasValue() const { return state_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Reading the alternative that is not held throws std::bad_variant_access, here and in
    // error().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    // Built and read by index, not by type, since T and E may be the same.
    std::variant<T, E> state_;
};

template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> error) : error_(E(std::move(error.error))), failed_(true) {}

    bool hasValue() const { return !failed_; }
    explicit operator bool() const { return hasValue(); }
    void value() const {}
    // Unlike the general form this does not throw on success but gives the default-constructed
    // error, so E must be default constructible.
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

using Status = Expected<void>;

}  // namespace velmar
