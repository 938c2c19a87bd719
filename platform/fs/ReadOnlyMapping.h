#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace velmar::fs {

// A file mapped whole for reading; none (no bytes) when it cannot be, and the caller reads the
// file instead.
class ReadOnlyMapping {
public:
    ReadOnlyMapping() = default;
    ReadOnlyMapping(int fd, std::uint64_t size) : size_(static_cast<std::size_t>(size)) {
        void* mapped = size_ > 0 ? ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (mapped != MAP_FAILED) bytes_ = static_cast<const std::uint8_t*>(mapped);
    }
    ~ReadOnlyMapping() {
        if (bytes_) ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
    }
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

    const std::uint8_t* bytes() const { return bytes_; }

private:
    std::size_t size_ = 0;
    const std::uint8_t* bytes_ = nullptr;
};

}  // namespace velmar::fs
