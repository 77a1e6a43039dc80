/*
 * Compares reading an answer as a stream with parsing it whole. readStreamed sends a string
 * through AnswerStream into AnswerListReader, which acts as the handler of nlohmann's SAX parser,
 * and gathers the outcome in a Read. The tests hold that against Json::parse or, for text that is
 * no JSON, against the text's own beginning.
 */
#include "ZorurAzaImport/AnswerListReader.h"
#include "ZorurAzaImport/AnswerStream.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using Json = nlohmann::json;
using ZorurAzaImport::AnswerListReader;
using ZorurAzaImport::AnswerStream;

namespace {

struct Read {
    bool parsed = false;
    bool listOfObjects = false;
    std::vector<Json> elements;
    std::string head;
};

Read readStreamed(const std::string& text) {
    Read read;
    AnswerListReader reader([&](Json& element) { read.elements.push_back(element); });
    std::istringstream source(text);
    AnswerStream stream(source);
    // The parser drives the reader's callbacks as it goes, so the verdict on the shape and the
    // kept head are asked for only after it returns.
    read.parsed = Json::sax_parse(stream.begin(), stream.end(), &reader);
    read.listOfObjects = reader.listOfObjects();
    read.head = stream.head();
    return read;
}

// The streamed read takes the very elements a whole parse holds, and judges
// the answer's shape as a whole parse does.
TEST(AnswerListReaderTest, TakesWhatAWholeParseHolds) {
    // Over 170,000 characters, mostly one run of blanks and one string value, to try an element
    // that begins late and is long.
    const std::string large = "[" + std::string(100000, ' ') + R"({"body": ")" + std::string(70000, 'x') + R"("}])";
    for (const std::string& text : std::vector<std::string>{
             R"([])",
             R"([{"id": "a", "attachments": [{"id": "1", "name": "n"}, [1, {"deep": [null, 2.5, -3]}]]}, {}])",
             R"([{"id": "first", "id": "last", "x": {"y": {"z": [true, false]}}}])",
             R"([{"id": "a"}, 5])",
             R"([{"id": "a"}, ["not", {"an": "object"}]])",
             R"({"id": "a", "list": [{"b": 1}]})",
             R"(42)",
             large,
         }) {
        const Json whole = Json::parse(text);
        const Read read = readStreamed(text);
        EXPECT_TRUE(read.parsed) << text.substr(0, 80);
        const bool listOfObjects =
            whole.is_array() && std::all_of(whole.begin(), whole.end(), [](const Json& e) { return e.is_object(); });
        EXPECT_EQ(read.listOfObjects, listOfObjects) << text.substr(0, 80);
        // Elements are compared only for a list of objects; for other shapes just the verdict
        // counts. An empty list passes as one, since all_of is true of no elements.
        if (listOfObjects) {
            EXPECT_EQ(Json(read.elements), whole) << text.substr(0, 80);
        }
    }
}

TEST(AnswerListReaderTest, AnAnswerThatIsNoJsonFailsAndKeepsItsBeginning) {
    const std::string broken = R"([{"id": "a"}, {"id": )" + std::string(300, 'y');
    // Three ways to fail: nothing at all, a complete list with more text after it, and a string
    // that never ends.
    for (const std::string& text : {std::string(), std::string("[{\"id\": \"a\"}] trailing"), broken}) {
        const Read read = readStreamed(text);
        EXPECT_FALSE(read.parsed) << text.substr(0, 80);
        // substr stops at the end of the text, so a text shorter than the limit must come back
        // whole.
        EXPECT_EQ(read.head, text.substr(0, AnswerStream::kept));
    }
}

}  // namespace
