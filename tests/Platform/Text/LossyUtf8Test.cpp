/*
 * Checks that ill-formed UTF-8 becomes U+FFFD, one for each longest piece that could still have
 * begun a valid sequence, while well-formed text passes unchanged.
 */
#include "Platform/Text/LossyUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
    // F0 9F 93 is a good start cut short, so it gives one mark; A0 can never follow ED, so ED A0
    // 80 gives three.
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xC3\xA9 \xF0\x9F\x93\x85", "plain \xC3\xA9 \xF0\x9F\x93\x85"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // over-long
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF0\x9F\x93", "\xEF\xBF\xBD"},                                          // cut at the end
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Platform::lossyUtf8(in), out);
}
