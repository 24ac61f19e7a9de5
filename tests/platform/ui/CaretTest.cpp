// The caret: one per program, owned by a window, with show and hide counts.
#include "platform/ui/Caret.h"

#include "platform/ui/Controls.h"

#include <gtest/gtest.h>

namespace {

TEST(Caret, OneOwnerWithPositionAndShowCounts) {
    TCustomControl first(nullptr), second(nullptr);
    const HWND a = first.Handle(), b = second.Handle();
    TPoint p;
    EXPECT_FALSE(CreateCaret(nullptr, nullptr, 0, 10));
    ASSERT_TRUE(CreateCaret(a, nullptr, 0, 10));
    ASSERT_TRUE(GetCaretPos(&p));
    EXPECT_EQ(p.X, 0);
    EXPECT_EQ(p.Y, 0);
    EXPECT_TRUE(SetCaretPos(5, 6));
    ASSERT_TRUE(GetCaretPos(&p));
    EXPECT_EQ(p.X, 5);
    EXPECT_EQ(p.Y, 6);
    EXPECT_FALSE(ShowCaret(b)); // not the owner
    EXPECT_TRUE(ShowCaret(a));
    EXPECT_TRUE(HideCaret(nullptr)); // nil: the owner
    EXPECT_TRUE(ShowCaret(a));

    ASSERT_TRUE(CreateCaret(b, nullptr, 2, 8)); // the first window's caret goes
    EXPECT_FALSE(ShowCaret(a));
    ASSERT_TRUE(GetCaretPos(&p));
    EXPECT_EQ(p.X, 0);
    EXPECT_TRUE(DestroyCaret());
    EXPECT_FALSE(DestroyCaret());
    EXPECT_FALSE(GetCaretPos(&p));
    EXPECT_FALSE(SetCaretPos(1, 1));
}

} // namespace
