/*
 * Checks that NoteContent's equality compares both optional texts in their places and tells a
 * missing text from an empty one.
 */
#include "ZorurAza/Content/NoteContent.h"

#include <gtest/gtest.h>

using ZorurAza::NoteContent;

TEST(NoteContent, NoneEqualsOnlyNone) {
    EXPECT_EQ(NoteContent{}, (NoteContent{std::nullopt, std::nullopt}));
    EXPECT_EQ((NoteContent{"t", "b"}), (NoteContent{"t", "b"}));
    EXPECT_NE((NoteContent{"", std::nullopt}), NoteContent{});
    EXPECT_NE((NoteContent{std::nullopt, ""}), NoteContent{});
    EXPECT_NE((NoteContent{"t", "b"}), (NoteContent{"t", "c"}));
    EXPECT_NE((NoteContent{"a", "b"}), (NoteContent{"b", "a"}));
}
