#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmar::process {

// Fills the buffer from the kernel's secure random source (getrandom); aborts the process
// if the source fails, since no caller can go on safely without it.
void fillSecureRandom(std::uint8_t* buffer, std::size_t size);

std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

}  // namespace velmar::process
