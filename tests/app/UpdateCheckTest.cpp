// The update check: what it makes of update descriptions, silent and asked for, and the whole
// check against descriptions served on the loopback address.
#include "app/updatecheck/UpdateCheck.h"

#include "tests/ExternalTool.h"
#include "tests/system/LocalServer.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Product and CurrentBuild are passed to every decision and check; a description's build is
// compared against CurrentBuild.
const String Product = u"Solvaneview";
const String CurrentBuild = u"200812171900";
// The question expected whenever a later build is offered; its version comes from the
// description's version line, not from the build.
const String Later = u"Solvaneview 1.0.3.201 is available. Open the download page?";
const String UpToDate = u"Solvaneview is up to date.";
const String Unreadable = u"The update information could not be read.";
const String Download = u"https://solvaneview.example.org/download";

// Builds a description of build, version and url lines, each ended by a newline; only the build
// and the download page vary between cases.
std::string Description(const std::string& Build,
                        const std::string& Url = "https://solvaneview.example.org/download") {
    return "build=" + Build + "\nversion=1.0.3.201\nurl=" + Url + "\n";
}

// A description of a later build grown past the size limit by a comment line.
std::string Oversized() {
    const std::string text = Description("200901150900");
    // The result is text, "#", limit minus text.size() x's and "\n": limit + 2 bytes, two past the
    // limit. The "exactly the size limit" case subtracts those 2 to land on the limit itself.
    return text + "#" + std::string(UpdateDescriptionLimit - text.size(), 'x') + "\n";
}

// Bytes left empty stands for a fetch that returned nothing, as opposed to an empty file.
struct TDescriptionCase {
    const char* Why;
    std::optional<std::string> Bytes;
    TUpdateVerdict Verdict;
};

std::vector<TDescriptionCase> DescriptionCases() {
    using enum TUpdateVerdict;
    // Builds are compared as numbers: "99999999999" would sort after "200812171900" as text, yet
    // it is expected to be up to date. Twenty nines exceed 64 bits and so make the description
    // unreadable.
    const std::string later = Description("200901150900");
    return {
        {"a later build", later, OfferDownload},
        {"CRLF lines, a byte-order mark, blanks, comments and unknown keys",
         "\xEF\xBB\xBF# newest\r\nchannel = stable\r\n build = 200901150900 \r\nversion=1.0.3.201"
         "\r\n\r\nurl=https://solvaneview.example.org/download\r\n",
         OfferDownload},
        {"exactly the size limit",
         later + "#" + std::string(UpdateDescriptionLimit - later.size() - 2, 'x') + "\n",
         OfferDownload},
        {"the same build", Description("200812171900"), UpToDate},
        {"an earlier build", Description("200811010000"), UpToDate},
        {"a longer number", Description("2009011509000"), OfferDownload},
        {"a shorter number", Description("99999999999"), UpToDate},
        {"nothing fetched", std::nullopt, Unreadable},
        {"past the size limit", Oversized(), Unreadable},
        {"not text", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), Unreadable},
        {"broken UTF-8", later + "# \xC3\x28\n", Unreadable},
        {"an http download page", Description("200901150900", "http://solvaneview.example.org/d"),
         Unreadable},
        {"a download page without host", Description("200901150900", "https:///d"), Unreadable},
        {"a download page with a blank", Description("200901150900", "https://a b/"), Unreadable},
        {"a build that is not a number", Description("2009-01-15"), Unreadable},
        {"a build past 64 bits", Description("99999999999999999999"), Unreadable},
        {"no version", "build=200901150900\nurl=https://solvaneview.example.org/download\n",
         Unreadable},
        {"an empty file", std::string(), Unreadable},
    };
}

} // namespace

// Each case runs silent and asked for; the verdict must not depend on that flag, and only the
// message does.
TEST(UpdateDecision, FollowsTheDescriptionSilentAndAskedFor) {
    for (const TDescriptionCase& c : DescriptionCases())
        for (bool show : {false, true}) {
            SCOPED_TRACE(std::string(c.Why) + (show ? ", asked for" : ", silent"));
            const TUpdateDecision decision = DecideUpdate(c.Bytes, Product, CurrentBuild, show);
            EXPECT_EQ(decision.Verdict, c.Verdict);
            // An offer carries the question and the address in both modes; the other two verdicts
            // carry their message only when asked for, and an empty one otherwise.
            switch (c.Verdict) {
            case TUpdateVerdict::OfferDownload:
                EXPECT_EQ(decision.Message, Later);
                EXPECT_EQ(decision.Address, Download);
                break;
            case TUpdateVerdict::UpToDate:
                EXPECT_EQ(decision.Message, show ? UpToDate : String());
                break;
            case TUpdateVerdict::Unreadable:
                EXPECT_EQ(decision.Message, show ? Unreadable : String());
                break;
            }
        }
}

