#include "Platform/PropertyList/PropertyList.h"

#include "tests/Support/RunTool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;
namespace PropertyList = Platform::PropertyList;

namespace {

// Python's plistlib, an independent reader and writer of both forms.
std::string python(const std::string& program, std::string_view input) {
    return TestSupport::runToolOrThrow({"python3", "-c", program}, input);
}

const json sample = {{"kind", "transcript"}, {"capture", "c-1"},        {"text", "grüße, 東京 / \"quoted\""},
                     {"count", -3},          {"big", 4294967296},       {"ratio", 0.5},
                     {"flag", true},         {"list", {"a", 1, false}}, {"nested", {{"x", "y"}}}};

TEST(PropertyListTest, ItsBinaryFormReadsBackAndInPlistlib) {
    auto bytes = PropertyList::binary(sample);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(Platform::toString(Platform::BytesView(bytes).first(8)), "bplist00");
    EXPECT_EQ(PropertyList::read(bytes), sample);

    auto seen = python(
        "import sys, json, plistlib; print(json.dumps(plistlib.loads(sys.stdin.buffer.read(), "
        "fmt=plistlib.FMT_BINARY), sort_keys=True))",
        Platform::toString(bytes));
    EXPECT_EQ(json::parse(seen), sample);
}

TEST(PropertyListTest, ReadsWhatPlistlibWritesInBothForms) {
    for (const char* format : {"FMT_BINARY", "FMT_XML"}) {
        auto written = python(std::string("import sys, json, plistlib; sys.stdout.buffer.write(plistlib.dumps("
                                          "json.loads(sys.stdin.read()), fmt=plistlib.") +
                                  format + "))",
                              sample.dump());
        EXPECT_EQ(PropertyList::read(Platform::asBytes(written)), sample) << format;
    }
}

TEST(PropertyListTest, ReadsDatesSurrogatePairsAndWideIntegersOfBothForms) {
    // 2025-03-04T05:06:07Z, a text beyond the basic plane, an unsigned
    // integer past the signed range (written in 16 bytes), a 4-byte real.
    const std::string program =
        "import sys, datetime, plistlib, struct\n"
        "value = {'when': datetime.datetime(2025, 3, 4, 5, 6, 7), 'face': 'a\\U0001F600b', 'wide': 2**64 - 1}\n"
        "sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.";
    const json expected = {{"when", 1741064767.0},
                           {"face",
                            "a\xF0\x9F\x98\x80"
                            "b"},
                           {"wide", 18446744073709551615u}};
    for (const char* format : {"FMT_BINARY", "FMT_XML"}) {
        const auto read = PropertyList::read(Platform::asBytes(python(program + format + "))", "")));
        ASSERT_TRUE(read) << format;
        EXPECT_EQ(read->at("when"), expected.at("when")) << format;
        EXPECT_EQ(read->at("face"), expected.at("face")) << format;
        if (std::string(format) == "FMT_BINARY") {
            EXPECT_EQ(read->at("wide"), expected.at("wide"));
        }
    }
}

TEST(PropertyListTest, DataTravelsAsBinaryAndNullCannot) {
    json withData = {{"bytes", json::binary({0, 1, 2, 255})}};
    EXPECT_EQ(PropertyList::read(PropertyList::binary(withData)), withData);
    EXPECT_THROW(PropertyList::binary(json{{"nothing", nullptr}}), Platform::PropertyListError);
}

TEST(PropertyListTest, BytesOfNeitherFormReadAsNone) {
    for (std::string bytes : {"", "not a plist", "bplist00\x01\x02", "<?xml version=\"1.0\"?><plist><dict>"}) {
        EXPECT_EQ(PropertyList::read(Platform::asBytes(bytes)), std::nullopt) << bytes;
    }
}

// A binary property list of raw objects (markers and contents, references
// `refSize` bytes wide), with 4-byte offsets; the first object is the top.
std::string bplist(const std::vector<std::string>& objects, int refSize) {
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += object;
    }
    const std::uint64_t table = out.size();
    for (const std::uint32_t offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((offset >> shift) & 0xFF);
    const auto be = [](std::uint64_t value) {
        std::string bytes;
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += static_cast<char>((value >> shift) & 0xFF);
        return bytes;
    };
    out += std::string(6, '\0') + char(4) + char(refSize) + be(objects.size()) + be(0) + be(table);
    return out;
}

std::string ref(std::uint64_t index, int width) {
    std::string bytes;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        bytes += static_cast<char>((index >> shift) & 0xFF);
    return bytes;
}

// `depth` arrays, each holding the next.
std::string nestedArrays(int depth) {
    std::vector<std::string> objects;
    for (int i = 0; i + 1 < depth; ++i)
        objects.push_back("\xA1" + ref(i + 1, 4));
    objects.push_back("\xA0");
    return bplist(objects, 4);
}

std::string nestedXml(int depth) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

std::optional<json> read(const std::string& bytes, std::size_t maxDepth = PropertyList::defaultMaxDepth) {
    return PropertyList::read(Platform::asBytes(bytes), maxDepth);
}

TEST(PropertyListTest, NULsInTextsAndKeysNeverReachLibplistsAssertions) {
    // libplist's own accessors abort the process on a text or key with U+0000.
    const std::string nulText = std::string(
        "\x53"
        "a\0b",
        4);  // ASCII "a\0b"
    const std::string nulKey = std::string(
        "\x54"
        "ki\0d",
        5);                                                     // ASCII "ki\0d"
    const std::string wideNul = std::string("\x62\0x\0\0", 5);  // UTF-16 "x\0"
    const std::string kind = "\x54kind";
    EXPECT_EQ(read(bplist({"\xD1" + ref(1, 1) + ref(2, 1), kind, nulText}, 1)),
              (json{{"kind", std::string("a\0b", 3)}}));
    EXPECT_EQ(read(bplist({"\xD1" + ref(1, 1) + ref(2, 1), nulKey, kind}, 1)),
              (json{{std::string("ki\0d", 4), "kind"}}));
    EXPECT_EQ(read(bplist({"\xA1" + ref(1, 1), wideNul}, 1)), (json::array({std::string("x\0", 2)})));
    // XML has no NUL; one there is refused before libplist sees it.
    EXPECT_EQ(read(std::string("<plist><dict><key>ki\0d</key><string>x</string></dict></plist>", 61)), std::nullopt);
    EXPECT_EQ(read(std::string("<plist><dict><key>k</key><string>a\0b</string></dict></plist>", 59)), std::nullopt);
}

TEST(PropertyListTest, DeepNestingIsRefusedBeforeAnythingRecurses) {
    // Each of these overflowed the stack: 20,000 XML arrays in the reading of
    // the tree (and libplist's freeing of it), 100,000 in libplist's binary
    // parser, and an array holding itself for ever.
    EXPECT_EQ(read(nestedXml(20'000)), std::nullopt);
    EXPECT_EQ(read(nestedXml(200'000).substr(0, 1'500'000)), std::nullopt);  // unclosed, failing to parse
    // Deep enough that libplist's own parse of it runs out of stack: only a
    // look at the nesting before libplist sees the text keeps it from there
    // (the bound of the reading comes after the parse).
    EXPECT_EQ(read(nestedXml(1'000'000)), std::nullopt);
    EXPECT_EQ(read(nestedArrays(100'000)), std::nullopt);
    EXPECT_EQ(read(bplist({"\xA1" + ref(0, 1)}, 1)), std::nullopt);
    // Up to the bound they read.
    for (const std::size_t depth : {std::size_t{1}, PropertyList::defaultMaxDepth}) {
        json expected = json::array();
        for (std::size_t i = 1; i < depth; ++i)
            expected = json::array({expected});
        EXPECT_EQ(read(nestedXml(static_cast<int>(depth))), expected) << depth;
        EXPECT_EQ(read(nestedArrays(static_cast<int>(depth))), expected) << depth;
        EXPECT_EQ(read(nestedXml(static_cast<int>(depth)), depth - 1), std::nullopt) << depth;
        EXPECT_EQ(read(nestedArrays(static_cast<int>(depth)), depth - 1), std::nullopt) << depth;
    }
}

TEST(PropertyListTest, SharedObjectsDoNotMultiplyWithoutBound) {
    // 64 arrays, each naming the next one twice: 2^64 copies if expanded.
    std::vector<std::string> objects;
    for (int i = 0; i < 63; ++i)
        objects.push_back("\xA2" + ref(i + 1, 1) + ref(i + 1, 1));
    objects.push_back("\xA0");
    EXPECT_EQ(read(bplist(objects, 1)), std::nullopt);
}

TEST(PropertyListTest, TextsThatAreNotWellFormedAreRefusedNotChanged) {
    EXPECT_EQ(read(bplist({"\x52"
                           "a\xFF"},
                          1)),
              std::nullopt);                                                      // ASCII text with a high byte
    EXPECT_EQ(read(bplist({std::string("\x61\xD8\x00", 3)}, 1)), std::nullopt);   // a lone surrogate
    EXPECT_EQ(read("<plist><string>a&#xD800;b</string></plist>"), std::nullopt);  // one written as a reference
    for (const json& value : {json{{"text", std::string("hello\0world", 11)}}, json{{"text", "a\xFF"}},
                              json{{std::string("k\0", 2), "v"}}, json{{"\xC3", "v"}}})
        EXPECT_THROW(PropertyList::binary(value), Platform::PropertyListError) << value.dump(-1, ' ', true);
}

TEST(PropertyListTest, XmlWithMarkupItCannotFollowIsRefused) {
    const std::string ok =
        "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//x//EN\" \"y.dtd\">"
        "<!-- a note --><plist version=\"1.0\"><array><string>a &lt; b</string><true/>"
        "<integer>-3</integer></array></plist>";
    EXPECT_EQ(read(ok), (json::array({"a < b", true, -3})));
    for (const std::string bad : {
             "<plist><array><string><![CDATA[</array></array>]]></string></array></plist>",
             "<plist><array><!-- </array> --></array></array></plist>",
             "<plist><array>text</array></plist>",
             "<plist><array></dict></plist>",
             "<plist><array a=\"></array>\"></array></plist>",
             "<plist><thing>x</thing></plist>",
             "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>",
         })
        EXPECT_EQ(read(bad), std::nullopt) << bad;
}

}  // namespace
