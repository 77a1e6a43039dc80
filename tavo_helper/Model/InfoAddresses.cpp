/*
 * Picks the notes server and the app's address out of a JSON object, giving nothing for a value
 * that is missing, not text or malformed. Both go through the same text lookup and address check;
 * the server's must also be http or https with something in the host's place.
 */
#include "tavo_helper/Model/InfoAddresses.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace tavo_helper {

namespace {

std::optional<std::string> text(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return std::nullopt;
    auto found = info.find(key);
    if (found == info.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// scheme ":" followed by something, the scheme a letter then letters,
// digits, "+", "-" or "."; no white space or control characters anywhere.
bool isAbsoluteAddress(const std::string& address) {
    // "a:b" passes; ":b", "a:" and "1a:b" do not.
    auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(address[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    for (unsigned char c : address)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

}  // namespace

std::optional<ZorurAza::Endpoint> endpointFromInfo(const nlohmann::json& info) {
    auto url = text(info, "NotesSupabaseURL");
    auto key = text(info, "NotesAnonKey");
    if (!url || !key || key->empty()) return std::nullopt;
    if (!url->ends_with('/')) *url += '/';
    // A server address needs a host: "https:///" is none.
    const std::size_t scheme = url->starts_with("https://") ? 8 : url->starts_with("http://") ? 7 : 0;
    if (scheme == 0 || (*url)[scheme] == '/' || !isAbsoluteAddress(*url)) return std::nullopt;
    return ZorurAza::Endpoint{*url, *key};
}

std::optional<std::string> appAddressFromInfo(const nlohmann::json& info) {
    auto address = text(info, "NotesAppURL");
    // Any scheme will do here, unlike for the server.
    if (!address || !isAbsoluteAddress(*address)) return std::nullopt;
    return address;
}

}  // namespace tavo_helper
