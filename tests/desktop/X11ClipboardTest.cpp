// The file list on the X11 clipboard, read and written by xclip, on an Xvfb display that this
// program starts for itself.
#include "tests/components/DropTestSupport.h"

#include "components/SVDropTarget.h"
#include "imaging/views/VLTextC.h"
#include "tests/ExternalTool.h"
#include "tests/desktop/XclipTool.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/platform/ui/PumpUntil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// Registers the Xvfb display as a global test environment, so it is started before any test here
// runs; gtest owns the object it is given.
const auto* Display = testing::AddGlobalTestEnvironment(new sv_test::TXvfbDisplay);

using sv_test::Xclip;

class X11Clipboard : public testing::Test {
protected:
    void SetUp() override {
        // Each test skips rather than fails when the display could not be started or xclip is
        // missing, since every check goes through both.
        if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
        if (!ToolExists("xclip")) GTEST_SKIP() << "xclip is not installed";
    }
    TTempFolder Folder;
};

} // namespace

TEST_F(X11Clipboard, CutOffersTheDesktopsFileLists) {
    const String file = Folder.File("a b.png");
    TSVDropFileSource source(nullptr);
    source.Files().Add(file);
    ASSERT_TRUE(source.CutToClipboard());

    const std::string targets = Xclip("-o -t TARGETS");
    for (const char* type :
         {"text/uri-list", "x-special/gnome-copied-files", "application/x-kde-cutselection"})
        EXPECT_NE(targets.find(type), std::string::npos) << type << " in\n" << targets;
    // The space in "a b.png" is percent-encoded as %20; the GNOME list is "cut", a newline and
    // that URI, with no newline after it.
    const std::string uri = "file://" + Utf8FromStr(Folder.Path()) + "/a%20b.png";
    EXPECT_EQ(Xclip("-o -t x-special/gnome-copied-files"), "cut\n" + uri);
    EXPECT_NE(Xclip("-o -t text/uri-list").find(uri), std::string::npos);
    // The KDE mark "1" tells other programs that the files were cut, not copied.
    EXPECT_EQ(Xclip("-o -t application/x-kde-cutselection"), "1");
}

TEST_F(X11Clipboard, CopyListFromAnotherProgramPastes) {
    const String file = Folder.File("pasted.png");
    const auto list = UniqueTempPath("gnome-list");
    // A list marked "copy", so the paste is expected to report an effect of 1.
    WriteFileBytes(list, "copy\nfile://" + Utf8FromStr(file));
    const int input = open(list.c_str(), O_RDONLY);
    ASSERT_GE(input, 0);
    // xclip reads the list from the file as its standard input and, with -quiet, stays in the
    // foreground owning the clipboard until it is stopped.
    const pid_t owner = sv_test::SpawnProcess(
        {"xclip", "-selection", "clipboard", "-i", "-quiet", "-t", "x-special/gnome-copied-files"},
        nullptr, input);
    close(input);
    ASSERT_GT(owner, 0);

    TSVDropFileTarget target(nullptr);
    DWORD effect = 0;
    // xclip takes the clipboard a moment after it starts; until then it holds what it held.
    PumpUntil([&] {
        effect = target.PasteFromClipboard();
        return target.Files().Count() == 1 && target.Files()[0] == file;
    });
    EXPECT_EQ(effect, 1u);
    ASSERT_EQ(target.Files().Count(), 1);
    EXPECT_EQ(target.Files()[0], file);
    // Stopping xclip gives up its ownership of the clipboard before the temporary file is removed.
    sv_test::StopProcess(owner);
    std::filesystem::remove(list);
}

TEST_F(X11Clipboard, MemoTextTravelsAsPlainUtf8Text) {
    RegisterTextMemoClipboardFormat();
    TVLTextControl memo(nullptr);
    // The buffer holds one byte per character; on the clipboard each non-ASCII byte becomes two
    // UTF-8 bytes, as the check below expects.
    memo.TextBuffer = "Gr\xFC\xDF\x65\nzwei";
    memo.ResetContent();
    memo.SelStart = 0;
    memo.SelEnd = memo.TextLength();
    memo.CopyToClipboard();
    EXPECT_EQ(Xclip("-o -t text/plain"), "Gr\xC3\xBC\xC3\x9F\x65\nzwei");
    // The program's own memo format is offered beside plain text.
    EXPECT_NE(Xclip("-o -t TARGETS").find("application/x-solvaneview-vistrel-textmemo"),
              std::string::npos);

    const auto text = UniqueTempPath("plain-text");
    WriteFileBytes(text, "caf\xC3\xA9\nx");
    const int input = open(text.c_str(), O_RDONLY);
    ASSERT_GE(input, 0);
    const pid_t owner = sv_test::SpawnProcess(
        {"xclip", "-selection", "clipboard", "-i", "-quiet", "-t", "UTF8_STRING"}, nullptr, input);
    close(input);
    ASSERT_GT(owner, 0);
    PumpUntil([&] {
        // Each try empties the memo first, so text from an earlier paste cannot remain and the
        // check sees only this paste.
        memo.TextBuffer.clear();
        memo.FormatIndices.clear();
        memo.ResetContent();
        memo.PasteFromClipboard();
        return memo.TextBuffer == "caf\xE9\nx";
    });
    EXPECT_EQ(memo.TextBuffer, "caf\xE9\nx");
    sv_test::StopProcess(owner);
    std::filesystem::remove(text);
}
