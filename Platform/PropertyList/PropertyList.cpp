/*
 * Converts between JSON values and property lists. Writing builds a libplist tree with toNode and
 * lets libplist serialise it. Reading splits by form: binary input goes to readBinary, while XML
 * is first checked for nesting, then parsed by libplist and copied into JSON by fromNode. Trees
 * are owned through their root, and the JSON results share no memory with them. Writing reports a
 * value it cannot hold by throwing PropertyListError, whereas reading answers unacceptable input
 * with none.
 */
#include "Platform/PropertyList/PropertyList.h"

#include "Platform/PropertyList/AppleEpoch.h"
#include "Platform/PropertyList/BinaryPropertyList.h"
#include "Platform/PropertyList/XmlNesting.h"
#include "Platform/Text/Utf8Sequence.h"

#include <plist/plist.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace Platform::PropertyList {
namespace {

// plist_free frees a node with everything below it, so only the root of a tree may be held by a
// Node.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

struct CFree {
    void operator()(void* memory) const { std::free(memory); }
};

// libplist takes texts as C strings: a NUL would cut one short, and bytes
// that are not UTF-8 would be written as something else.
const std::string& writable(const std::string& text) {
    // Both checks throw before libplist sees the text, and the same reference comes back so that
    // the call can stand inside an argument.
    if (text.find('\0') != std::string::npos) throw PropertyListError("a property list text here cannot hold U+0000");
    if (!isWellFormedUtf8(text)) throw PropertyListError("a property list text must be well-formed UTF-8");
    return text;
}

Node toNode(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : value.items()) {
                const std::string& name = writable(key);  // before the item exists, which would leak
                // The dictionary takes over the released item. If a later entry throws, `dict`
                // frees itself together with the items already set.
                plist_dict_set_item(dict.get(), name.c_str(), toNode(item).release());
            }
            return dict;
        }
        case nlohmann::json::value_t::array: {
            Node array(plist_new_array());
            for (const auto& item : value)
                plist_array_append_item(array.get(), toNode(item).release());
            return array;
        }
        case nlohmann::json::value_t::string:
            return Node(plist_new_string(writable(value.get_ref<const std::string&>()).c_str()));
        case nlohmann::json::value_t::boolean:
            return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
        case nlohmann::json::value_t::number_integer:
            // Negative integers travel as their 64-bit two's complement.
            return Node(plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>())));
        case nlohmann::json::value_t::number_unsigned: {
            auto number = value.get<std::uint64_t>();
            // Larger numbers would have the same 64 bits as negative ones: 2^64 - 1 could not be
            // told from -1.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw PropertyListError("a property list cannot hold the integer " + std::to_string(number));
            }
            return Node(plist_new_uint(number));
        }
        case nlohmann::json::value_t::number_float:
            // Dates that were read as seconds are written as reals too; no JSON type leads to a
            // date node.
            return Node(plist_new_real(value.get<double>()));
        case nlohmann::json::value_t::binary: {
            const auto& data = value.get_binary();
            return Node(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
        }
        // One null anywhere makes the whole conversion fail. Values from read() can contain nulls,
        // so not everything that was read can be written back.
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            break;
    }
    throw PropertyListError("a property list cannot hold null");
}

// Thrown inside the XML reading for a value it does not take.
struct Refused {};

// A text read with its length (libplist's own accessor asserts on a text
// holding U+0000 and ends the process).
std::string stringOf(plist_t node) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // Copied out, because the pointer belongs to the node. A null pointer gives an empty text.
    std::string value(text ? text : "", text ? length : 0);
    if (!isWellFormedUtf8(value)) throw Refused{};
    return value;
}

// The tree libplist parsed from XML that xmlNestsWithin let through: no key
// holds a NUL, so reading keys cannot assert, and the depth is bounded.
nlohmann::json fromNode(plist_t node, std::size_t depth, std::size_t maxDepth) {
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            // Only containers count towards the depth, as in the binary reader: with maxDepth 0, a
            // single text is still taken but an empty dictionary is not.
            if (depth >= maxDepth) throw Refused{};
            nlohmann::json object = nlohmann::json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            // The iterator is malloc memory that plist_free does not cover; holding it here also
            // frees it when a nested value throws.
            std::unique_ptr<void, CFree> iteration(iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                // Each step hands out its own copy of the key, which has to be freed even when the
                // text is refused. The item is only borrowed from the tree.
                std::unique_ptr<char, CFree> ownedKey(key);
                // A null item marks the end of the dictionary.
                if (!item) break;
                const std::string name = key ? key : "";
                if (!isWellFormedUtf8(name)) throw Refused{};
                object[name] = fromNode(item, depth + 1, maxDepth);
            }
            return object;
        }
        case PLIST_ARRAY: {
            if (depth >= maxDepth) throw Refused{};
            nlohmann::json array = nlohmann::json::array();
            for (std::uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i)
                array.push_back(fromNode(plist_array_get_item(node, i), depth + 1, maxDepth));
            return array;
        }
        case PLIST_STRING:
            return stringOf(node);
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return flag != 0;
        }
        case PLIST_UINT: {
            std::uint64_t number = 0;
            plist_get_uint_val(node, &number);
            // Undoes the two's complement form: a node holding 2^64 - 1 gives -1.
            return static_cast<std::int64_t>(number);
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return number;
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* data = plist_get_data_ptr(node, &length);
            auto* begin = reinterpret_cast<const std::uint8_t*>(data);
            // With no data pointer, both ends are the same null pointer and the result is an empty
            // binary value.
            return nlohmann::json::binary(std::vector<std::uint8_t>(begin, begin + (data ? length : 0)));
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // The node counts from 2001: 1 second and 500000 microseconds give 978307201.5, the
            // same scale that the binary reader returns.
            return appleEpoch + seconds + microseconds / 1e6;
        }
        default:
            // Node types without a JSON counterpart become null and do not refuse the whole
            // document.
            return nullptr;
    }
}

}  // namespace

Bytes binary(const nlohmann::json& value) {
    Node node = toNode(value);
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &data, &length);
    // The buffer pointer is the test for success here; it stays null when nothing was written.
    if (!data) throw PropertyListError("libplist could not write the binary form");
    struct BinFree {
        void operator()(char* memory) const { plist_to_bin_free(memory); }
    };
    // Owned before the copy below, whose allocation may throw. The buffer goes back through
    // libplist's own function, not std::free.
    std::unique_ptr<char, BinFree> owned(data);
    auto* begin = reinterpret_cast<const std::uint8_t*>(data);
    return Bytes(begin, begin + length);
}

std::optional<nlohmann::json> read(BytesView bytes, std::size_t maxDepth) {
    // libplist takes 32-bit lengths, and the casts below would cut a longer input short: 2^32 + 5
    // bytes would be parsed as 5.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    if (plist_is_binary(text, static_cast<std::uint32_t>(bytes.size()))) return readBinary(bytes, maxDepth);
    // Bounded before libplist parses: it frees what it built by recursion.
    if (!xmlNestsWithin(std::string_view(text, bytes.size()), maxDepth)) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_xml(text, static_cast<std::uint32_t>(bytes.size()), &parsed);
    if (!parsed) return std::nullopt;
    // The tree is owned before fromNode runs, so a refusal halfway through still frees it.
    Node node(parsed);
    try {
        return fromNode(node.get(), 0, maxDepth);
    } catch (const Refused&) {
        // This Refused is local to the XML reading; readBinary has a type of its own and catches
        // it itself.
        return std::nullopt;
    }
}

}  // namespace Platform::PropertyList
