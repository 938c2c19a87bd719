// The binary form "bplist00": objects, a table of their offsets and a 32-byte trailer that
// gives the sizes of offsets and references, the object count, the top object and where the
// table starts. Containers refer to their elements by object number, so one object may be
// reached many times (and a damaged file may refer to a container from inside itself):
// every arrival counts against the budget and the depth, which ends both.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/plist/PropertyListReading.h"
#include "platform/values/Utf8.h"

namespace velmar::plist::reading {

namespace {

constexpr std::size_t headerSize = 8;
constexpr std::size_t trailerSize = 32;

// Callers pass at most eight bytes, as earlier ones would shift out of the result. The bytes 0x01
// 0x02 give 0x0102, or 258.
std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Big-endian UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string fromUtf16(const std::uint8_t* bytes, std::size_t units) {
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t unit = static_cast<std::uint32_t>(bigEndian(bytes + 2 * i, 2));
        // A pair needs a next unit that is a low surrogate: 0xd83d 0xde00 gives 0x10000 + (0x3d <<
        // 10) + 0x200 = 0x1f600. Otherwise only the first unit is replaced, and the next is read
        // on its own.
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < units) {
            auto low = static_cast<std::uint32_t>(bigEndian(bytes + 2 * (i + 1), 2));
            if (low >= 0xdc00 && low <= 0xdfff) {
                utf8::append(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                ++i;
                continue;
            }
        }
        utf8::append(out, unit >= 0xd800 && unit <= 0xdfff ? 0xfffd : unit);
    }
    return out;
}

// memcpy carries the bits over without the aliasing trouble of a pointer cast.
double doubleOf(std::uint64_t bits) {
    double value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float floatOf(std::uint32_t bits) {
    float value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Walks from the top object through the references and builds each value on the way back. document
// must run first: it checks the sizes and the table position that the other methods then rely on.
// The bytes and the budget are not owned, so both must outlive the reader.
class BinaryReader {
public:
    BinaryReader(std::span<const std::uint8_t> data, ValueBudget& budget) : data_(data), budget_(budget) {}

    Expected<Value> document() {
        // The trailer is read from the end, so 41 bytes (8 + 1 + 32) must be there before it is
        // touched. The header's own bytes are not compared here; parse does that.
        if (data_.size() < headerSize + trailerSize + 1) return notAPropertyList();
        const std::uint8_t* trailer = data_.data() + data_.size() - trailerSize;
        offsetSize_ = trailer[6];
        referenceSize_ = trailer[7];
        objectCount_ = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        tableStart_ = bigEndian(trailer + 24, 8);
        const std::uint64_t tableRoom = data_.size() - trailerSize;
        // Dividing avoids the overflow that multiplying numbers from the file could cause. With 60
        // bytes, tableRoom is 28, and a table at 20 with 2-byte offsets holds at most (28 - 20) /
        // 2 = 4 objects. A size above 8 would not fit the result of bigEndian, and a size of 0
        // would divide by zero.
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 || objectCount_ == 0 ||
            top >= objectCount_ || tableStart_ < headerSize + 1 || tableStart_ > tableRoom ||
            objectCount_ > (tableRoom - tableStart_) / offsetSize_)
            return notAPropertyList();
        return object(top, 0);
    }

private:
    // Where an object starts: inside the object area, after the header.
    std::optional<std::uint64_t> offsetOf(std::uint64_t object) const {
        if (object >= objectCount_) return std::nullopt;
        auto offset = bigEndian(data_.data() + tableStart_ + object * offsetSize_, offsetSize_);
        // tableStart_ is also the end of the object area, so the marker byte can be read at an
        // offset returned here.
        if (offset < headerSize || offset >= tableStart_) return std::nullopt;
        return offset;
    }

    // Whether `count` items of `size` bytes fit between `at` and the offset table.
    bool fits(std::uint64_t at, std::uint64_t count, std::uint64_t size) const {
        // size must not be zero. Dividing the room keeps a huge count from wrapping, and an `at`
        // equal to tableStart_ still fits a count of zero.
        return at <= tableStart_ && count <= (tableStart_ - at) / size;
    }

    // The element count in the marker's low nibble, or in the integer object after it;
    // moves `at` past the marker (and that integer).
    std::optional<std::uint64_t> count(std::uint64_t& at) const {
        // A string that starts 0x5f 0x10 0x14 has low nibble 15, so an integer follows: its width
        // is 1 << 0 = 1 and its value 0x14 = 20. `at` ends three bytes after the marker's place,
        // on the first character.
        std::uint8_t low = data_[at] & 0x0f;
        ++at;
        if (low != 0x0f) return low;
        if (at >= tableStart_ || (data_[at] & 0xf0) != 0x10) return std::nullopt;
        std::uint64_t width = std::uint64_t{1} << (data_[at] & 0x0f);
        if (width > 8 || !fits(at + 1, 1, width)) return std::nullopt;
        std::uint64_t value = bigEndian(data_.data() + at + 1, width);
        at += 1 + width;
        return value;
    }

    // Makes no bounds check; array and dictionary first test their whole reference list with fits.
    std::uint64_t reference(std::uint64_t at) const { return bigEndian(data_.data() + at, referenceSize_); }

    Expected<Value> object(std::uint64_t number, int depth) {
        // Taken before the object is looked up, so a container that holds itself ends in an error
        // when its depth passes the limit, or sooner if the values run out.
        if (auto taken = budget_.take(depth); !taken) return unexpected(taken.error());
        auto offset = offsetOf(number);
        if (!offset) return notAPropertyList();
        std::uint64_t at = *offset;
        const std::uint8_t marker = data_[at];
        const std::uint8_t low = marker & 0x0f;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) return Value(marker == 0x09);
                return notAPropertyList();
            case 0x1: {
                // 1, 2 and 4 bytes are unsigned, 8 signed; of 16 only the low 8 are kept.
                if (low > 4) return notAPropertyList();
                // The narrow widths stay positive: one byte 0xff is 255, while eight such bytes
                // are -1.
                std::uint64_t width = std::uint64_t{1} << low;
                if (!fits(at + 1, 1, width)) return notAPropertyList();
                std::uint64_t skipped = width > 8 ? width - 8 : 0;
                return Value(static_cast<std::int64_t>(bigEndian(data_.data() + at + 1 + skipped, width - skipped)));
            }
            case 0x2:
                if (low == 2 && fits(at + 1, 1, 4))
                    return Value(static_cast<double>(floatOf(static_cast<std::uint32_t>(bigEndian(data_.data() + at + 1, 4)))));
                if (low == 3 && fits(at + 1, 1, 8)) return Value(doubleOf(bigEndian(data_.data() + at + 1, 8)));
                return notAPropertyList();
            case 0x3:
                if (marker != 0x33 || !fits(at + 1, 1, 8)) return notAPropertyList();
                return Value(Timestamp{doubleOf(bigEndian(data_.data() + at + 1, 8))});
            case 0x4: {
                auto length = count(at);
                if (!length || !fits(at, *length, 1)) return notAPropertyList();
                if (auto taken = budget_.takeBytes(*length); !taken) return unexpected(taken.error());
                return Value(Bytes(data_.begin() + static_cast<std::ptrdiff_t>(at),
                                   data_.begin() + static_cast<std::ptrdiff_t>(at + *length)));
            }
            case 0x5:
            case 0x6:
                // string looks the offset up again, because dictionary hands it key references as
                // well. The value itself is already counted above.
                return string(number);
            case 0xa:
            case 0xc:  // a set reads as an array
                return array(at, depth);
            case 0xd:
                return dictionary(at, depth);
            default:
                return notAPropertyList();
        }
    }

