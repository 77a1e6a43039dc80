#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform {

// Resolves `reference` against `base` as a relative reference (RFC 3986):
// "auth/v1/otp" against "https://h/x/" gives "https://h/x/auth/v1/otp", and
// "/y" gives "https://h/y". None when no absolute URL results, or when
// either holds a character that must be percent-encoded (a space, a control,
// a non-ASCII byte, or one of " < > \ ^ ` { | }).
std::optional<std::string> resolveURL(std::string_view base, std::string_view reference);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~),
// so the result stands as one query value or one path segment whatever it
// holds ("&", "=", "?", "/", "#", "%", spaces...).
std::string percentEncode(std::string_view text);

// `base` with `components` appended as path segments, each percent-encoded,
// with one "/" between them; a query or fragment of `base` is dropped.
// None when `base` is not an absolute URL.
std::optional<std::string> appendingPathComponents(std::string_view base, const std::vector<std::string>& components);

// `url` with the query items appended in order, each name and value
// percent-encoded.
std::string appendingQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace Platform
