#include "platform/plist/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/fs/FileOps.h"

namespace velmar::plist {

namespace {

struct NodeDeleter {
    void operator()(plist_t node) const {
        if (node) plist_free(node);
    }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// libplist hands out malloc'ed strings.
std::string takeString(char* text) {
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Bounded recursion: a hostile file must not exhaust the stack.
constexpr int maximumDepth = 512;

Expected<Value> fromNode(plist_t node, int depth) {
    if (depth > maximumDepth) return failure("The property list is nested too deeply.");
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            return Value(takeString(text));
        }
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return Value(flag != 0);
        }
        case PLIST_UINT: {
            std::uint64_t number = 0;
            plist_get_uint_val(node, &number);
            return Value(static_cast<std::int64_t>(number));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return Value(number);
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0, microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            return Value(Timestamp{seconds + microseconds / 1e6});
        }
        case PLIST_DATA: {
            char* data = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            Bytes bytes(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + length);
            std::free(data);
            return Value(std::move(bytes));
        }
        case PLIST_ARRAY: {
            Array array;
            auto count = plist_array_get_size(node);
            array.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1);
                if (!item) return item;
                array.push_back(std::move(*item));
            }
            return Value(std::move(array));
        }
        case PLIST_DICT: {
            Dictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, &key, &item);
                if (!item) {
                    std::free(key);
                    break;
                }
                std::string name = takeString(key);
                auto value = fromNode(item, depth + 1);
                if (!value) {
                    std::free(iterator);
                    return value;
                }
                dictionary.insert_or_assign(std::move(name), std::move(*value));
            }
            std::free(iterator);
            return Value(std::move(dictionary));
        }
        default:
            return failure("The property list holds a value of an unsupported kind.");
    }
}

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

Expected<Value> parse(const Bytes& data) {
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max())
        return failure("The data is not a property list.");
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &root);
    if (!root) return failure("The data is not a property list.");
    Node owner(root);
    return fromNode(root, 0);
}

Expected<Value> readFile(const std::filesystem::path& path) {
    auto data = fs::readFile(path);
    if (!data) return unexpected(data.error());
    return parse(*data);
}

Expected<std::string> toXml(const Value& value) {
    auto node = toNode(value, 0);
    if (!node) return unexpected(node.error());
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node->get(), &xml, &length);
    if (!xml) return failure("The property list cannot be written.");
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

Status writeXmlFileAtomically(const std::filesystem::path& path, const Value& value, unsigned mode) {
    auto xml = toXml(value);
    if (!xml) return unexpected(xml.error());
    return fs::writeFileAtomically(path, bytesOf(*xml), static_cast<mode_t>(mode));
}

}  // namespace velmar::plist