    // A string object; dictionary keys are strings too, and are not values of their own.
    Expected<Value> string(std::uint64_t number) {
        auto offset = offsetOf(number);
        if (!offset) return notAPropertyList();
        std::uint64_t at = *offset;
        const std::uint8_t kind = data_[at] >> 4;
        if (kind != 0x5 && kind != 0x6) return notAPropertyList();
        auto length = count(at);
        const std::uint64_t unitSize = kind == 0x5 ? 1 : 2;
        if (!length || !fits(at, *length, unitSize)) return notAPropertyList();
        if (auto taken = budget_.takeBytes(*length * unitSize); !taken) return unexpected(taken.error());
        if (kind == 0x5)
            return Value(std::string(reinterpret_cast<const char*>(data_.data() + at), static_cast<std::size_t>(*length)));
        return Value(fromUtf16(data_.data() + at, static_cast<std::size_t>(*length)));
    }

    Expected<Value> array(std::uint64_t at, int depth) {
        auto length = count(at);
        if (!length || !fits(at, *length, referenceSize_)) return notAPropertyList();
        Array items;
        // The length comes from the file, so the room reserved is held to what the budget still
        // allows.
        items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, budget_.remaining())));
        for (std::uint64_t i = 0; i < *length; ++i) {
            auto item = object(reference(at + i * referenceSize_), depth + 1);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }

    Expected<Value> dictionary(std::uint64_t at, int depth) {
        auto length = count(at);
        // Keeps *length * 2 from wrapping round to a small number that fits would accept.
        if (!length || *length > std::numeric_limits<std::uint64_t>::max() / 2 ||
            !fits(at, *length * 2, referenceSize_))
            return notAPropertyList();
        Dictionary entries;
        // The key references come first, then the value references: with 2 entries, 1-byte
        // references and `at` 10, keys are at 10 and 11, values at 12 and 13.
        const std::uint64_t values = at + *length * referenceSize_;
        for (std::uint64_t i = 0; i < *length; ++i) {
            // Keys are charged for their bytes but not as values. The value of each entry is
            // counted, which bounds the loop even when the keys are empty.
            auto key = string(reference(at + i * referenceSize_));
            if (!key) return key;
            auto item = object(reference(values + i * referenceSize_), depth + 1);
            if (!item) return item;
            // string gives nothing but text on success, so the pointer from as is not null here. A
            // repeated key keeps the later value.
            entries.insert_or_assign(std::move(*key->as<std::string>()), std::move(*item));
        }
        return Value(std::move(entries));
    }

    std::span<const std::uint8_t> data_;
    ValueBudget& budget_;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t tableStart_ = 0;
};

}  // namespace

Expected<Value> readBinary(std::span<const std::uint8_t> data, ValueBudget& budget) {
    return BinaryReader(data, budget).document();
}

}  // namespace velmar::plist::reading
