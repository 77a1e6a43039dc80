/*
 * Pins down how URLs are put together: resolving a reference against a base, percent-encoding
 * text, and appending path components or query items. Input that cannot form a URL is expected to
 * give nullopt, not a repaired string.
 */
#include "Platform/Http/Url.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, ResolvesRelativeReferences) {
    struct Case {
        const char* base;
        const char* reference;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://h.example/base/", "auth/v1/otp", "https://h.example/base/auth/v1/otp"},
        {"https://h.example/base/", "rest/v1/member?select=a,b&user_id=eq.x",
         "https://h.example/base/rest/v1/member?select=a,b&user_id=eq.x"},
        // A leading "/" replaces the base's own path.
        {"https://h.example/base/", "/auth/v1/otp", "https://h.example/auth/v1/otp"},
        // Without a final "/" the base's last segment is replaced.
        {"https://h.example/base", "auth", "https://h.example/auth"},
        {"not a url", "auth", std::nullopt},
        {"https://h.example/", "a b", std::nullopt},
        {"https://h.example/", "a\nb", std::nullopt},
        {"https://h.example/", "caf\xc3\xa9", std::nullopt},
        {"https://h.example/", "a{b}", std::nullopt},
    };
    // The inputs go in the message because the cases share one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::resolveURL(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
    }
}

TEST(Url, PercentEncodesEverythingButUnreservedBytes) {
    EXPECT_EQ(Platform::percentEncode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(Platform::percentEncode("x&role=eq.member"), "x%26role%3Deq.member");
    EXPECT_EQ(Platform::percentEncode("a b/c?d#e%"), "a%20b%2Fc%3Fd%23e%25");
    // Encoding works on bytes, so one two-byte UTF-8 character becomes two escapes.
    EXPECT_EQ(Platform::percentEncode("\xc3\xa9"), "%C3%A9");
}

TEST(Url, AppendsPathComponentsAndQueryItems) {
    // The base's final "/" is not doubled.
    EXPECT_EQ(Platform::appendingPathComponents("http://127.0.0.1:8/", {"api", "mac", "sign-in"}),
              "http://127.0.0.1:8/api/mac/sign-in");
    // Unlike resolving, appending keeps the base's last segment: "app" stays although no "/"
    // follows it.
    EXPECT_EQ(Platform::appendingPathComponents("https://h.example/app", {"a b"}), "https://h.example/app/a%20b");
    EXPECT_EQ(Platform::appendingPathComponents("nothing", {"a"}), std::nullopt);
    // The value's own ":" and "/" are escaped, so "://" becomes "%3A%2F%2F", while the "=" and "&"
    // between items stay bare.
    EXPECT_EQ(Platform::appendingQuery("https://h/x", {{"redirect_to", "tavo-helper://auth-callback"}, {"m", "s256"}}),
              "https://h/x?redirect_to=tavo-helper%3A%2F%2Fauth-callback&m=s256");
}

}  // namespace
