/*
 * Drives the on-device model wrapper without a real model. ScriptedLanguageModel stands behind
 * OnDeviceModel as a shared provider: a test fills its guided or text callback, calls respond or
 * respondText, and reads back through asked() what reached it. Guided answers come back as
 * contract JSON, plain text comes back untouched, and generation failures are translated into
 * OnDeviceModelError codes. The remaining tests pin the exact strings and schema texts the wrapper
 * exchanges.
 */
#include "ZorurAzaOrganize/OnDeviceModel.h"
#include "ZorurAzaOrganize/ScriptedLanguageModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ZorurAzaOrganize;
using nlohmann::json;

// The text is compared byte for byte, so key order, missing spaces and the explicit null for an
// absent kind are all part of the contract. Labels and commitments keep their given order; just
// the keys are sorted.
TEST(ContractJSONTest, SortedCompactWithNullKind) {
    struct Case {
        std::optional<std::string> kind;
        std::vector<std::string> labels, commitments;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, {}, {}, R"({"commitments":[],"kind":null,"labels":[]})"},
        {"thought", {"home"}, {}, R"({"commitments":[],"kind":"thought","labels":["home"]})"},
        {"reference",
         {"a \"b\"", "c"},
         {"call Ana"},
         R"({"commitments":["call Ana"],"kind":"reference","labels":["a \"b\"","c"]})"},
        // Invalid UTF-8 is replaced, not a failure.
        {std::nullopt,
         {std::string("caf\xC3", 4)},
         {},
         "{\"commitments\":[],\"kind\":null,\"labels\":[\"caf\xEF\xBF\xBD\"]}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contractJSON(c.kind, c.labels, c.commitments), c.expected);
}

// Matching is case-sensitive: "Available" with a capital gives nullopt instead of a near match.
TEST(OnDeviceAvailabilityTest, ReadsOnlyExactRawTexts) {
    EXPECT_EQ(onDeviceAvailability("modelNotReady"), OnDeviceAvailability::modelNotReady);
    EXPECT_EQ(onDeviceAvailability("Available"), std::nullopt);
    EXPECT_EQ(rawText(OnDeviceAvailability::appleIntelligenceNotEnabled), "appleIntelligenceNotEnabled");
}

// A model built without a provider reports unsupported, and both ways of asking throw an error
// that carries the availability's raw text as its reason.
TEST(OnDeviceModelTest, ThisSystemHasNoModel) {
    OnDeviceModel model;
    EXPECT_EQ(model.availability(), OnDeviceAvailability::unsupported);
    for (bool guided : {true, false}) {
        try {
            guided ? model.respond("i", "p") : model.respondText("i", "p");
            FAIL() << "a model answered";
        } catch (const OnDeviceModelError& error) {
            EXPECT_EQ(error, OnDeviceModelError::unavailable("unsupported"));
            EXPECT_STREQ(error.code(), "unavailable");
            EXPECT_STREQ(error.what(), "unavailable(\"unsupported\")");
        }
    }
}

TEST(OnDeviceModelTest, UnavailableModelCarriesItsReason) {
    auto provider = std::make_shared<ScriptedLanguageModel>();
    provider->availableAs = OnDeviceAvailability::appleIntelligenceNotEnabled;
    OnDeviceModel model(provider);
    // The inner catch checks the error's value and rethrows, so EXPECT_THROW can still check its
    // type. Without the rethrow the statement would end normally and the test would fail.
    EXPECT_THROW(
        try { model.respond("i", "p"); } catch (const OnDeviceModelError& error) {
            EXPECT_EQ(error, OnDeviceModelError::unavailable("appleIntelligenceNotEnabled"));
            throw;
        },
        OnDeviceModelError);
    EXPECT_TRUE(provider->asked().empty());  // no session was made
}

