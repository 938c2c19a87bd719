#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar {

// Fills the buffer from the kernel's secure random source (getrandom); aborts the process
// if the source fails, for callers that cannot go on without it.
void fillSecureRandom(std::uint8_t* buffer, std::size_t size);

std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

// A source of random bytes in getrandom's form: the count it filled, or -1 with errno set.
using RandomSource = std::function<ssize_t(std::uint8_t* buffer, std::size_t size)>;
ssize_t kernelRandomSource(std::uint8_t* buffer, std::size_t size);

// The bytes, or the source's error for a caller that can fail in its own way instead.
Expected<std::vector<std::uint8_t>> readSecureRandom(std::size_t count,
                                                     const RandomSource& source = kernelRandomSource);

}  // namespace velmar
