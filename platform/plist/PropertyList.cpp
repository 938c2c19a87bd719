/*
 * Looks up typed entries in a property-list value, and reads or writes whole lists. Reading from a
 * file ends in parse, which checks the size, opens one budget for the read and hands data and
 * budget to the reader that the first bytes call for. Writing makes the XML in memory first, so a
 * value that cannot be turned into XML leaves the old file alone.
 */
#include "platform/plist/PropertyList.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/plist/PropertyListReading.h"
#include "platform/values/Try.h"

namespace velmar::plist {

const Value* Value::find(std::string_view key) const {
    const auto* dictionary = as<Dictionary>();
    if (!dictionary) return nullptr;
    auto found = dictionary->find(std::string(key));
    return found == dictionary->end() ? nullptr : &found->second;
}

std::optional<std::string> Value::string(std::string_view key) const {
    const Value* value = find(key);
    if (const auto* text = value ? value->as<std::string>() : nullptr) return *text;
    return std::nullopt;
}

std::optional<bool> Value::boolean(std::string_view key) const {
    const Value* value = find(key);
    if (const auto* flag = value ? value->as<bool>() : nullptr) return *flag;
    return std::nullopt;
}

// Types are not converted: a real such as 3.0 gives no integer, just as an absent key does.
std::optional<std::int64_t> Value::integer(std::string_view key) const {
    const Value* value = find(key);
    if (const auto* number = value ? value->as<std::int64_t>() : nullptr) return *number;
    return std::nullopt;
}

// The held types must match, so the integer 1 and the real 1.0 differ. Containers are compared
// element by element.
bool Value::operator==(const Value& other) const { return storage == other.storage; }

Expected<Value> parse(std::span<const std::uint8_t> data, const ReadLimits& limits) {
    if (data.size() > limits.maximumBytes) return failure("The property list is too large.");
    reading::ValueBudget budget(limits);
    constexpr std::string_view binaryMagic = "bplist00";
    // The length test keeps equal from reading past the end; shorter data goes to the XML reader.
    if (data.size() >= binaryMagic.size() && std::equal(binaryMagic.begin(), binaryMagic.end(), data.begin()))
        return reading::readBinary(data, budget);
    return reading::readXml(data, budget);
}

Expected<Value> readFile(const std::filesystem::path& path, const ReadLimits& limits) {
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unexpected(fs::systemError(path.string(), errno));
    auto data = VELMAR_TRY(fs::readToEnd(fd.get(), limits.maximumBytes));
    return parse(data, limits);
}

Status writeXmlFileAtomically(const std::filesystem::path& path, const Value& value, unsigned mode) {
    auto xml = VELMAR_TRY(toXml(value));
    return fs::writeFileAtomically(path, bytesOf(xml), static_cast<mode_t>(mode));
}

}  // namespace velmar::plist
