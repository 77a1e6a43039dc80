#pragma once

#include "Platform/Text/Iso8601.h"
#include "ZorurAzaMail/MailStores.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavo_helper {

// The fixed limits of one scan: the last 30 days, at most 500 Messages rows
// and 500 mail files of at most 256 KiB each.
struct MailScanLimits {
    static constexpr std::chrono::seconds period{2'592'000};
    static constexpr std::int64_t messages = 500;
    static constexpr std::int64_t mail = 500;
    static constexpr std::int64_t mailBytes = 262'144;
};

// The records of one scan as the core receives them under "records": the
// Messages rows, then the mail files, each as its record dictionary.
// Blocking; run it off the main thread. Each record's bytes are let go as
// soon as its dictionary holds them, so the scan never keeps both forms of
// all its mail at once.
std::vector<nlohmann::json> mailScanRecords(const ZorurAzaMail::MailStores& stores, Platform::SystemTime since);

}  // namespace tavo_helper
