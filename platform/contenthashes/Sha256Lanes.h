#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// SHA-256 of several messages side by side. The rounds of one message each wait on the one
// before; the processor's SHA instructions run four independent messages in well under twice
// the time of one, so files and pages hashed together cost less per byte than one at a time.
// Without those instructions, several messages share vector registers, a message to a 32-bit
// lane, and a message alone goes through OpenSSL; the digests are the same.
namespace velmar::contenthashes {

using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t sha256Lanes = 4;
inline constexpr std::size_t sha256BlockSize = 64;

// A message hashed so far by whole blocks.
struct Sha256Stream {
    std::array<std::uint32_t, 8> state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint64_t bytes = 0;
};

// Advances each of `streams` (at most sha256Lanes) by `blocks` whole blocks of its own data.
void absorbBlocks(std::span<Sha256Stream* const> streams, std::span<const std::uint8_t* const> data,
                  std::size_t blocks);

// The digest of the stream followed by `size` more bytes.
Digest finish(Sha256Stream stream, const std::uint8_t* tail, std::size_t size);

// The digests of up to sha256Lanes messages, hashed side by side as far as their lengths allow.
void sha256Together(std::span<const std::span<const std::uint8_t>> messages, std::span<Digest> digests);

Digest sha256Of(std::span<const std::uint8_t> message);

namespace detail {
// absorbBlocks for a processor without the SHA instructions, one stream at a time.
void absorbBlocksOneByOne(std::span<Sha256Stream* const> streams, std::span<const std::uint8_t* const> data,
                          std::size_t blocks);

// The forms of absorbBlocks for a processor without the SHA instructions that run the
// messages in the lanes of vector registers.
enum class VectorLanes { avx2, avx512 };
bool processorRuns(VectorLanes form);
// Up to sha256Lanes streams; the processor must run `form`.
void absorbBlocksInVectorLanes(std::span<Sha256Stream* const> streams, std::span<const std::uint8_t* const> data,
                               std::size_t blocks, VectorLanes form);
}  // namespace detail

}  // namespace velmar::contenthashes
