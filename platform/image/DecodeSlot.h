#pragma once

#include <semaphore>

#include "platform/image/ImageCodec.h"

namespace velmar::image {

// Holds one of the process's decoding slots while it lives: decodes and renders share them.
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
