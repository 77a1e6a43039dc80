/*
 * Builds and resolves URLs, leaving parsing to libcurl's URL interface and doing the
 * percent-encoding itself. Functions that must parse return nullopt on failure, while
 * percentEncode and appendingQuery work on plain text and cannot refuse. Smart pointers with
 * libcurl's own release functions free its objects on every early return.
 */
#include "Platform/Http/Url.h"

#include <curl/curl.h>

#include <memory>

namespace Platform {

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};

// libcurl allocates the text, so it is copied into a string and then released with curl_free.
std::optional<std::string> fullURL(CURLU* url) {
    char* raw = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, TextFree> text(raw);
    return std::string(text.get());
}

// Spelled out as ranges because std::isalnum depends on the locale.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Characters that never stand unencoded in a URL: controls, space, non-ASCII
// bytes and the delimiters RFC 3986 leaves out.
bool formsURL(std::string_view text) {
    for (char raw : text) {
        // As an unsigned value, a non-ASCII byte is 0x80 or more and fails the upper bound. "%"
        // passes, so text that is already encoded is accepted.
        auto c = static_cast<unsigned char>(raw);
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> resolveURL(std::string_view base, std::string_view reference) {
    if (!formsURL(base) || !formsURL(reference)) return std::nullopt;
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url) return std::nullopt;
    // A string_view need not end in a zero byte, which libcurl's C interface requires.
    std::string baseText(base);
    std::string referenceText(reference);
    if (curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // With a URL already set, a relative one is resolved against it.
    if (curl_url_set(url.get(), CURLUPART_URL, referenceText.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return fullURL(url.get());
}

std::string percentEncode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char raw : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15. A space, 0x20, becomes
        // "%20", and the byte 0xE9 becomes "%E9".
        auto c = static_cast<unsigned char>(raw);
        if (isUnreserved(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0f];
        }
    }
    return encoded;
}

std::optional<std::string> appendingPathComponents(std::string_view base, const std::vector<std::string>& components) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url) return std::nullopt;
    std::string baseText(base);
    if (curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PATH, &raw, 0) != CURLUE_OK) return std::nullopt;
    std::string path;
    {
        std::unique_ptr<char, TextFree> text(raw);
        path = text.get();
    }
    for (const auto& component : components) {
        // Adds a slash only where one is missing: "/x" and "/x/" with "a b" and "c/d" both give
        // "/x/a%20b/c%2Fd". An empty component leaves at most a trailing slash, so "/x" with ""
        // and "a" gives "/x/a".
        if (path.empty() || path.back() != '/') path += '/';
        path += percentEncode(component);
    }
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // A null value removes the part from the URL.
    curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return fullURL(url.get());
}

std::string appendingQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& items) {
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : items) {
        url += separator;
        url += percentEncode(name);
        url += '=';
        url += percentEncode(value);
        separator = '&';
    }
    return url;
}

}  // namespace Platform
