// The memo's lines, kept with and without its window, and the changes it reports.
#include "platform/ui/Memo.h"

#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

TEST(Memo, KeepsItsLinesTabsAndEmptyLinesWithAndWithoutAWindow) {
    TForm form(nullptr);
    auto* memo = new TMemo(&form);
    memo->SetParent(&form);
    int32_t changes = 0;
    memo->OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, memo);
        ++changes;
    };
    const std::vector<String> lines = {u"Num + \t\tZoom In", u"", u"Wheel Up\tPrevious Image", u"",
                                       u"Ü\tlast"};
    memo->SetLines(lines);
    // Setting the same lines a second time reports no change, so the count stays at one.
    memo->SetLines(lines);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(memo->HandleAllocated());
    memo->SetReadOnly(true);
    memo->SetScrollBars(ssVertical);
    // Creating the window here makes it take the lines, read-only state and scroll bars kept while
    // there was none.
    memo->Handle();
    EXPECT_EQ(memo->Lines(), lines); // the window shows them without a change
    EXPECT_EQ(changes, 1);
    // Once the window exists, different lines still raise exactly one change.
    memo->SetLines({u"one", u"two"});
    EXPECT_EQ(memo->Lines(), (std::vector<String>{u"one", u"two"}));
    EXPECT_EQ(changes, 2);
    // Clearing the lines leaves the read-only and scroll bar settings as they were.
    memo->SetLines({});
    EXPECT_TRUE(memo->Lines().empty());
    EXPECT_TRUE(memo->ReadOnly());
    EXPECT_EQ(memo->ScrollBars(), ssVertical);
}
