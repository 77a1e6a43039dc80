/*
 * Checks how an SQL value is built, read back and compared. Values come from the named factories
 * or from plain C++ values, and asInt and asString then read them, answering nullopt where the
 * stored kind does not fit instead of converting between text and numbers. The row helpers apply
 * the same readings to a named column.
 */
#include "ZorurAza/Storage/SQLValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ZorurAza::SQLRow;
using ZorurAza::SQLValue;

// A real is cut toward zero, so 2.9 reads as 2 and -0.5 as 0. The upper edge uses
// 9223372036854774784 because doubles just below 2^63 lie 1024 apart, so 2^63 - 1 has no double of
// its own.
TEST(SQLValue, IntegerReading) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        SQLValue value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {SQLValue::integer(7), 7},
        {SQLValue::integer(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
        {SQLValue::real(2.9), 2},
        {SQLValue::real(-2.9), -2},
        {SQLValue::real(-0.5), 0},
        // The ends of the 64-bit range: -2^63 fits, 2^63 does not.
        {SQLValue::real(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {SQLValue::real(9223372036854774784.0), 9223372036854774784},
        {SQLValue::real(9223372036854775808.0), std::nullopt},
        {SQLValue::real(-9223372036854777856.0), std::nullopt},
        {SQLValue::real(1e300), std::nullopt},
        {SQLValue::real(nan), std::nullopt},
        {SQLValue::real(inf), std::nullopt},
        {SQLValue::real(-inf), std::nullopt},
        {SQLValue::text("5"), std::nullopt},
        {SQLValue::null(), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value.asInt(), expected) << value;
}

TEST(SQLValue, TextReadingOnlyForText) {
    EXPECT_EQ(SQLValue::text("").asString(), "");
    EXPECT_EQ(SQLValue::text("abc").asString(), "abc");
    EXPECT_EQ(SQLValue::integer(5).asString(), std::nullopt);
    EXPECT_EQ(SQLValue::real(5).asString(), std::nullopt);
    EXPECT_EQ(SQLValue::null().asString(), std::nullopt);
}

TEST(SQLValue, EqualityNeedsSameCaseAndPayload) {
    EXPECT_EQ(SQLValue::null(), SQLValue());
    EXPECT_EQ(SQLValue(3), SQLValue::integer(3));
    EXPECT_EQ(SQLValue("x"), SQLValue::text("x"));
    EXPECT_NE(SQLValue::integer(1), SQLValue::real(1.0));
    EXPECT_NE(SQLValue::text("1"), SQLValue::integer(1));
    // Empty text is still a value, so it must stay distinct from null.
    EXPECT_NE(SQLValue::text(""), SQLValue::null());
    const auto nan = SQLValue::real(std::numeric_limits<double>::quiet_NaN());
    // NaN differs from itself, and wrapping it in a value keeps that.
    EXPECT_FALSE(nan == nan);
}

TEST(SQLValue, ConversionsPickTheRightCase) {
    EXPECT_EQ(SQLValue(std::int32_t{-4}).kind(), SQLValue::Kind::integer);
    // 4000000000 is above the signed 32-bit maximum of 2147483647; a detour through int32 would
    // give -294967296.
    EXPECT_EQ(SQLValue(std::uint32_t{4000000000u}).asInt(), 4000000000);
    EXPECT_EQ(SQLValue(1.5).kind(), SQLValue::Kind::real);
    EXPECT_EQ(SQLValue(std::string("s")).kind(), SQLValue::Kind::text);
    EXPECT_EQ(SQLValue(std::nullopt).kind(), SQLValue::Kind::null);
    EXPECT_EQ(SQLValue(nullptr).kind(), SQLValue::Kind::null);
}

TEST(SQLValue, RowReadingsTreatAMissingColumnAsNone) {
    const SQLRow row{{"n", SQLValue::integer(1)}, {"s", SQLValue::text("a")}};
    EXPECT_EQ(ZorurAza::asInt(row, "n"), 1);
    EXPECT_EQ(ZorurAza::asString(row, "s"), "a");
    // A column of the wrong kind gives the same nullopt as an absent one.
    EXPECT_EQ(ZorurAza::asInt(row, "s"), std::nullopt);
    EXPECT_EQ(ZorurAza::asString(row, "n"), std::nullopt);
    EXPECT_EQ(ZorurAza::asInt(row, "missing"), std::nullopt);
    EXPECT_EQ(ZorurAza::asString(row, "missing"), std::nullopt);
}
