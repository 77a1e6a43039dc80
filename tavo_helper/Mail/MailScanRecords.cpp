/*
 * Turns both stores into one list of JSON records for a scan, Messages rows first, converting one
 * record at a time to hold down memory.
 */
#include "tavo_helper/Mail/MailScanRecords.h"

#include <nlohmann/json.hpp>

namespace tavo_helper {
namespace {

// Takes the list by value because it empties each element as it goes.
void appendDictionaries(std::vector<ZorurAzaMail::MailStoreRecord> records, std::vector<nlohmann::json>& into) {
    for (auto& record : records) {
        into.push_back(record.dictionary());
        record = {};  // its bytes go now, not with the whole list
    }
}

}  // namespace

std::vector<nlohmann::json> mailScanRecords(const ZorurAzaMail::MailStores& stores, Platform::SystemTime since) {
    std::vector<nlohmann::json> records;
    // Room for 500 + 500 = 1000 entries, so the vector need not move its elements while it fills
    // within those limits.
    records.reserve(static_cast<std::size_t>(MailScanLimits::messages + MailScanLimits::mail));
    appendDictionaries(stores.messages(since, MailScanLimits::messages), records);
    appendDictionaries(stores.mail(since, MailScanLimits::mail, MailScanLimits::mailBytes), records);
    return records;
}

}  // namespace tavo_helper
