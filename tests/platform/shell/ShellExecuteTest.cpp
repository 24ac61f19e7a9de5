// The shell's "open": programs started with their arguments as they are, addresses and documents
// handed to the desktop's opener, and the failures answered without starting anything.
#include "platform/shell/ShellExecute.h"

#include "tests/ExternalTool.h"
#include "tests/system/RecordingProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;
using namespace sv_test;

namespace {

// Puts Folder first on PATH for the object's life.
class TPathFirst {
public:
    // The earlier PATH is kept so the destructor can restore it. Folder is placed in front of it
    // with a ":" between them, so programs in Folder are found first.
    explicit TPathFirst(const fs::path& Folder) : FOld(std::getenv("PATH")) {
        setenv("PATH", (Folder.string() + (FOld ? ":" + *FOld : "")).c_str(), 1);
    }
    // Restores the PATH from before this object, or removes PATH if there was none.
    ~TPathFirst() {
        if (FOld)
            setenv("PATH", FOld->c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    std::optional<std::string> FOld;
};

// Converts UTF-8 text to the program's String type.
String Str(const std::string& Text) {
    return StrFromUtf8(Text);
}

// Each test gets a fresh folder with two recording programs. One is named xdg-open inside bin and
// is found as the desktop's opener once bin is put first on PATH. The other is the program to
// start, in a folder whose name contains a space.
class ShellExecute : public testing::Test {
protected:
    void SetUp() override {
        // Each program's runs are read back from the second path with RecordedRuns.
        WriteRecordingProgram(Root.Path() / "bin" / "xdg-open", Opened());
        WriteRecordingProgram(Program(), Started());
    }
    fs::path Opened() const { return Root.Path() / "opened"; }
    fs::path Started() const { return Root.Path() / "started"; }
    fs::path Program() const { return Root.Path() / "program dir" / "tool"; }

    ScratchFolder Root;
};

} // namespace

TEST_F(ShellExecute, AProgramGetsEachArgumentAsItIs) {
    // The arguments contain quotes, a command substitution, an empty string, shell separators and
    // non-ASCII text. Each must reach the program unchanged and as its own argument.
    const std::vector<std::string> args = {
        "plain", "two words", "a \"quoted\" one", "$(touch x)", "", "it's;|&", "Grüße"};
    std::vector<String> parameters;
    for (const std::string& arg : args)
        parameters.push_back(Str(arg));
    const TPathFirst path(Root.Path() / "bin");
    // A result above 32 means success, as with the Windows call of the same name.
    EXPECT_GT(ShellExecuteW(nullptr, u"open", Str(Program().string()), parameters,
                            Str(Root.Path().string()), SW_SHOW),
              32);
    // The program is started and the call returns, so the test waits until one run has been
    // recorded.
    ASSERT_TRUE(WaitForRuns(Started(), 1));
    const std::vector<TRecordedRun> runs = RecordedRuns(Started());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Args, args);
    // The program ran in the working folder passed to ShellExecuteW.
    EXPECT_EQ(fs::path(runs[0].Folder), Root.Path());
    EXPECT_FALSE(fs::exists(Root.Path() / "x")); // no shell saw the arguments
    // An executable path is started directly and is not handed to xdg-open.
    EXPECT_TRUE(RecordedRuns(Opened()).empty());
}

// A URL and a file that is not executable both go to xdg-open as its only argument; the second
// call shows that an empty verb is taken as open.
TEST_F(ShellExecute, AnAddressOrADocumentGoesToTheDesktopsOpener) {
    WriteFileBytes(Root.Path() / "notes.txt", "not a program");
    const TPathFirst path(Root.Path() / "bin");
    const std::string address = "https://example.org/a b?c=\"d\"&e=$(f)";
    EXPECT_GT(ShellExecuteW(nullptr, u"open", Str(address), {}, u"", SW_SHOW), 32);
    EXPECT_GT(
        ShellExecuteW(nullptr, u"", Str((Root.Path() / "notes.txt").string()), {}, u"", SW_SHOW),
        32);
    ASSERT_TRUE(WaitForRuns(Opened(), 2));
    std::vector<std::vector<std::string>> seen;
    for (const TRecordedRun& run : RecordedRuns(Opened()))
        seen.push_back(run.Args);
    // The two opens may be recorded in either order, so they are sorted before the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{(Root.Path() / "notes.txt").string()},
                                                           {address}}));
}

// Every call passes the one argument "x". The answers are the SE_ERR_ codes of the Windows call:
// arguments are refused with SE_ERR_ACCESSDENIED for a document or an address, a missing program,
// empty name or missing working folder gives SE_ERR_FNF, and a verb other than open gives
// SE_ERR_NOASSOC.
TEST_F(ShellExecute, FailuresStartNothing) {
    const TPathFirst path(Root.Path() / "bin");
    WriteFileBytes(Root.Path() / "notes.txt", "not a program");
    const struct {
        const char* Why;
        std::string Operation, File, Folder;
        int32_t Answer;
    } cases[] = {
        {"a document with arguments", "open", (Root.Path() / "notes.txt").string(), "",
         SE_ERR_ACCESSDENIED},
        {"an address with arguments", "open", "https://example.org/", "", SE_ERR_ACCESSDENIED},
        {"a missing program", "open", (Root.Path() / "missing").string(), "", SE_ERR_FNF},
        {"an empty name", "open", "", "", SE_ERR_FNF},
        {"a missing folder", "open", Program().string(), (Root.Path() / "nowhere").string(),
         SE_ERR_FNF},
        {"another verb", "print", Program().string(), "", SE_ERR_NOASSOC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        EXPECT_EQ(
            ShellExecuteW(nullptr, Str(c.Operation), Str(c.File), {u"x"}, Str(c.Folder), SW_SHOW),
            c.Answer);
    }
    // None of the refused calls ran either recording program.
    EXPECT_TRUE(RecordedRuns(Started()).empty());
    EXPECT_TRUE(RecordedRuns(Opened()).empty());
}

TEST_F(ShellExecute, WithoutAnOpenerAnAddressHasNoAssociation) {
    ScratchFolder empty;
    const char* old = std::getenv("PATH");
    // An unset PATH is saved as an empty string, so afterwards PATH is set to empty rather than
    // removed.
    const std::string saved = old != nullptr ? old : "";
    // An empty folder as the whole PATH means no xdg-open can be found.
    setenv("PATH", empty.Path().c_str(), 1);
    const int32_t answer =
        ShellExecuteW(nullptr, u"open", u"https://example.org/", {}, u"", SW_SHOW);
    // PATH is restored right after the call and before the check, so the following tests get their
    // usual PATH.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(answer, SE_ERR_NOASSOC);
}
