/*
 * Checks the values a capture is described with: its language, privacy, state and surface, and the
 * rule for when it waits for permission. Language text is read leniently, so that case, region and
 * surrounding blanks do not matter, while the closed sets accept their exact raw values alone. A
 * language is settled in steps: a readable stored choice wins, then the device's locale, and last
 * automatic detection. The tests are tables of input and expected value and need no store or
 * files.
 */
#include "ZorurAza/Capture/CaptureLanguage.h"
#include "ZorurAza/Capture/CaptureNote.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/Privacy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

using namespace ZorurAza;

TEST(CaptureLanguageTest, StoredTextIsTrimmedLowerCasedAndNormalised) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<CaptureLanguage> expected;
    };
    // Reading trims blanks and tabs, lowers the case and keeps the first piece between hyphens or
    // underscores: "zh_hans_cn" gives "zh", and "-de" gives "de" because the empty piece before
    // the hyphen is passed over. "--" has no piece left at all. Both "nn" and "nb" are read as
    // "no". "en1" is not shortened to "en", so it is as unknown as "xx".
    const Case cases[] = {
        {" \tAUTO  ", CaptureLanguage::automatic()},
        {"Auto\n", std::nullopt},  // line breaks are not trimmed
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"nn-NO", CaptureLanguage::fromCode("no")},
        {"nb", CaptureLanguage::fromCode("no")},
        {"pt_BR", CaptureLanguage::fromCode("pt")},
        {"zh_hans_cn", CaptureLanguage::fromCode("zh")},
        {"-de", CaptureLanguage::fromCode("de")},
        {"EN", CaptureLanguage::fromCode("en")},
        {"en-GB", CaptureLanguage::fromCode("en")},
        {"xx", std::nullopt},
        {"en1", std::nullopt},
        {"--", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        // The view is built by hand because the table owns strings while fromStored takes an
        // optional view. It points into `c.stored`, which outlives the call.
        const auto read =
            CaptureLanguage::fromStored(c.stored ? std::optional<std::string_view>(*c.stored) : std::nullopt);
        EXPECT_EQ(read, c.expected);
    }
}

TEST(CaptureLanguageTest, EveryLanguageSurvivesBeingStored) {
    ASSERT_EQ(CaptureLanguage::supported().size(), 32u);
    EXPECT_EQ(CaptureLanguage::supported().front(), "ar");
    EXPECT_EQ(CaptureLanguage::supported().back(), "zh");
    // The set shows that equality and hashing keep the languages apart: 32 codes and the automatic
    // value must make 33 entries, so two that compared equal would leave it short.
    std::unordered_set<CaptureLanguage> seen;
    for (const auto& code : CaptureLanguage::supported()) {
        const auto language = CaptureLanguage::fromCode(code);
        EXPECT_EQ(CaptureLanguage::fromStored(language.stored()), language) << code;
        EXPECT_EQ(language.description(), code);
        seen.insert(language);
    }
    EXPECT_EQ(CaptureLanguage::automatic().stored(), "auto");
    EXPECT_EQ(CaptureLanguage::fromStored("auto"), CaptureLanguage::automatic());
    seen.insert(CaptureLanguage::automatic());
    EXPECT_EQ(seen.size(), 33u);
    EXPECT_NE(CaptureLanguage::automatic(), CaptureLanguage::fromCode("en"));
}

