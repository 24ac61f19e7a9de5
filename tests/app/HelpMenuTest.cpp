// The main window's Help commands that start other programs, driven in-process on the offscreen
// platform: the update check started by a stub program beside the viewer, silently at the first
// show and from the menu, and the home page handed to a stub opener first on PATH.
#include "app/SVLangManager.h"
#include "app/SWSetting.h"
#include "app/formMain.h"
#include "app/formMessage.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/system/RecordingProgram.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;
using namespace sv_test;

namespace {

using TArgs = std::vector<std::string>;

const TArgs SilentCheck = {"Solvaneview", "200812171900", "1.0.2.195",
                           "https://solvaneview.example.org/update/solvaneview.update", "English"};

TArgs AskedCheck() {
    TArgs args = SilentCheck;
    args.push_back("showupdatemsg");
    return args;
}

// Text as the settings file holds it: UTF-16 little-endian with a byte-order mark.
std::string Utf16(const std::string& Text) {
    std::string bytes = "\xFF\xFE";
    for (char c : Text) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

std::vector<TArgs> ArgsOf(const std::vector<TRecordedRun>& Runs) {
    std::vector<TArgs> all;
    for (const TRecordedRun& run : Runs)
        all.push_back(run.Args);
    std::sort(all.begin(), all.end());
    return all;
}

void Pump() {
    Application->ProcessMessages();
}

class HelpMenu : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (Root.Path() / "config").c_str(), 1);
        if (const char* path = std::getenv("PATH")) OldPath = path;
        setenv("PATH", ((Root.Path() / "bin").string() + ":" + OldPath.value_or("")).c_str(), 1);
        WriteRecordingProgram(Root.Path() / "bin" / "xdg-open", Opened());
        raster::InitializeRasterLibrary();
        fMessage = new TfMessage(nullptr);
    }
    void TearDown() override {
        Main.reset();
        delete fMessage;
        fMessage = nullptr;
        raster::FinalizeRasterLibrary();
        if (OldPath)
            setenv("PATH", OldPath->c_str(), 1);
        else
            unsetenv("PATH");
    }
    // The main window with Settings in its settings file, the program folder its own (with the
    // stub update check when WithStub).
    void Make(const std::string& Settings, bool WithStub) {
        const fs::path settings = Root.Path() / "config" / "Solvaneview";
        fs::create_directories(settings);
        WriteFileBytes(settings / "solvaneview.ini", Utf16("showthumbs=0\r\n" + Settings));
        fs::create_directories(Program());
        if (WithStub) WriteRecordingProgram(Program() / "updatecheck", Checked());
        Main = std::make_unique<TfMain>(nullptr);
        Main->ExeDir = StrFromUtf8(Program().string());
    }
    // Switches the window to the language Name of the files in Folder.
    void ChooseLanguage(const fs::path& Folder, const String& Name) {
        LangManager->BaseFolder = StrFromUtf8(Folder.string() + "/");
        LangManager->ScanLanguageFiles();
        LangManager->SetLanguage(Name);
        LangManager->TranslateForm(u"formMain", Main.get());
    }
    fs::path Program() const { return Root.Path() / "program"; }
    fs::path Checked() const { return Root.Path() / "checked"; }
    fs::path Opened() const { return Root.Path() / "opened"; }

    ScratchFolder Root;
    std::optional<std::string> OldPath;
    std::unique_ptr<TfMain> Main;
};

} // namespace

TEST_F(HelpMenu, TheUpdateCheckGetsItsFieldsAsArguments) {
    const std::string dataFolder = std::string(TestsDir) + "/../data";
    const struct {
        const char* Why;
        const char* Settings;
        bool German, Menu;
        std::vector<TArgs> Runs;
    } cases[] = {
        {"the first show with checkupdate=1", "checkupdate=1\r\n", false, false, {SilentCheck}},
        {"Check Update", "checkupdate=0\r\n", false, true, {AskedCheck()}},
        {"both", "checkupdate=1\r\n", false, true, {AskedCheck(), SilentCheck}},
        {"both, in German", "checkupdate=1\r\n", true, true, {AskedCheck(), SilentCheck}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        fs::remove_all(Checked());
        Make(c.Settings, true);
        if (c.German) {
            ChooseLanguage(dataFolder, u"German");
            ASSERT_EQ(Main->miCheckUpdate->Caption(), u"Nach Updates suchen...");
        }
        Main->Show();
        if (c.Menu) Main->miCheckUpdate->Click();
        ASSERT_TRUE(WaitForRuns(Checked(), c.Runs.size(), Pump));
        std::vector<TArgs> expected = c.Runs;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ArgsOf(RecordedRuns(Checked())), expected);
        Main.reset();
    }
    EXPECT_TRUE(RecordedRuns(Opened()).empty());
}

TEST_F(HelpMenu, WithoutTheProgramNothingHappensAndTheWindowGoesOn) {
    Make("checkupdate=1\r\n", false);
    // A program folder whose update check cannot run: not executable.
    WriteFileBytes(Program() / "updatecheck", "#!/bin/sh\nexit 0\n");
    Main->Show();
    Main->miCheckUpdate->Click();
    fs::remove(Program() / "updatecheck");
    Main->miCheckUpdate->Click();
    Pump();
    // The window still answers: the home page goes out, and nothing else did.
    Main->miHomepage->Click();
    ASSERT_TRUE(WaitForRuns(Opened(), 1, Pump));
    EXPECT_EQ(ArgsOf(RecordedRuns(Opened())), std::vector<TArgs>{{Utf8FromStr(HomepageAddress)}});
    EXPECT_TRUE(Main->Visible());
}

TEST_F(HelpMenu, TheHomePageIsTheConstantAddressWhateverTheCaption) {
    Make("", false);
    ASSERT_EQ(Main->miHomepage->Caption(), HomepageAddress);
    Main->miHomepage->Click();
    ASSERT_TRUE(WaitForRuns(Opened(), 1, Pump));
    ScratchFolder languages;
    fs::create_directories(languages.Path() / "lang");
    WriteFileBytes(languages.Path() / "lang" / "Renamed.lang",
                   "SVSTR_X=x\n[formMain]\nmiHomepage.Menu=http://elsewhere.example.com/\n");
    ChooseLanguage(languages.Path(), u"Renamed");
    ASSERT_EQ(Main->miHomepage->Caption(), u"http://elsewhere.example.com/");
    Main->miHomepage->Click();
    ASSERT_TRUE(WaitForRuns(Opened(), 2, Pump));
    const std::string address = Utf8FromStr(HomepageAddress);
    EXPECT_EQ(ArgsOf(RecordedRuns(Opened())), (std::vector<TArgs>{{address}, {address}}));
    EXPECT_EQ(address.rfind("https://", 0), 0u);
    EXPECT_EQ(Utf8FromStr(UpdateDescriptionAddress), address + "update/solvaneview.update");
}
