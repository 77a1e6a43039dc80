/*
 * Turns the server's token answer into Tokens, and Tokens into the JSON a vault keeps and back.
 * Expiries from either source pass through the same rounding to microseconds and the same range
 * check, so later comparisons with the system clock cannot overflow. The two readers differ in how
 * they fail: unusable stored data gives none, which a session treats as signed out, while an
 * unusable answer throws WireError.
 */
#include "ZorurAza/Session/Tokens.h"

#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/WireError.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ZorurAza {

namespace {

using std::chrono::microseconds;

// 2001-01-01 00:00:00 UTC, the stored form's origin, in Unix seconds.
constexpr std::chrono::seconds referenceDate{978307200};

// What the system clock can hold (nanoseconds: about 1677 to 2262). An
// expiry is compared with the clock's now, so it must lie within.
constexpr Tokens::Time earliest = std::chrono::ceil<microseconds>(std::chrono::system_clock::time_point::min());
// Rounded down, as the earliest is rounded up, so both limits stay inside the clock's range after
// the loss of precision.
constexpr Tokens::Time latest = std::chrono::floor<microseconds>(std::chrono::system_clock::time_point::max());

// Seconds (with fraction) as whole microseconds; none when far beyond any
// expiry, so the rounding stays defined.
std::optional<microseconds> wholeMicroseconds(double seconds) {
    // At the limit, 1e12 seconds are 1e18 microseconds, which still fits a signed 64-bit count
    // (about 9.2e18) with room for the date added afterwards. NaN needs the isfinite test, since
    // it compares false with any limit.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e12) return std::nullopt;
    return microseconds(std::llround(seconds * 1e6));
}

std::optional<Tokens::Time> withinClock(Tokens::Time time) {
    if (time < earliest || time > latest) return std::nullopt;
    return time;
}

std::optional<Tokens::Time> toTime(double secondsSinceReference) {
    auto micros = wholeMicroseconds(secondsSinceReference);
    if (!micros) return std::nullopt;
    // A stored 0 becomes Unix second 978307200, and 1.5 becomes 978307201.5.
    return withinClock(Tokens::Time(referenceDate + *micros));
}

// A point in time plus seconds (with fraction), in whole microseconds.
std::optional<Tokens::Time> later(std::chrono::system_clock::time_point now, double seconds) {
    auto micros = wholeMicroseconds(seconds);
    if (!micros) return std::nullopt;
    // The clock's finer ticks are dropped first, because Time counts whole microseconds.
    return withinClock(std::chrono::floor<microseconds>(now) + *micros);
}

}  // namespace

nlohmann::json Tokens::stored() const {
    // The inverse of toTime(): an expiry at Unix second 978310800 is stored as 3600.0. For
    // present-day dates a double is fine enough that rounding on load restores the same
    // microsecond.
    double seconds = std::chrono::duration<double>(expiresAt.time_since_epoch() - referenceDate).count();
    nlohmann::json form{{"access", access}, {"refresh", refresh}, {"expiresAt", seconds}, {"userID", userID}};
    if (email) form["email"] = *email;
    return form;
}

Platform::Bytes Tokens::storedBytes() const { return Platform::toBytes(stored().dump()); }

std::optional<Tokens> Tokens::fromStored(const nlohmann::json& form) {
    if (!form.is_object()) return std::nullopt;
    // Gives the value only when the key is present and holds text, so the reads of form[...]
    // further down cannot meet a missing key or another type.
    auto text = [&](const char* key) -> const nlohmann::json* {
        auto found = form.find(key);
        return found != form.end() && found->is_string() ? &*found : nullptr;
    };
    auto expires = form.find("expiresAt");
    if (!text("access") || !text("refresh") || !text("userID") || expires == form.end() || !expires->is_number()) {
        return std::nullopt;
    }
    // An expiry the clock cannot hold is as good as none.
    auto expiresAt = toTime(expires->get<double>());
    if (!expiresAt) return std::nullopt;
    Tokens tokens{form["access"].get<std::string>(), form["refresh"].get<std::string>(), *expiresAt,
                  form["userID"].get<std::string>(), std::nullopt};
    // A missing or null email is allowed, but one of another type rejects the whole stored form.
    // fromAnswer() is more lenient and ignores such an email.
    if (auto email = form.find("email"); email != form.end() && !email->is_null()) {
        if (!email->is_string()) return std::nullopt;
        tokens.email = email->get<std::string>();
    }
    return tokens;
}

std::optional<Tokens> Tokens::fromStoredBytes(Platform::BytesView bytes) {
    // With exceptions turned off, malformed JSON comes back as a discarded value instead of a
    // throw.
    auto form = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (form.is_discarded()) return std::nullopt;
    return fromStored(form);
}

Tokens Tokens::fromAnswer(const HTTPResponse& answer, std::chrono::system_clock::time_point now) {
    nlohmann::json body;
    try {
        body = answer.json();
    } catch (const nlohmann::json::exception&) {
        // Text that is not JSON is reported with the same error as JSON of the wrong shape, so
        // callers handle one kind of failure.
        throw WireError::shape("auth token response");
    }
    const auto shape = WireError::shape("auth token response");
    if (!body.is_object()) throw shape;
    auto access = body.find("access_token");
    auto refresh = body.find("refresh_token");
    auto user = body.find("user");
    if (access == body.end() || !access->is_string() || refresh == body.end() || !refresh->is_string() ||
        user == body.end() || !user->is_object()) {
        throw shape;
    }
    auto id = user->find("id");
    if (id == user->end() || !id->is_string()) throw shape;

    // Used when "expires_in" is missing or not a number; text such as "7200" counts as not a
    // number. With 3600, Session starts renewing once 3540 seconds have passed.
    double seconds = 3600;
    if (auto expiresIn = body.find("expires_in"); expiresIn != body.end() && expiresIn->is_number()) {
        seconds = expiresIn->get<double>();
    }
    // A lifetime that ends where the clock cannot count is no token answer.
    auto expiresAt = later(now, seconds);
    // For example, an "expires_in" of 1e10 seconds is some 317 years, which ends beyond 2262 and
    // is refused.
    if (!expiresAt) throw shape;
    Tokens tokens{access->get<std::string>(), refresh->get<std::string>(), *expiresAt, id->get<std::string>(),
                  std::nullopt};
    if (auto email = user->find("email"); email != user->end() && email->is_string()) {
        tokens.email = email->get<std::string>();
    }
    return tokens;
}

}  // namespace ZorurAza