TEST(CaptureLanguageTest, DeviceLanguageFallsBackToAutomatic) {
    struct Case {
        const char* locale;
        CaptureLanguage expected;
    };
    // A locale may carry a region and an encoding after the language, and both are dropped:
    // "nb_NO.UTF-8" comes down to "nb", which is then read as "no". A locale that names no
    // supported language gives automatic, not an error.
    const Case cases[] = {
        {"fr_CA", CaptureLanguage::fromCode("fr")},
        {"fr_CA.UTF-8", CaptureLanguage::fromCode("fr")},
        {"nb_NO.UTF-8", CaptureLanguage::fromCode("no")},
        {"zh-Hans-CN", CaptureLanguage::fromCode("zh")},
        {"is_IS", CaptureLanguage::automatic()},  // not in the list
        {"C", CaptureLanguage::automatic()},
        {"POSIX", CaptureLanguage::automatic()},
        {"", CaptureLanguage::automatic()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureLanguage::device({c.locale}), c.expected) << c.locale;

    // "auto" is a stored choice like any other and holds on a German device too. The device's
    // language steps in when the stored text is missing or cannot be read, as with "xx".
    const SystemLocale german{"de_DE.UTF-8"};
    EXPECT_EQ(CaptureLanguage::resolve("auto", german), CaptureLanguage::automatic());
    EXPECT_EQ(CaptureLanguage::resolve("xx", german), CaptureLanguage::fromCode("de"));
    EXPECT_EQ(CaptureLanguage::resolve(std::nullopt, german), CaptureLanguage::fromCode("de"));
    EXPECT_EQ(CaptureLanguage::resolve("es", german), CaptureLanguage::fromCode("es"));

    // LC_MESSAGES goes before LANG. An LC_ALL that is set but empty counts as not set, so LANG is
    // used. With no variable at all the result is "C", which the table above reads as automatic.
    EXPECT_EQ(SystemLocale::fromEnvironment({{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}).identifier,
              "fr_FR.UTF-8");
    EXPECT_EQ(SystemLocale::fromEnvironment({{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}).identifier, "de_DE.UTF-8");
    EXPECT_EQ(SystemLocale::fromEnvironment({}).identifier, "C");
}

TEST(CaptureLanguageTest, SystemLocaleAndEnglishName) {
    // The code "no" is handed on as "nb", while "de" stays as it is. Automatic names no language,
    // so it has no locale to give.
    EXPECT_EQ(CaptureLanguage::fromCode("no").appleLocale(), SystemLocale{"nb"});
    EXPECT_EQ(CaptureLanguage::fromCode("de").appleLocale(), SystemLocale{"de"});
    EXPECT_EQ(CaptureLanguage::automatic().appleLocale(), std::nullopt);
    EXPECT_EQ(CaptureLanguage::automatic().englishName(), "the language spoken");
    EXPECT_EQ(CaptureLanguage::fromCode("de").englishName(), "German");
    EXPECT_EQ(CaptureLanguage::fromCode("no").englishName(), "Norwegian Bokmål");
    EXPECT_EQ(CaptureLanguage::fromCode("qq").englishName(), "qq");  // no name known: the code
}

TEST(CaptureValuesTest, ClosedSetsReadOnlyTheirExactRawValues) {
    EXPECT_EQ(Privacy::fromRawValue("private"), Privacy::private_);
    EXPECT_EQ(Privacy::fromRawValue("standard"), Privacy::standard);
    EXPECT_EQ(Privacy::fromRawValue("Private"), std::nullopt);
    // The enumerator has to be wrapped in its class before rawValue can be called on it.
    // `private_` carries the underscore because `private` is a C++ keyword.
    EXPECT_EQ(Privacy(Privacy::private_).rawValue(), "private");

    for (auto state : {CaptureState::recording, CaptureState::recorded, CaptureState::transcribed}) {
        EXPECT_EQ(CaptureState::fromRawValue(CaptureState(state).rawValue()), state);
    }
    EXPECT_EQ(CaptureState::fromRawValue("Recorded"), std::nullopt);

    for (auto surface : {CaptureSurface::app, CaptureSurface::shortcut, CaptureSurface::control, CaptureSurface::widget,
                         CaptureSurface::share}) {
        // The JSON form must be the raw value itself, so the same text is read back in two ways,
        // by the JSON conversion and by fromRawValue.
        const nlohmann::json json = CaptureSurface(surface);
        EXPECT_EQ(json.get<CaptureSurface>(), surface);
        EXPECT_EQ(CaptureSurface::fromRawValue(json.get<std::string>()), surface);
    }
    EXPECT_EQ(nlohmann::json(CaptureSurface(CaptureSurface::widget)), "apple_widget");
    // The raw value can differ from the enumerator's name: `widget` is "apple_widget", and "app"
    // is not a raw value although there is an `app` enumerator. fromRawValue answers unknown text
    // with nullopt, whereas the JSON conversion throws, for an unknown string and for a number
    // alike.
    EXPECT_EQ(CaptureSurface::fromRawValue("app"), std::nullopt);
    EXPECT_THROW(nlohmann::json("apple_watch").get<CaptureSurface>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<CaptureSurface>(), nlohmann::json::exception);
}

TEST(CaptureValuesTest, WaitingForAIPermissionNeedsTheCloudRefusalBeforeTranscription) {
    // One condition changes at a time. A recorded capture without an error does not wait; with
    // ai_permission_required in its last error it does. The same error on a transcribed capture no
    // longer counts, and neither does a cloud refusal for another reason, such as quota.
    CaptureRecord record;
    record.state = CaptureState::recorded;
    EXPECT_FALSE(record.waitsForAIPermission());
    record.lastError = "speech: no speech; cloud: unavailable (ai_permission_required)";
    EXPECT_TRUE(record.waitsForAIPermission());
    record.state = CaptureState::transcribed;
    EXPECT_FALSE(record.waitsForAIPermission());
    record.state = CaptureState::recorded;
    record.lastError = "cloud: unavailable (quota)";
    EXPECT_FALSE(record.waitsForAIPermission());

    // The fields are filled by position, so a change of their order in CaptureNote has to be
    // followed here. The two notes are built separately, so equality must go by value.
    const CaptureNote note{"n", std::nullopt, Privacy::private_, true, false, std::nullopt, std::nullopt};
    EXPECT_EQ(note, (CaptureNote{"n", std::nullopt, Privacy::private_, true, false, std::nullopt, std::nullopt}));
}
