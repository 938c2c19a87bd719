#pragma once

#include <utility>

#include "platform/values/Expected.h"

// Error propagation over Expected in one expression (GCC and Clang statement expressions):
//
//     auto folder = VELMAR_TRY(fs::openFolderAt(parentFd, name));
//
// gives the value, or returns the error from the enclosing function. The enclosing function's
// error type must be constructible from the expression's.
#define VELMAR_TRY(...)                                                       \
    ({                                                                        \
        auto&& velmarTryResult_ = (__VA_ARGS__);                              \
        if (!velmarTryResult_)                                                \
            return ::velmar::unexpected(std::move(velmarTryResult_).error()); \
        std::move(velmarTryResult_).value();                                  \
    })
