#include "Platform/PropertyList/PropertyList.h"

#include "tests/Support/RunTool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
