#pragma once

#include <cstddef>
#include <functional>

namespace velmar::codesign {

// Runs work(0) … work(count - 1) on the calling thread and a pool of one thread per further
// core, started on first use and kept; returns when all are done. Items are handed out one at
// a time, so a few large files do not hold up the rest. Called from work that already runs in
// parallel, it runs the items on the calling thread. Safe to call from several threads.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace velmar::codesign
