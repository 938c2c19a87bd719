#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmar::codesign {

// The bytes that make another thread worth its start: small bundles are hashed on the calling
// thread alone, large ones on every core.
inline constexpr std::uint64_t bytesPerWorker = 16ull << 20;

// Runs work(0) … work(count - 1) on the calling thread and helpers from a pool kept for the
// life of the process; returns when all are done. Items are handed out one at a time, so a
// few large files do not hold up the rest. One helper joins per `bytesPerWorker` of the
// larger of `expectedBytes` and the bytes the items have reported hashed so far
// (noteBytesHashed), up to one per further core; helper threads start only when first
// wanted. Called from work that already runs in parallel, it runs the items on the calling
// thread. Safe to call from several threads.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work,
                       std::uint64_t expectedBytes = 0);

// Tells the parallel work running on this thread, if any, that it hashed `bytes` more.
void noteBytesHashed(std::uint64_t bytes);

}  // namespace velmar::codesign
