#include "platform/plist/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/plist/PropertyListReading.h"
#include "platform/values/Try.h"

namespace velmar::plist {

namespace {

struct NodeDeleter {
    void operator()(plist_t node) const {
        if (node) plist_free(node);
    }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Bounded recursion: a value too deep to write is refused.
constexpr int maximumDepth = ReadLimits{}.maximumDepth;

Expected<Node> toNode(const Value& value, int depth) {
    if (depth > maximumDepth) return failure("The property list is nested too deeply.");
    return std::visit(
        [&](const auto& item) -> Expected<Node> {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return Node(plist_new_string(item.c_str()));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return Node(plist_new_uint(static_cast<std::uint64_t>(item)));
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(item)) return failure("The property list holds a number that is not finite.");
                return Node(plist_new_real(item));
            } else if constexpr (std::is_same_v<T, bool>) {
                return Node(plist_new_bool(item ? 1 : 0));
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                double seconds = std::floor(item.secondsSinceReferenceDate);
                if (seconds < std::numeric_limits<std::int32_t>::min() ||
                    seconds > std::numeric_limits<std::int32_t>::max())
                    return failure("The property list holds a date out of range.");
                auto microseconds = static_cast<std::int32_t>((item.secondsSinceReferenceDate - seconds) * 1e6);
                return Node(plist_new_date(static_cast<std::int32_t>(seconds), microseconds));
            } else if constexpr (std::is_same_v<T, Bytes>) {
                return Node(plist_new_data(reinterpret_cast<const char*>(item.data()), item.size()));
            } else if constexpr (std::is_same_v<T, Array>) {
                Node array(plist_new_array());
                for (const auto& element : item) {
                    auto child = toNode(element, depth + 1);
                    if (!child) return child;
                    plist_array_append_item(array.get(), child->release());
                }
                return array;
            } else {
                Node dictionary(plist_new_dict());
                for (const auto& [key, element] : item) {
                    auto child = toNode(element, depth + 1);
                    if (!child) return child;
                    plist_dict_set_item(dictionary.get(), key.c_str(), child->release());
                }
                return dictionary;
            }
        },
        value.storage);
}

}  // namespace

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

std::optional<std::int64_t> Value::integer(std::string_view key) const {
    const Value* value = find(key);
    if (const auto* number = value ? value->as<std::int64_t>() : nullptr) return *number;
    return std::nullopt;
}

bool Value::operator==(const Value& other) const { return storage == other.storage; }

Expected<Value> parse(std::span<const std::uint8_t> data, const ReadLimits& limits) {
    if (data.size() > limits.maximumBytes) return failure("The property list is too large.");
    reading::ValueBudget budget(limits);
    constexpr std::string_view binaryMagic = "bplist00";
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

Expected<std::string> toXml(const Value& value) {
    auto node = VELMAR_TRY(toNode(value, 0));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    if (!xml) return failure("The property list cannot be written.");
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

Status writeXmlFileAtomically(const std::filesystem::path& path, const Value& value, unsigned mode) {
    auto xml = VELMAR_TRY(toXml(value));
    return fs::writeFileAtomically(path, bytesOf(xml), static_cast<mode_t>(mode));
}

}  // namespace velmar::plist
