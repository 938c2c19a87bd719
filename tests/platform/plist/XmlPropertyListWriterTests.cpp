// Our XML writer must give the very text Debian's libplist gives for the same tree: code
// directories and stored files written with it before are read and compared as bytes.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "platform/plist/PropertyList.h"

namespace velmar::plist {
namespace {

// plist_t is a plain void pointer, hence unique_ptr<void> with its own deleter. Freeing a node
// frees its children too, so only the root of a tree may stay owned by a Node.
struct NodeDeleter {
    void operator()(plist_t node) const {
        if (node) plist_free(node);
    }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// The tree as libplist holds it, built the way our writer used to hand it over.
Node libplistNode(const Value& value) {
    return std::visit(
        [](const auto& item) -> Node {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // c_str ends at the first NUL for libplist, so "before\0after" arrives as
                // "before", and our writer has to cut the text at the same place.
                return Node(plist_new_string(item.c_str()));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // The cast keeps the bits, so -1 goes in as 18446744073709551615; the Integers
                // case checks that both writers still give the same text.
                return Node(plist_new_uint(static_cast<std::uint64_t>(item)));
            } else if constexpr (std::is_same_v<T, double>) {
                return Node(plist_new_real(item));
            } else if constexpr (std::is_same_v<T, bool>) {
                return Node(plist_new_bool(item ? 1 : 0));
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                // floor keeps the fraction from going negative: -1.5 becomes -2 seconds and
                // 500,000 microseconds, where truncation would give -1 and -500,000.
                double seconds = std::floor(item.secondsSinceReferenceDate);
                auto microseconds = static_cast<std::int32_t>((item.secondsSinceReferenceDate - seconds) * 1e6);
                return Node(plist_new_date(static_cast<std::int32_t>(seconds), microseconds));
            } else if constexpr (std::is_same_v<T, Bytes>) {
                return Node(plist_new_data(reinterpret_cast<const char*>(item.data()), item.size()));
            } else if constexpr (std::is_same_v<T, Array>) {
                Node array(plist_new_array());
                // The array takes over the element, so release must give up ownership here;
                // otherwise the element would be freed twice. The dictionary below works the same
                // way.
                for (const auto& element : item) plist_array_append_item(array.get(), libplistNode(element).release());
                return array;
            } else {
                Node dictionary(plist_new_dict());
                for (const auto& [key, element] : item)
                    plist_dict_set_item(dictionary.get(), key.c_str(), libplistNode(element).release());
                return dictionary;
            }
        },
        value.storage);
}

std::string libplistXml(const Value& value) {
    auto node = libplistNode(value);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    // Copied with its length before libplist's buffer is freed; node stays alive until the
    // function returns.
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

void expectSameXml(const Value& value) {
    auto ours = toXml(value);
    // A failed ASSERT leaves this helper only, not the test that called it, so the random test
    // goes on to its next round.
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_EQ(*ours, libplistXml(value));
}

Bytes bytesCounting(std::size_t size) {
    Bytes data(size);
    // The product wraps at 256, and since 13 is odd the bytes repeat only after all 256 values
    // have appeared.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return data;
}

// Depth 0 gives the value back unwrapped.
Value nestedInArrays(Value value, int depth) {
    for (int i = 0; i < depth; ++i) value = Value(Array{std::move(value)});
    return value;
}

struct WriterCase {
    const char* name;
    Value value;
};

// googletest finds this through the namespace of WriterCase, so it has to stay beside the type.
// Failures then show the case's name.
void PrintTo(const WriterCase& writerCase, std::ostream* out) { *out << writerCase.name; }

class XmlWriterMatchesLibplistTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(XmlWriterMatchesLibplistTest, GivesTheSameText) { expectSameXml(GetParam().value); }

// Expected text is not stored here, because libplist produces it for each value during the run.
// The dates reach both ends of the 32-bit seconds that plist_new_date takes, and include fractions
// on either side of zero.
INSTANTIATE_TEST_SUITE_P(
    Values, XmlWriterMatchesLibplistTest,
    ::testing::Values(
        WriterCase{"EmptyDictionary", Value(Dictionary{})},
        WriterCase{"TopLevelString", Value("top")},
        WriterCase{"EscapedTextAndKeys",
                   Value(Dictionary{{"k&<>\"'", "a&b<c>d\"e'f\tg\nh\r]]>\x01 é 示例 😀"}, {"", ""}})},
        WriterCase{"TextEndsAtItsFirstNul", Value(Array{std::string("before\0after", 12)})},
        WriterCase{"Integers", Value(Array{0, -1, 42, std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX}})},
        WriterCase{"Reals", Value(Array{0.0, -0.0, 0.1, 1.5, 3.0, -2.5, 1e15, 1e17, 1e21, 1e100, -1e-5, 1e-300,
                                        5e-324, 1.7976931348623157e308, 123456789.123456789, 1.0 / 3})},
        WriterCase{"Dates", Value(Array{Timestamp{0}, Timestamp{-978307200}, Timestamp{-978307199.5}, Timestamp{-1.5},
                                        Timestamp{-0.0000001}, Timestamp{787654321.999999}, Timestamp{2147483647},
                                        Timestamp{-2147483648.0}})},
        WriterCase{"TruthValuesAndEmptyContainers",
                   Value(Dictionary{{"t", true}, {"f", false}, {"a", Array{}}, {"d", Dictionary{}}})},
        WriterCase{"DataAtTheTop", Value(bytesCounting(200))},
        WriterCase{"EmptyData", Value(Dictionary{{"none", Bytes{}}, {"one", bytesCounting(1)}})},
        WriterCase{"DataLinesAtEveryDepth",
                   [] {
                       // Data grows with its depth, from 57 bytes unwrapped to 537 bytes inside
                       // twelve arrays, and the outer array adds one more level to each.
                       Array depths;
                       for (int depth = 0; depth <= 12; ++depth)
                           depths.push_back(nestedInArrays(Value(bytesCounting(57 + 40 * depth)), depth));
                       return Value(std::move(depths));
                   }()},
        WriterCase{"DataOfLengthsAroundALine",
                   [] {
                       // The lengths step across 51 to 52 and 56 to 58, and 114 is twice 57, so a
                       // line break placed one byte off shows up.
                       Dictionary lengths;
                       for (std::size_t size : {50, 51, 52, 56, 57, 58, 114})
                           lengths.emplace(std::to_string(size), Value(bytesCounting(size)));
                       return Value(std::move(lengths));
                   }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Random trees of every kind of value, nested up to six deep.
Value randomValue(std::mt19937_64& random, int depth) {
    // Both bounds are inclusive. From depth 6 on, kinds 6 and 7, the containers, can no longer be
    // drawn, which ends the recursion.
    std::uniform_int_distribution<int> kind(0, depth >= 6 ? 5 : 7);
    switch (kind(random)) {
        case 0: {
            std::string text(random() % 12, ' ');
            // Gives 1 to 127, so NUL never occurs, but control characters and markup such as & and
            // < do.
            for (char& c : text) c = static_cast<char>(1 + random() % 127);
            return Value(std::move(text));
        }
        case 1: return Value(static_cast<std::int64_t>(random()));
        case 2: {
            // A whole number below 1,000,000 is scaled by 2^-100 up to 2^99, so the result is
            // always finite and toXml has no reason to refuse it.
            const double magnitude = std::ldexp(static_cast<double>(random() % 1000000), static_cast<int>(random() % 200) - 100);
            return Value(random() % 2 ? magnitude : -magnitude);
        }
        case 3: return Value(random() % 2 == 0);
        // Adding less than one second to a 32-bit number keeps its floor within 32 bits, as the
        // cast in libplistNode requires.
        case 4: return Value(Timestamp{static_cast<double>(static_cast<std::int32_t>(random())) + (random() % 1000) / 1000.0});
        case 5: return Value(bytesCounting(random() % 150));
        case 6: {
            Array array;
            for (auto count = random() % 4; count > 0; --count) array.push_back(randomValue(random, depth + 1));
            return Value(std::move(array));
        }
        default: {
            Dictionary dictionary;
            // The count is drawn once, giving 0 to 3 rounds. A key drawn twice is not inserted
            // again, so the dictionary may end up smaller.
            for (auto count = random() % 4; count > 0; --count)
                dictionary.emplace("key" + std::to_string(random() % 100) + "&<", randomValue(random, depth + 1));
            return Value(std::move(dictionary));
        }
    }
}

TEST(XmlWriterMatchesLibplistTest, GivesTheSameTextForRandomTrees) {
    // The fixed seed lets a failing round be repeated with the same build; another standard
    // library may draw other trees from it.
    std::mt19937_64 random(35);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        expectSameXml(randomValue(random, 0));
    }
}

}  // namespace
}  // namespace velmar::plist
