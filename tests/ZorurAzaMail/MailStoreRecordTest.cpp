/*
 * Checks the JSON form in which a mail file or a message leaves the program, and the names of the
 * two kinds. Records are built by hand around one fixed time, so whole dictionaries can be
 * compared, and a key too many fails as surely as one missing.
 */
#include "ZorurAzaMail/MailStoreRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

using ZorurAzaMail::MailStoreRecord;

namespace {

using namespace std::chrono;

// 2025-03-04T05:06:07.089Z
const Platform::SystemTime received = sys_days(2025y / 3 / 4) + 5h + 6min + 7s + 89ms;

TEST(MailStoreRecordTest, MailDictionaryCarriesTheFileAsStandardBase64AndNoMessageFields) {
    // Bytes that need "+", "/" and padding in the standard alphabet.
    const MailStoreRecord record{MailStoreRecord::Kind::mail, Platform::Bytes{0xfb, 0xff, 0xbf, 0x00}, std::nullopt,
                                 std::nullopt, received};
    // The bits of fb ff bf fall into the six-bit groups 62, 63, 62, 63, which are "+/+/"; the
    // single 00 left over becomes "AA==".
    EXPECT_EQ(record.dictionary(),
              nlohmann::json({{"kind", "mail"}, {"receivedAt", "2025-03-04T05:06:07.089Z"}, {"emlx", "+/+/AA=="}}));
}

TEST(MailStoreRecordTest, MessageDictionaryHoldsOnlyWhatIsPresent) {
    struct Case {
        std::optional<std::string> text;
        std::optional<Platform::Bytes> body;
        nlohmann::json expected;
    };
    const nlohmann::json base = {{"kind", "message"}, {"receivedAt", "2025-03-04T05:06:07.089Z"}};
    // Works on a copy, so `base` stays the same for each case.
    auto with = [&](nlohmann::json extra) {
        nlohmann::json object = base;
        object.update(extra);
        return object;
    };
    // An empty text is still present and keeps its key; only nullopt leaves the key out.
    const Case cases[] = {
        {std::nullopt, std::nullopt, base},
        {"", Platform::Bytes{'b', 'p', 'l'}, with({{"text", ""}, {"attributedBody", "YnBs"}})},
        {"lunch at 1?", std::nullopt, with({{"text", "lunch at 1?"}})},
    };
    for (const Case& c : cases) {
        const MailStoreRecord record{MailStoreRecord::Kind::message, std::nullopt, c.text, c.body, received};
        EXPECT_EQ(record.dictionary(), c.expected) << c.expected.dump();
    }
}

TEST(MailStoreRecordTest, KindsReadBackFromTheirNamesOnly) {
    for (const auto kind : {MailStoreRecord::Kind::mail, MailStoreRecord::Kind::message})
        EXPECT_EQ(ZorurAzaMail::mailStoreRecordKind(ZorurAzaMail::rawValue(kind)), kind);
    // Differs from the real name in its capital alone, so matching must respect case.
    EXPECT_EQ(ZorurAzaMail::mailStoreRecordKind("Mail"), std::nullopt);
    EXPECT_EQ(ZorurAzaMail::mailStoreRecordKind(""), std::nullopt);
}

}  // namespace
