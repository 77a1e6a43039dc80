/*
 * Splits the query of a callback address into decoded items and makes text fit for logging.
 * Parsing is all or nothing: one bad byte or escape gives nullopt, while an address without a
 * query gives an empty list. The two public functions complement each other, because decoding can
 * bring back control characters that the raw address may not hold, and withoutControls blanks them
 * before such text is logged.
 */
#include "tavo_helper/Views/SignIn/CallbackQuery.h"

#include "Platform/Text/LossyUtf8.h"

namespace tavo_helper {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", but in "%4" i +
        // 2 equals the size, so the escape is broken.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<std::vector<QueryItem>> callbackQueryItems(std::string_view address) {
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    address = address.substr(0, address.find('#'));
    const auto question = address.find('?');
    std::vector<QueryItem> items;
    if (question == std::string_view::npos) return items;
    std::string_view query = address.substr(question + 1);
    if (query.empty()) return items;
    for (;;) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        const auto equals = part.find('=');
        // The part is split before it is decoded, so an escaped "&" or "=" stays inside its name
        // or value. Only the first "=" splits: "a=b=c" gives the value "b=c".
        auto name = percentDecoded(part.substr(0, equals));
        if (!name) return std::nullopt;
        QueryItem item{std::move(*name), std::nullopt};
        if (equals != std::string_view::npos) {
            item.value = percentDecoded(part.substr(equals + 1));
            if (!item.value) return std::nullopt;
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return items;
}

std::string withoutControls(std::string_view text) {
    // Repair comes first, so the byte tests below meet whole UTF-8 sequences.
    const std::string repaired = Platform::lossyUtf8(text);
    std::string out;
    out.reserve(repaired.size());
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const auto c = static_cast<unsigned char>(repaired[i]);
        if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c == 0xc2 && i + 1 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(repaired[i + 1]) <= 0x9f) {
            out += ' ';  // U+0080...U+009F
            ++i;
        } else if (c == 0xe2 && i + 2 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(repaired[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(repaired[i + 2]) == 0xa9)) {
            out += ' ';  // U+2028, U+2029
            i += 2;
        } else {
            out += repaired[i];
        }
    }
    return out;
}

}  // namespace tavo_helper
