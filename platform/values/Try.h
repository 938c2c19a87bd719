#pragma once

#include <type_traits>
#include <utility>

#include "platform/values/Expected.h"

// Error propagation over Expected in one expression (GCC and Clang statement expressions):
//
//     auto folder = VELMAR_TRY(fs::openFolderAt(parentFd, name));
//
// gives the value, or returns the error from the enclosing function. The enclosing function's
// error type must be constructible from the expression's. The argument is moved from, so it
// must be a temporary (or std::move of a variable): a named variable is refused.
#define VELMAR_TRY(...)                                                       \
    ({                                                                        \
        auto&& velmarTryResult_ = (__VA_ARGS__);                              \
        VELMAR_TRY_REFUSE_LVALUE_(velmarTryResult_);                          \
        if (!velmarTryResult_)                                                \
            return ::velmar::unexpected(std::move(velmarTryResult_).error()); \
        std::move(velmarTryResult_).value();                                  \
    })

// The same in a coroutine, as statements (a statement expression may not hold co_return):
//
//     VELMAR_CO_TRY(auto reply, co_await client.call<HelperOperation::status>({}));
//     VELMAR_CO_TRY_STATUS(co_await store.save());
//
// The first declares the value, the second only passes an error on; both co_return the error.
// A result made here is kept by value in the coroutine's frame, not as a bound temporary.
#define VELMAR_CO_TRY(declaration, ...) \
    VELMAR_CO_TRY_BODY_(VELMAR_TRY_NAME_(velmarCoTryResult_, __LINE__), declaration, __VA_ARGS__)
#define VELMAR_CO_TRY_STATUS(...) \
    VELMAR_CO_TRY_STATUS_BODY_(VELMAR_TRY_NAME_(velmarCoTryResult_, __LINE__), __VA_ARGS__)

#define VELMAR_TRY_CONCAT_(a, b) a##b
#define VELMAR_TRY_NAME_(prefix, line) VELMAR_TRY_CONCAT_(prefix, line)
#define VELMAR_TRY_REFUSE_LVALUE_(name)                                          \
    static_assert(!std::is_lvalue_reference_v<decltype(name)>,                   \
                  "the try macros move from their argument: pass a temporary or " \
                  "std::move(variable)")
#define VELMAR_CO_TRY_BODY_(name, declaration, ...)                  \
    decltype(auto) name = (__VA_ARGS__);                             \
    VELMAR_TRY_REFUSE_LVALUE_(name);                                 \
    if (!name) co_return ::velmar::unexpected(std::move(name).error()); \
    declaration = std::move(name).value()
#define VELMAR_CO_TRY_STATUS_BODY_(name, ...)                        \
    decltype(auto) name = (__VA_ARGS__);                             \
    VELMAR_TRY_REFUSE_LVALUE_(name);                                 \
    if (!name) co_return ::velmar::unexpected(std::move(name).error())