TEST(OnDeviceModelTest, GuidedAnswerBecomesContractJSONAndTextPassesThrough) {
    auto provider = std::make_shared<ScriptedLanguageModel>();
    // The answer leaves out kind and lists labels first. The expected JSON below therefore shows
    // both the null filled in and the keys put in order.
    provider->guided = [](const std::string&, const std::string&) {
        return json{{"labels", {"work", "plans"}}, {"commitments", {"send the draft"}}};
    };
    provider->text = [](const std::string& instructions, const std::string& prompt) {
        return instructions + ":" + prompt;
    };
    OnDeviceModel model(provider);
    EXPECT_EQ(model.respond("sort it", "note text"),
              R"({"commitments":["send the draft"],"kind":null,"labels":["work","plans"]})");
    EXPECT_EQ(model.respondText("tidy", "words"), "tidy:words");
    // One record for each call, in call order: respond asks guided, respondText does not.
    auto asked = provider->asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].instructions, "sort it");
    EXPECT_TRUE(asked[0].guided);
    EXPECT_FALSE(asked[1].guided);
}

// A guardrail stop and an unsupported language both become refused and lose their message, while
// Kind::other keeps its message as the reason inside unavailable.
TEST(OnDeviceModelTest, GenerationFailuresMapOntoTheCoreCodes) {
    struct Case {
        std::function<json()> fails;
        OnDeviceModelError expected;
    };
    using Kind = GenerationError::Kind;
    const Case cases[] = {
        {[]() -> json { throw GenerationError(Kind::exceededContextWindowSize, "too long"); },
         OnDeviceModelError::context()},
        {[]() -> json { throw GenerationError(Kind::guardrailViolation, "unsafe"); }, OnDeviceModelError::refused()},
        {[]() -> json { throw GenerationError(Kind::unsupportedLanguageOrLocale, "xx"); },
         OnDeviceModelError::refused()},
        {[]() -> json { throw GenerationError(Kind::other, "rate limited"); },
         OnDeviceModelError::unavailable("rate limited")},
        // A generated answer without its lists is a failed generation.
        {[]() -> json {
             // Both lists are missing here, but the error names labels alone.
             return json{{"kind", "thought"}};
         },
         OnDeviceModelError::unavailable("the generated answer lacks labels")},
    };
    for (const auto& c : cases) {
        auto provider = std::make_shared<ScriptedLanguageModel>();
        provider->guided = [&](const std::string&, const std::string&) { return c.fails(); };
        try {
            OnDeviceModel(provider).respond("i", "p");
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test at once.
            ADD_FAILURE() << "no failure for " << c.expected.what();
        } catch (const OnDeviceModelError& error) {
            EXPECT_EQ(error, c.expected) << error.what();
        }
    }
    EXPECT_STREQ(OnDeviceModelError::context().what(), "context");
    EXPECT_STREQ(OnDeviceModelError::refused().code(), "refused");

    // Other failures (a cancellation, say) pass unchanged.
    auto provider = std::make_shared<ScriptedLanguageModel>();
    // The return type is spelled out because a body that just throws would deduce void, which does
    // not convert to the string the callback must return.
    provider->text = [](const std::string&, const std::string&) -> std::string {
        throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(OnDeviceModel(provider).respondText("i", "p"), std::runtime_error);
}

// The descriptions are compared in full, so a change of wording in the schema has to be made here
// too.
TEST(OrganizeAnswerTest, SchemaAndGeneratedContent) {
    const auto& schema = OrganizeAnswer::schema();
    ASSERT_EQ(schema.size(), 3u);
    EXPECT_EQ(schema[0].name, "kind");
    EXPECT_EQ(schema[0].description,
              "\"thought\" or \"reference\" when the instructions ask for a kind, otherwise null");
    EXPECT_EQ(schema[1].description, "Short topic names for the note, at most three");
    EXPECT_EQ(schema[2].description, "Each promise or task stated without a date or time, copied exactly as written");

    OrganizeAnswer answer{"thought", {"home"}, {}};
    // Converting to generated content and back must lose nothing, the empty commitments list
    // included. An absent kind is left out of the generated object, not written as null.
    EXPECT_EQ(OrganizeAnswer::fromGenerated(answer.toGenerated()), answer);
    EXPECT_FALSE(OrganizeAnswer{}.toGenerated().contains("kind"));
    // Labels must be strings; the number 1 in the list is rejected.
    EXPECT_THROW(OrganizeAnswer::fromGenerated(json{{"labels", {1}}, {"commitments", json::array()}}),
                 std::invalid_argument);
}