namespace {

// The check's questions, messages and opened pages; the question is answered Answer.
struct TRecordedActions {
    // Starts from the desktop actions so Fetch stays the real one; only Ask, Tell and Open are
    // replaced by recorders. The lambdas capture this, so a copy of the struct would still record
    // into the original's vectors.
    explicit TRecordedActions(bool Answer) {
        Actions = DesktopUpdateCheckActions();
        Actions.Ask = [this, Answer](const String& Question) {
            Asked.push_back(Question);
            return Answer;
        };
        Actions.Tell = [this](const String& Message) { Told.push_back(Message); };
        Actions.Open = [this](const String& Address) { Opened.push_back(Address); };
    }
    TUpdateCheckActions Actions;
    std::vector<String> Asked, Told, Opened;
};

} // namespace

TEST(UpdateCheck, AgainstServedDescriptions) {
    ScratchFolder folder;
    const struct {
        const char* Name;
        std::string Bytes;
    } files[] = {
        {"later.update", Description("200901150900")},
        {"same.update", Description("200812171900")},
        {"earlier.update", Description("200701010000")},
        {"large.update", Oversized()},
        {"binary.update", std::string("\0\1\2\3\xFF\xFE", 6)},
        {"http.update", Description("200901150900", "http://solvaneview.example.org/download")},
    };
    for (const auto& file : files)
        WriteFileBytes(folder.Path() / file.Name, file.Bytes);
    // The script serves the scratch folder over http; a port above zero shows that it started.
    TLocalServer server(std::string(TestsDir) + "/system/url_server.py",
                        {"http", folder.Path().string()});
    ASSERT_GT(server.Port(), 0);
    // Every case is fetched from the loopback address on the server's port.
    const auto at = [&](const std::string& Path) {
        return StrFromUtf8("http://127.0.0.1:" + std::to_string(server.Port()) + Path);
    };
    // Offered means the question is asked; Current means an asked-for check reports up to date. A
    // missing path, an oversized file, a binary file and an http download page are neither of
    // these.
    const struct {
        const char* Path;
        bool Offered, Current;
    } cases[] = {
        {"/file/later.update", true, false},   {"/file/same.update", false, true},
        {"/file/earlier.update", false, true}, {"/missing/x.update", false, false},
        {"/file/large.update", false, false},  {"/file/binary.update", false, false},
        {"/file/http.update", false, false},
    };
    // Seven paths, both modes and both answers make 28 runs. Each run gets fresh recorders.
    for (const auto& c : cases)
        for (bool show : {false, true})
            for (bool answer : {false, true}) {
                SCOPED_TRACE(std::string(c.Path) + (show ? ", asked for" : ", silent") +
                             (answer ? ", yes" : ", no"));
                TRecordedActions actions(answer);
                // The five arguments are product, build, version, address and language;
                // "showupdatemsg" as a sixth argument asks for messages.
                std::vector<String> args = {Product, CurrentBuild, u"1.0.2.195", at(c.Path),
                                            u"English"};
                if (show) args.push_back(u"showupdatemsg");
                // The check returns 0 whatever it found.
                EXPECT_EQ(CheckForUpdate(args, actions.Actions), 0);
                EXPECT_EQ(actions.Asked,
                          c.Offered ? std::vector<String>{Later} : std::vector<String>{});
                EXPECT_EQ(actions.Opened, c.Offered && answer ? std::vector<String>{Download}
                                                              : std::vector<String>{});
                // Nothing is told when the check is silent or an offer was made. Otherwise an
                // asked-for check reports up to date, or reports unreadable for the remaining
                // paths.
                const String told = !show || c.Offered ? String()
                                    : c.Current        ? UpToDate
                                                       : Unreadable;
                EXPECT_EQ(actions.Told,
                          told.empty() ? std::vector<String>{} : std::vector<String>{told});
            }
}

TEST(UpdateCheck, FewerThanFiveArgumentsDoNothing) {
    TRecordedActions actions(true);
    int32_t fetches = 0;
    // Fetch is replaced by a counter that returns a later build, so any fetch at all would show up
    // as a count or a question.
    actions.Actions.Fetch = [&](const String&) {
        ++fetches;
        return std::optional<std::string>(Description("209901010000"));
    };
    // Only four arguments are given, one short of the five the check needs.
    EXPECT_EQ(CheckForUpdate({Product, CurrentBuild, u"1.0.2.195", u"https://x/"}, actions.Actions),
              0);
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE(actions.Asked.empty() && actions.Told.empty() && actions.Opened.empty());
}
