#pragma once

#include <cstddef>
#include <semaphore>

namespace velmar::image {

// Decoding children that run at once in a process (others wait their turn): each may use its
// whole address-space limit.
inline constexpr std::ptrdiff_t maximumConcurrentDecodes = 2;

// Holds one of the process's decoding slots while it lives.
class DecodeSlot {
public:
    DecodeSlot() { slots().acquire(); }
    ~DecodeSlot() { slots().release(); }
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;

private:
    static std::counting_semaphore<maximumConcurrentDecodes>& slots() {
        static std::counting_semaphore<maximumConcurrentDecodes> free(maximumConcurrentDecodes);
        return free;
    }
};

}  // namespace velmar::image
