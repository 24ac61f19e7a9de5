// The caption file of a folder and the caption edit: names compared exactly, and two processes
// editing captions of one folder.
#include "app/Captions.h"

#include "platform/rtl/FolderLock.h"
#include "platform/rtl/SysUtils.h"
#include "tests/ExternalTool.h"
#include "tests/system/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string Bom = "\xEF\xBB\xBF";

std::string ReadBytes(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

String Str(const fs::path& Path) {
    return StrFromUtf8(Path.string());
}

// Opens Folder's captions and commits Text as the caption of its picture Name, waiting for
// another holder of the folder's lock at most Patience.
std::optional<String> Caption(TCaptions& Captions, const fs::path& Folder, const char* Name,
                              const String& Text, std::chrono::milliseconds Patience = {}) {
    EXPECT_TRUE(Captions.BeginCaptionEdit(Str(Folder / Name)));
    return Captions.CommitCaptionEdit(Text, Patience);
}

// Another holder of a folder's lock, on a descriptor of its own as another process holds it, until
// told to let go; never told (the caller waited for the lock), it gives up after 20 seconds, so
// that the test ends.
class THeldLock {
public:
    explicit THeldLock(const fs::path& Folder) : FLock(std::in_place, Str(Folder)) {
        FHolder = std::thread([this] {
            std::unique_lock lock(FMutex);
            FGaveUp = !FTold.wait_for(lock, std::chrono::seconds(20), [this] { return FLetGo; });
            FLock.reset();
        });
    }
    ~THeldLock() {
        if (FHolder.joinable()) LetGo();
    }
    THeldLock(const THeldLock&) = delete;
    THeldLock& operator=(const THeldLock&) = delete;

    // Lets go and waits for the holder's end; false when it had given up before.
    bool LetGo() {
        {
            const std::lock_guard lock(FMutex);
            FLetGo = true;
        }
        FTold.notify_one();
        FHolder.join();
        return !FGaveUp;
    }

private:
    std::optional<TFolderLock> FLock;
    std::mutex FMutex;
    std::condition_variable FTold;
    bool FLetGo = false;
    bool FGaveUp = false;
    std::thread FHolder;
};

// Text as a UTF-16 file with its mark, low byte first.
std::string Utf16File(const std::u16string& Text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : Text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

} // namespace

TEST(Captions, ACommittedCaptionIsWrittenAsUtf8WithMarkAndCrLf) {
    ScratchFolder folder;
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(Caption(captions, folder.Path(), "a2.jpg", u"Grüße"), String(u"Grüße"));
    EXPECT_EQ(ReadBytes(folder.Path() / ".description"), Bom + "a2.jpg=Grüße\r\n");
    EXPECT_FALSE(captions.IsEditing());

    // A second caption adds a line; a new load reads both back.
    Caption(captions, folder.Path(), "b.png", u"zwei");
    TCaptions again;
    ASSERT_TRUE(again.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(again.CaptionOf(Str(folder.Path() / "a2.jpg")), String(u"Grüße"));
    EXPECT_EQ(again.CaptionOf(Str(folder.Path() / "b.png")), String(u"zwei"));
    EXPECT_FALSE(again.CaptionOf(Str(folder.Path() / "c.png")).has_value());
    EXPECT_EQ(again.Lines().Count(), 2);
}

TEST(Captions, FilesAreReadWithOrWithoutMark) {
    struct Case {
        std::string Bytes;
        const char16_t* Expected;
    };
    for (const Case& c : {Case{Bom + "a2.jpg=eins\r\nb.png=zwei\r\n", u"eins"},
                          Case{"a2.jpg=ohne Marke\nb.png=zwei", u"ohne Marke"},
                          Case{"a2.jpg.bak=nein\r\na2.jpg=ja=doch\r\n", u"ja=doch"}}) {
        SCOPED_TRACE(c.Bytes);
        ScratchFolder folder;
        WriteFileBytes(folder.Path() / ".description", c.Bytes);
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "a2.jpg")), String(c.Expected));
    }
}

// A rewrite keeps the file as it was written: UTF-8 with or without its mark, or UTF-16 with
// its mark; a new file is UTF-8 with the mark.
TEST(Captions, ARewriteKeepsTheFilesEncodingAndMark) {
    struct Case {
        const char* Name;
        std::string Before; // empty: no file
        std::string After;
    };
    const Case cases[] = {
        {"UTF-8 without a mark", "b.png=zwei\r\n", "b.png=zwei\r\na.jpg=Grüße\r\n"},
        {"UTF-8 with its mark", Bom + "b.png=zwei\r\n", Bom + "b.png=zwei\r\na.jpg=Grüße\r\n"},
        {"UTF-16", Utf16File(u"b.png=zwei\r\n"), Utf16File(u"b.png=zwei\r\na.jpg=Grüße\r\n")},
        {"no file", "", Bom + "a.jpg=Grüße\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        const fs::path file = folder.Path() / ".description";
        if (!c.Before.empty()) WriteFileBytes(file, c.Before);
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(Caption(captions, folder.Path(), "a.jpg", u"Grüße"), String(u"Grüße"));
        EXPECT_EQ(ReadBytes(file), c.After);
    }
}

// A caption file another program wrote (python3's codecs here) in UTF-8 or in UTF-16 of either
// byte order, each with its mark: its lines read as written, and an edit writes its line in the
// file's own encoding, so that the whole file decodes strictly in it, mark first, to the old lines
// and the new one; a second load reads them all back.
TEST(Captions, AnEditWritesInTheEncodingOfTheFile) {
    const std::string before = "b.png=zwei \U0001F4F7\r\n\u00E4.jpg=Gr\u00FC\u00DFe\r\n";
    for (const char* codec : {"utf-8", "utf-16-le", "utf-16-be"}) {
        SCOPED_TRACE(codec);
        ScratchFolder folder;
        const fs::path file = folder.Path() / ".description";
        const fs::path text = folder.Path() / "text.txt";
        // Code run with the text file, the caption file and the codec as its arguments.
        const auto python = [&](const std::string& Code, std::string& Output) {
            return RunTool("python3 -c 'import sys; " + Code + "' '" + text.string() + "' '" +
                               file.string() + "' " + codec,
                           Output);
        };
        WriteFileBytes(text, before);
        std::string output;
        ASSERT_TRUE(python("open(sys.argv[2], \"wb\").write((\"\\ufeff\" + open(sys.argv[1], "
                           "\"rb\").read().decode(\"utf-8\")).encode(sys.argv[3]))",
                           output))
            << output;
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "b.png")), String(u"zwei \U0001F4F7"));
        EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "\u00E4.jpg")),
                  String(u"Gr\u00FC\u00DFe"));

        EXPECT_EQ(Caption(captions, folder.Path(), "c.png", u"drei \u20AC"),
                  String(u"drei \u20AC"));
        // Decoded strictly by the file's codec and written out in UTF-8.
        ASSERT_TRUE(python("sys.stdout.buffer.write(open(sys.argv[2], \"rb\").read()"
                           ".decode(sys.argv[3]).encode(\"utf-8\"))",
                           output))
            << "the file does not decode as " << codec;
        EXPECT_EQ(output, "\uFEFF" + before + "c.png=drei \u20AC\r\n");
        TCaptions again;
        ASSERT_TRUE(again.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(again.Lines().Count(), 3);
        EXPECT_EQ(again.CaptionOf(Str(folder.Path() / "\u00E4.jpg")), String(u"Gr\u00FC\u00DFe"));
        EXPECT_EQ(again.CaptionOf(Str(folder.Path() / "c.png")), String(u"drei \u20AC"));
    }
}

// A rewrite keeps each line's end as the file has it (CR LF, LF, CR, none after the last line),
// so that only the changed line differs, its own end kept; a new line ends as most lines of the
// file do, and a line without an end gets that one once a line follows it.
TEST(Captions, ARewriteKeepsTheLineEndsOfTheFile) {
    const std::string mark = "=every name below ends at its first =";
    struct Case {
        const char* Name;
        std::string Before;
        const char* Picture;
        const char16_t* Text;
        std::string After;
    };
    const Case cases[] = {
        {"LF, a line changed", Bom + "a.jpg=eins\nb.jpg=zwei\nc.jpg=drei\n", "b.jpg", u"neu",
         Bom + "a.jpg=eins\nb.jpg=neu\nc.jpg=drei\n"},
        {"LF, a line added", "a.jpg=eins\nb.jpg=zwei\n", "d.jpg", u"vier",
         "a.jpg=eins\nb.jpg=zwei\nd.jpg=vier\n"},
        {"LF, a line deleted", "a.jpg=eins\nb.jpg=zwei\nc.jpg=drei\n", "b.jpg", u"",
         "a.jpg=eins\nc.jpg=drei\n"},
        {"mixed, a line changed", "a.jpg=eins\r\nb.jpg=zwei\nc.jpg=\xE9t\xE9\rx.jpg=letzte",
         "b.jpg", u"neu", "a.jpg=eins\r\nb.jpg=neu\nc.jpg=\xE9t\xE9\rx.jpg=letzte"},
        {"mixed, the last line changed", "a.jpg=eins\r\nx.jpg=letzte", "x.jpg", u"neu",
         "a.jpg=eins\r\nx.jpg=neu"},
        {"mixed, a line added", "a.jpg=eins\r\nb.jpg=zwei\n\nc.jpg=\xE9t\xE9\n", "d.jpg", u"vier",
         "a.jpg=eins\r\nb.jpg=zwei\n\nc.jpg=\xE9t\xE9\nd.jpg=vier\n"},
        {"a line added after a last line without an end", "a.jpg=eins\rx.jpg=letzte", "d.jpg",
         u"vier", "a.jpg=eins\rx.jpg=letzte\rd.jpg=vier\r"},
        {"LF, a line moved below the mark", "a.jpg=eins\nc.jpg=drei\n", "a.jpg", u"p=q",
         "c.jpg=drei\n" + mark + "\na.jpg=p=q\n"},
        {"LF, below the mark", "a.jpg=eins\n" + mark + "\nb.jpg=x=y\n", "b.jpg", u"v=w",
         "a.jpg=eins\n" + mark + "\nb.jpg=v=w\n"},
        // A mark line with no line after it, and a second one, stay where they are.
        {"a mark line last", "a.jpg=eins\n" + mark + "\n", "a.jpg", u"neu",
         "a.jpg=neu\n" + mark + "\n"},
        {"a mark line last, without an end", "a.jpg=eins\r\n" + mark, "d.jpg", u"vier",
         "a.jpg=eins\r\nd.jpg=vier\r\n" + mark},
        {"two mark lines", "a.jpg=eins\n" + mark + "\nb.jpg=x=y\n" + mark + "\nc.jpg=p\n", "c.jpg",
         u"q", "a.jpg=eins\n" + mark + "\nb.jpg=x=y\n" + mark + "\nc.jpg=q\n"},
        {"UTF-16, two mark lines",
         Utf16File(u"a.jpg=eins\n=every name below ends at its first =\n"
                   u"=every name below ends at its first =\n"),
         "a.jpg", u"neu",
         Utf16File(u"a.jpg=neu\n=every name below ends at its first =\n"
                   u"=every name below ends at its first =\n")},
        {"UTF-16, LF", Utf16File(u"b.png=zwei\na.jpg=eins\n"), "a.jpg", u"Grüße",
         Utf16File(u"b.png=zwei\na.jpg=Grüße\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        const fs::path file = folder.Path() / ".description";
        WriteFileBytes(file, c.Before);
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        Caption(captions, folder.Path(), c.Picture, c.Text);
        EXPECT_EQ(ReadBytes(file), c.After);
    }
}

TEST(Captions, EscWritesNothing) {
    ScratchFolder folder;
    const std::string before = Bom + "a.jpg=alt\r\n";
    WriteFileBytes(folder.Path() / ".description", before);
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    for (const char* name : {"a.jpg", "new.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / name)));
        captions.SetEditCancelled(true);
        EXPECT_FALSE(captions.CommitCaptionEdit(u"neu").has_value());
        EXPECT_FALSE(captions.IsEditing());
        EXPECT_EQ(ReadBytes(folder.Path() / ".description"), before);
    }
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "a.jpg")), String(u"alt"));

    // Esc then Enter: the last key decides.
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "a.jpg")));
    captions.SetEditCancelled(true);
    captions.SetEditCancelled(false);
    EXPECT_EQ(captions.CommitCaptionEdit(u"neu"), String(u"neu"));
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "a.jpg")), String(u"neu"));
}

TEST(Captions, ClearingTheOnlyCaptionDeletesTheFile) {
    ScratchFolder folder;
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    Caption(captions, folder.Path(), "a.jpg", u"eins");
    ASSERT_TRUE(fs::exists(folder.Path() / ".description"));
    // Deleting the line leaves the label as it was (no new text).
    EXPECT_FALSE(Caption(captions, folder.Path(), "a.jpg", u"").has_value());
    EXPECT_FALSE(fs::exists(folder.Path() / ".description"));
    EXPECT_EQ(captions.Lines().Count(), 0);

    // An empty text for a picture without a caption is stored as an empty caption.
    EXPECT_EQ(Caption(captions, folder.Path(), "b.jpg", u""), String(u""));
    EXPECT_EQ(ReadBytes(folder.Path() / ".description"), Bom + "b.jpg=\r\n");

    // Removing a deleted picture's caption saves, and removes the file with the last line.
    captions.RemoveCaption(Str(folder.Path() / "b.jpg"));
    EXPECT_FALSE(fs::exists(folder.Path() / ".description"));
}

// Another program changes or deletes the line of a.jpg while its edit is open (the edit began
// from "mine"). A cleared field leaves their line as they wrote it: nothing is joined to an empty
// text, and a line they deleted does not come back empty. A typed text follows theirs after
// " / ", or stands alone when they left no text.
TEST(Captions, AnEditCommittedOverAnotherProgramsChangeKeepsTheirLine) {
    struct Case {
        const char* Name;
        std::string Theirs;    // the file another program wrote, without its mark
        const char16_t* Typed; // the field's text at the commit
        std::string After;     // the file after the commit, without its mark
        const char16_t* Label; // what the commit returns; nullptr for none
    };
    const Case cases[] = {
        {"changed, cleared", "a.jpg=theirs\r\nb.jpg=zwei\r\n", u"",
         "a.jpg=theirs\r\nb.jpg=zwei\r\n", nullptr},
        {"deleted, cleared", "b.jpg=zwei\r\n", u"", "b.jpg=zwei\r\n", nullptr},
        {"emptied, cleared", "a.jpg=\r\nb.jpg=zwei\r\n", u"", "a.jpg=\r\nb.jpg=zwei\r\n", nullptr},
        {"changed, typed", "a.jpg=theirs\r\nb.jpg=zwei\r\n", u"meins",
         "a.jpg=theirs / meins\r\nb.jpg=zwei\r\n", u"theirs / meins"},
        {"deleted, typed", "b.jpg=zwei\r\n", u"meins", "b.jpg=zwei\r\na.jpg=meins\r\n", u"meins"},
        {"emptied, typed", "a.jpg=\r\nb.jpg=zwei\r\n", u"meins", "a.jpg=meins\r\nb.jpg=zwei\r\n",
         u"meins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        const fs::path file = folder.Path() / ".description";
        WriteFileBytes(file, Bom + "a.jpg=mine\r\nb.jpg=zwei\r\n");
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "a.jpg")));
        WriteFileBytes(file, Bom + c.Theirs);
        const std::optional<String> label = captions.CommitCaptionEdit(c.Typed);
        EXPECT_EQ(ReadBytes(file), Bom + c.After);
        if (c.Label != nullptr) {
            EXPECT_EQ(label, String(c.Label));
        } else {
            EXPECT_FALSE(label.has_value());
        }
    }
}

TEST(Captions, ANameHoldingAnEqualsSignKeepsOneLine) {
    ScratchFolder folder;
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    Caption(captions, folder.Path(), "x=y.jpg", u"erste");
    Caption(captions, folder.Path(), "x=y.jpg", u"zweite");
    EXPECT_EQ(ReadBytes(folder.Path() / ".description"), Bom + "x/3Dy.jpg=zweite\r\n");
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "x=y.jpg")), String(u"zweite"));
    EXPECT_EQ(IndexOfCaption(captions.Lines(), u"x=y.jpg"), 0);
    EXPECT_EQ(IndexOfCaption(captions.Lines(), u"y.jpg"), -1);
    EXPECT_EQ(IndexOfCaption(captions.Lines(), u"x"), -1);

    // The line as older files hold it is found too, and an edit puts the new line in its place.
    WriteFileBytes(folder.Path() / ".description", Bom + "x=y.jpg=alt\r\n");
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "x=y.jpg")), String(u"alt"));
    EXPECT_EQ(IndexOfCaption(captions.Lines(), u"x=y.jpg"), 0);
    Caption(captions, folder.Path(), "x=y.jpg", u"neu");
    EXPECT_EQ(ReadBytes(folder.Path() / ".description"), Bom + "x/3Dy.jpg=neu\r\n");
}

// Names that hold "=", CR or LF beside the names they begin or end with, each captioned by one
// process and read back by another: every picture keeps its own caption, and the lines of the
// plain names are written as they always were.
TEST(Captions, NamesHoldingAnEqualsSignOrALineBreakKeepTheirOwnCaptions) {
    struct Picture {
        std::string Name;
        String Text;
    };
    const std::vector<Picture> pictures = {{"x.jpg", u"plain"},
                                           {"x.jpg=y.jpg", u"with equals"},
                                           {"y.jpg", u"y"},
                                           {"a\nb.jpg", u"line feed"},
                                           {"b.jpg", u"b"},
                                           {"c\rd.jpg", u"carriage return"},
                                           {"d.jpg", u"d"},
                                           {"e\r\nf=.jpg", u"all three=and more"},
                                           {"f=.jpg", u"f="},
                                           {"=", u"only equals"},
                                           {"g\xE9\n.jpg", u"not UTF-8"},
                                           {"\n", u"only a line feed"}};
    // In both orders, so that no name's line comes first by chance.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        ScratchFolder folder;
        for (const Picture& picture : pictures)
            WriteFileBytes(folder.Path() / picture.Name, "picture");
        const auto writer = [&] {
            TCaptions captions;
            if (!captions.LoadCaptions(Str(folder.Path()))) return false;
            std::vector<Picture> order = pictures;
            if (reversed) std::reverse(order.begin(), order.end());
            for (const Picture& picture : order) {
                if (!captions.BeginCaptionEdit(
                        StrFromFileSystemName((folder.Path() / picture.Name).string())) ||
                    captions.CommitCaptionEdit(picture.Text) != picture.Text)
                    return false;
            }
            return true;
        };
        ASSERT_EQ(RunSideBySide({writer}), std::vector<bool>{true});

        TCaptions again;
        ASSERT_TRUE(again.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(again.Lines().Count(), static_cast<int32_t>(pictures.size()));
        for (const Picture& picture : pictures)
            EXPECT_EQ(
                again.CaptionOf(StrFromFileSystemName((folder.Path() / picture.Name).string())),
                picture.Text)
                << picture.Name;
        const std::string file = ReadBytes(folder.Path() / ".description");
        ASSERT_TRUE(file.starts_with(Bom));
        // Each line with the line end before it.
        const std::string bytes = "\n" + file.substr(Bom.size());
        for (const char* line : {"\nx.jpg=plain\r", "\ny.jpg=y\r", "\nb.jpg=b\r", "\nd.jpg=d\r"})
            EXPECT_NE(bytes.find(line), std::string::npos) << line;
    }
}

// A file as the program wrote it before names were escaped: a name holding "=" as it is, in a
// line that reads as several splits. A line is the one of the longest name of the folder that
// it begins with, so each picture keeps its caption; without such a file the line reads as it
// always did. An edit of another picture writes every other line back byte for byte.
TEST(Captions, AnOlderFileReadsAsItWasWritten) {
    const std::string lines = "x.jpg=y.jpg=of the other\r\nx.jpg=own\r\nz.jpg=a=b/c\r\n";
    struct Case {
        std::vector<std::string> Files;
        const char16_t* Plain;  // the caption of x.jpg
        const char16_t* Equals; // the caption of x.jpg=y.jpg, when it is a file
    };
    for (const Case& c : {Case{{"x.jpg", "x.jpg=y.jpg", "z.jpg"}, u"own", u"of the other"},
                          Case{{"x.jpg", "z.jpg"}, u"y.jpg=of the other", nullptr}}) {
        SCOPED_TRACE(c.Files.size());
        ScratchFolder folder;
        for (const std::string& name : c.Files)
            WriteFileBytes(folder.Path() / name, "picture");
        WriteFileBytes(folder.Path() / ".description", Bom + lines);
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "x.jpg")), String(c.Plain));
        if (c.Equals != nullptr) {
            EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "x.jpg=y.jpg")), String(c.Equals));
        }
        EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "z.jpg")), String(u"a=b/c"));

        Caption(captions, folder.Path(), "new.jpg", u"neu");
        EXPECT_EQ(ReadBytes(folder.Path() / ".description"), Bom + lines + "new.jpg=neu\r\n");
    }

    // Captioning x.jpg beside x.jpg=y.jpg replaces its own line, not the other's.
    ScratchFolder folder;
    for (const char* name : {"x.jpg", "x.jpg=y.jpg"})
        WriteFileBytes(folder.Path() / name, "picture");
    WriteFileBytes(folder.Path() / ".description", Bom + "x.jpg=y.jpg=of the other\r\n");
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    EXPECT_FALSE(captions.CaptionOf(Str(folder.Path() / "x.jpg")).has_value());
    Caption(captions, folder.Path(), "x.jpg", u"own");
    EXPECT_EQ(ReadBytes(folder.Path() / ".description"),
              Bom + "x.jpg=y.jpg=of the other\r\nx.jpg=own\r\n");
    Caption(captions, folder.Path(), "x.jpg", u"");
    EXPECT_EQ(ReadBytes(folder.Path() / ".description"), Bom + "x.jpg=y.jpg=of the other\r\n");
}

// A caption holding "=" typed for "m.jpg" in a folder that also holds "m.jpg=n.jpg": the text
// never gives the line to the longer name, whatever the file held before (nothing, an older line
// of the longer name, an older line of its own), and the lines written before read as they were
// written. Each step is read back by a reader of its own.
TEST(Captions, ACaptionsTextNeverGivesItsLineToAnotherName) {
    const std::string mark = "=every name below ends at its first =\r\n";
    struct Case {
        const char* Name;
        std::string Before;  // the caption file before, without its mark
        const char16_t* Own; // the older caption of m.jpg=n.jpg, if any
        std::string After;   // the file once m.jpg has the caption "n.jpg=cap 1"
    };
    const Case cases[] = {
        {"no file", "", nullptr, Bom + mark + "m.jpg=n.jpg=cap 1\r\n"},
        {"an older line of the longer name", "m.jpg=n.jpg=cap 0\r\n", u"cap 0",
         Bom + "m.jpg=n.jpg=cap 0\r\n" + mark + "m.jpg=n.jpg=cap 1\r\n"},
        {"older lines of both", "m.jpg=old\r\nm.jpg=n.jpg=cap 0\r\nz.jpg=z\r\n", u"cap 0",
         Bom + "m.jpg=n.jpg=cap 0\r\nz.jpg=z\r\n" + mark + "m.jpg=n.jpg=cap 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        for (const char* name : {"m.jpg", "m.jpg=n.jpg", "z.jpg"})
            WriteFileBytes(folder.Path() / name, "picture");
        if (!c.Before.empty()) WriteFileBytes(folder.Path() / ".description", Bom + c.Before);
        const auto readBack = [&](const char* Name) {
            TCaptions reader;
            EXPECT_TRUE(reader.LoadCaptions(Str(folder.Path())));
            return reader.CaptionOf(Str(folder.Path() / Name));
        };
        const auto own = [&] {
            return c.Own != nullptr ? std::optional<String>(c.Own) : std::nullopt;
        };

        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(Caption(captions, folder.Path(), "m.jpg", u"n.jpg=cap 1"),
                  String(u"n.jpg=cap 1"));
        EXPECT_EQ(ReadBytes(folder.Path() / ".description"), c.After);
        EXPECT_EQ(readBack("m.jpg"), String(u"n.jpg=cap 1"));
        EXPECT_EQ(readBack("m.jpg=n.jpg"), own());

        // A text without "=" for it stays below the mark; the older lines keep their bytes.
        Caption(captions, folder.Path(), "m.jpg", u"cap 2");
        EXPECT_EQ(readBack("m.jpg"), String(u"cap 2"));
        EXPECT_EQ(readBack("m.jpg=n.jpg"), own());
        // The longer name's own caption, with "=" in its text too, and another picture's.
        Caption(captions, folder.Path(), "m.jpg=n.jpg", u"=cap 3=");
        Caption(captions, folder.Path(), "n.jpg", u"m.jpg=");
        EXPECT_EQ(readBack("m.jpg"), String(u"cap 2"));
        EXPECT_EQ(readBack("m.jpg=n.jpg"), String(u"=cap 3="));
        EXPECT_EQ(readBack("n.jpg"), String(u"m.jpg="));
        if (c.Before.find("z.jpg") != std::string::npos) {
            EXPECT_EQ(readBack("z.jpg"), String(u"z"));
        }

        // Cleared, the lines below the mark go, and the mark with the last of them.
        for (const char* name : {"m.jpg", "m.jpg=n.jpg", "n.jpg"})
            Caption(captions, folder.Path(), name, u"");
        const std::string left = c.Before.find("z.jpg") != std::string::npos ? "z.jpg=z\r\n" : "";
        EXPECT_EQ(fs::exists(folder.Path() / ".description"), !left.empty());
        if (!left.empty()) {
            EXPECT_EQ(ReadBytes(folder.Path() / ".description"), Bom + left);
        }
    }
}

TEST(Captions, AnEditEndsWithItsFolder) {
    ScratchFolder first, second;
    WriteFileBytes(second.Path() / ".description", Bom + "a.jpg=zweiter Ordner\r\n");
    const std::string secondBefore = ReadBytes(second.Path() / ".description");
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(first.Path())));

    // Another folder opened while the edit is open: the edit is dropped, nothing is written.
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(first.Path() / "a.jpg")));
    ASSERT_TRUE(captions.LoadCaptions(Str(second.Path())));
    EXPECT_FALSE(captions.IsEditing());
    EXPECT_FALSE(captions.CommitCaptionEdit(u"neu").has_value());
    EXPECT_EQ(ReadBytes(second.Path() / ".description"), secondBefore);
    EXPECT_FALSE(fs::exists(first.Path() / ".description"));

    // Closing the folder drops an edit too.
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(second.Path() / "a.jpg")));
    captions.Clear();
    EXPECT_FALSE(captions.CommitCaptionEdit(u"neu").has_value());
    EXPECT_EQ(ReadBytes(second.Path() / ".description"), secondBefore);

    // An edit keyed to a picture of another folder never writes into the open one.
    ASSERT_TRUE(captions.LoadCaptions(Str(second.Path())));
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(first.Path() / "a.jpg")));
    EXPECT_FALSE(captions.CommitCaptionEdit(u"neu").has_value());
    EXPECT_EQ(ReadBytes(second.Path() / ".description"), secondBefore);

    // Only one edit at a time; a line break in the text does not start a line.
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(second.Path() / "b.jpg")));
    EXPECT_FALSE(captions.BeginCaptionEdit(Str(second.Path() / "a.jpg")));
    EXPECT_EQ(captions.EditPath(), Str(second.Path() / "b.jpg"));
    EXPECT_EQ(captions.CommitCaptionEdit(u"eins\r\nzwei"), String(u"eins  zwei"));
    EXPECT_EQ(ReadBytes(second.Path() / ".description"),
              Bom + "a.jpg=zweiter Ordner\r\nb.jpg=eins  zwei\r\n");
}

TEST(Captions, AnUnreadableFileIsNeverReplaced) {
    ScratchFolder folder;
    fs::create_directory(folder.Path() / ".description");
    TCaptions captions;
    EXPECT_FALSE(captions.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(captions.Lines().Count(), 0);
    // The edit is refused with the reason, which the window shows.
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "a.jpg")));
    EXPECT_THROW(captions.CommitCaptionEdit(u"neu"), EReadError);
    EXPECT_FALSE(captions.IsEditing());
    EXPECT_TRUE(fs::is_directory(folder.Path() / ".description"));

    // Without a folder nothing is read or written.
    TCaptions none;
    EXPECT_TRUE(none.LoadCaptions(u""));
    EXPECT_FALSE(none.CaptionOf(u"/a.jpg").has_value());
    EXPECT_TRUE(none.BeginCaptionEdit(u"/a.jpg"));
    EXPECT_FALSE(none.CommitCaptionEdit(u"x").has_value());
}

// A caption file replaced by a FIFO (no size, a writer that may never come) reads as no captions
// at once, without raising, and is never written over; the lines follow the file once it is a
// file again, and a file that could not be read is read again at the next look.
TEST(Captions, AFifoReadsAsNoCaptionsAndIsReadAgainLater) {
    ScratchFolder folder;
    const fs::path file = folder.Path() / ".description";
    ASSERT_EQ(std::system(("mkfifo '" + file.string() + "'").c_str()), 0);
    TCaptions captions;
    EXPECT_FALSE(captions.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(captions.Lines().Count(), 0);
    EXPECT_FALSE(captions.CaptionOf(Str(folder.Path() / "a.jpg")).has_value());
    EXPECT_TRUE(captions.ReadIfChanged()); // not read: looked at again
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "a.jpg")));
    EXPECT_THROW(captions.CommitCaptionEdit(u"neu"), EReadError);
    EXPECT_EQ(fs::status(file).type(), fs::file_type::fifo);

    fs::remove(file);
    WriteFileBytes(file, Bom + "a.jpg=eins\r\n");
    EXPECT_TRUE(captions.ReadIfChanged());
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "a.jpg")), String(u"eins"));
    EXPECT_FALSE(captions.ReadIfChanged());
}

// A load takes time in proportion to the file's lines: ten times the lines take about ten times
// as long as the small file in this same run, not a hundred times (each line counted over every
// line before it). The fastest of three loads of each is compared, and a failing ratio is
// measured once more before it counts.
TEST(Captions, ALoadTakesTimeInProportionToTheLines) {
    ScratchFolder small, large;
    for (const auto& [folder, count] : {std::pair{&small, 5000}, std::pair{&large, 50000}}) {
        std::string text = Bom;
        for (int i = 0; i < count; ++i)
            text += "picture" + std::to_string(i) + ".jpg=caption " + std::to_string(i) + "\r\n";
        WriteFileBytes(folder->Path() / ".description", text);
    }
    const auto fastestLoad = [](const ScratchFolder& Folder, int32_t Lines) {
        auto fastest = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < 3; ++round) {
            TCaptions captions;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(captions.LoadCaptions(Str(Folder.Path())));
            fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
            EXPECT_EQ(captions.Lines().Count(), Lines);
        }
        return fastest;
    };
    double ratio = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto smallTime = fastestLoad(small, 5000);
        const auto largeTime = fastestLoad(large, 50000);
        ratio = std::chrono::duration<double>(largeTime) / std::chrono::duration<double>(smallTime);
        if (ratio < 30) break;
    }
    EXPECT_LT(ratio, 30);
}

// The viewer's own save is no change of the file by another program: the lines it wrote are not
// read again.
TEST(Captions, AnOwnSaveIsNotReadAgain) {
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / ".description", Bom + "a.jpg=eins\r\n");
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    Caption(captions, folder.Path(), "b.jpg", u"zwei");
    EXPECT_FALSE(captions.ReadIfChanged());
    Caption(captions, folder.Path(), "a.jpg", u"");
    Caption(captions, folder.Path(), "b.jpg", u""); // the last line: the file is deleted
    ASSERT_FALSE(fs::exists(folder.Path() / ".description"));
    EXPECT_FALSE(captions.ReadIfChanged());
    // Another program's write is read.
    WriteFileBytes(folder.Path() / ".description", Bom + "a.jpg=drei\r\n");
    EXPECT_TRUE(captions.ReadIfChanged());
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "a.jpg")), String(u"drei"));
}

TEST(Captions, AFailedWriteRaisesAndKeepsTheOldFile) {
    ScratchFolder folder;
    const std::string before = Bom + "a.jpg=alt\r\n";
    WriteFileBytes(folder.Path() / ".description", before);
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    // The folder goes away under the viewer: the new file cannot be made beside the old one.
    const fs::path moved = folder.Path().string() + "-moved";
    fs::rename(folder.Path(), moved);
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "a.jpg")));
    EXPECT_THROW(captions.CommitCaptionEdit(u"neu"), Exception);
    fs::rename(moved, folder.Path());
    EXPECT_EQ(ReadBytes(folder.Path() / ".description"), before);
}

TEST(Captions, ASingleByteFileKeepsEveryLineTheEditDidNotTouch) {
    // As a program writing Windows-1252 leaves it: no mark, CR LF, e-acute as E9, euro as 80.
    const std::string first = "caf\xE9.jpg=Cr\xE8me br\xFBl\xE9\x65";
    const std::string second = "b.png=Stra\xDF\x65";
    const std::string third = "d.gif=5 \x80 na\xEFve";
    ScratchFolder folder;
    const fs::path file = folder.Path() / ".description";
    WriteFileBytes(file, first + "\r\n" + second + "\r\n" + third + "\r\n");

    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "café.jpg")), String(u"Crème brûlée"));
    EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "d.gif")), String(u"5 € naïve"));
    EXPECT_EQ(Caption(captions, folder.Path(), "b.png", u"Grüße neu"), String(u"Grüße neu"));
    EXPECT_EQ(ReadBytes(file), first + "\r\nb.png=Grüße neu\r\n" + third + "\r\n");

    // Read again, each line in its own encoding; a new picture's line is added as UTF-8.
    TCaptions again;
    ASSERT_TRUE(again.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(again.CaptionOf(Str(folder.Path() / "b.png")), String(u"Grüße neu"));
    EXPECT_EQ(again.CaptionOf(Str(folder.Path() / "café.jpg")), String(u"Crème brûlée"));
    Caption(again, folder.Path(), "e.png", u"€");
    EXPECT_EQ(ReadBytes(file), first + "\r\nb.png=Grüße neu\r\n" + third + "\r\ne.png=€\r\n");

    // Once no line of the other code page is left, the file is UTF-8, still without a mark.
    Caption(again, folder.Path(), "café.jpg", u"");
    Caption(again, folder.Path(), "d.gif", u"neu");
    EXPECT_EQ(ReadBytes(file), "b.png=Grüße neu\r\nd.gif=neu\r\ne.png=€\r\n");
}

// Characters past U+FFFF whose low surrogate falls in U+DC80..U+DCFF (the camera emoji
// F0 9F 93 B7 and the like), beside bytes that are not UTF-8: a line the edit did not touch is
// written back byte for byte, and a picture named by such a character gets its own line.
TEST(Captions, EmojiAndBytesThatAreNotUtf8KeepEveryUntouchedLine) {
    const std::string camera = "\xF0\x9F\x93\xB7", skull = "\xF0\x9F\x92\x80";
    const std::string untouched[] = {
        "b.png=" + camera + " cam",
        camera + ".png=" + skull + "\xF0\x9F\x92\xA9",
        "x\xB7" + camera + "\xB7.png=" + camera,    // kept bytes around the character
        "c\xE9.png=" + camera + "\xF0\x9F\x93\xBF", // a Latin-1 name, UTF-8 text
        "d.png=\xF0\x9F\x93\xE9 cut short",         // no character: the bytes as they were
    };
    for (const bool marked : {true, false})
        for (const std::string& line : untouched) {
            SCOPED_TRACE(line);
            ScratchFolder folder;
            const fs::path file = folder.Path() / ".description";
            const std::string head = marked ? Bom : "";
            WriteFileBytes(file, head + line + "\r\na.png=eins\r\n");
            TCaptions captions;
            ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
            Caption(captions, folder.Path(), "a.png", u"zwei");
            EXPECT_EQ(ReadBytes(file), head + line + "\r\na.png=zwei\r\n");
        }

    // The picture named by the emoji itself: its caption is read, changed and added by name.
    ScratchFolder folder;
    const fs::path file = folder.Path() / ".description";
    WriteFileBytes(file, Bom + "b.png=" + camera + "\r\n");
    const String picture = IncludeTrailingPathDelimiter(Str(folder.Path())) + u"\U0001F4F7.png";
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    ASSERT_TRUE(captions.BeginCaptionEdit(picture));
    EXPECT_EQ(captions.CommitCaptionEdit(u"\U0001F4F7 neu"), String(u"\U0001F4F7 neu"));
    EXPECT_EQ(ReadBytes(file),
              Bom + "b.png=" + camera + "\r\n" + camera + ".png=" + camera + " neu\r\n");
    TCaptions again;
    ASSERT_TRUE(again.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(again.CaptionOf(picture), String(u"\U0001F4F7 neu"));
}

// A picture whose name is not UTF-8 (Latin-1 bytes here): its line holds the name's bytes and
// the text in UTF-8, and the text reads back as typed, after another window's change in the
// folder and through an edit of it; the file keeps its mark.
TEST(Captions, ANameThatIsNotUtf8KeepsItsCaptionAsTyped) {
    const std::string latin = "\xC9t\xE9.jpg";
    ScratchFolder folder;
    const fs::path file = folder.Path() / ".description";
    const String picture =
        IncludeTrailingPathDelimiter(Str(folder.Path())) + StrFromFileSystemName(latin);
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    ASSERT_TRUE(captions.BeginCaptionEdit(picture));
    EXPECT_EQ(captions.CommitCaptionEdit(u"été"), String(u"été"));
    EXPECT_EQ(ReadBytes(file), Bom + latin + "=été\r\n");

    // Another window captions another picture: the line goes back as it was.
    TCaptions other;
    ASSERT_TRUE(other.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(other.CaptionOf(picture), String(u"été"));
    Caption(other, folder.Path(), "b.png", u"zwei");
    EXPECT_EQ(ReadBytes(file), Bom + latin + "=été\r\nb.png=zwei\r\n");

    // The first window reads the folder's captions again and edits the caption it shows.
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    const std::optional<String> shown = captions.CaptionOf(picture);
    EXPECT_EQ(shown, String(u"été"));
    ASSERT_TRUE(captions.BeginCaptionEdit(picture));
    EXPECT_EQ(captions.CommitCaptionEdit(shown.value_or(u"") + u"x"), String(u"étéx"));
    EXPECT_EQ(ReadBytes(file), Bom + latin + "=étéx\r\nb.png=zwei\r\n");
    EXPECT_EQ(captions.Lines()[0], StrFromFileSystemName(latin) + u"=étéx");
}

// Lines that are not UTF-8, each read with the name and the text by their own rules: as this
// program writes a name that is not UTF-8 (its bytes, then the text in UTF-8), and as a program
// of a single-byte code page writes a line (Windows-1252 throughout), for a picture named by the
// same bytes or named in UTF-8.
TEST(Captions, ANameAndItsTextAreReadEachByItsOwnRule) {
    struct Case {
        std::string Line;
        std::string Name; // the picture's name on the file system
        const char16_t* Expected;
    };
    for (const Case& c : {
             Case{"\xC9t\xE9.jpg=été", "\xC9t\xE9.jpg", u"été"},
             Case{"\xC9=t.jpg=é=1", "\xC9=t.jpg", u"é=1"},
             Case{"caf\xE9.jpg=Cr\xE8me", "caf\xE9.jpg", u"Crème"},
             Case{"caf\xE9.jpg=Cr\xE8me", "café.jpg", u"Crème"},
             Case{"caf\xE9.jpg=plain", "caf\xE9.jpg", u"plain"},
             Case{"caf\xE9.jpg=plain", "café.jpg", u"plain"},
         }) {
        SCOPED_TRACE(c.Line + " for " + c.Name);
        ScratchFolder folder;
        WriteFileBytes(folder.Path() / ".description", c.Line + "\r\n");
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(captions.CaptionOf(IncludeTrailingPathDelimiter(Str(folder.Path())) +
                                     StrFromFileSystemName(c.Name)),
                  String(c.Expected));
    }
}

// A folder holding two pictures whose names read alike, "été.jpg" in UTF-8 and the same name in
// Latin-1 bytes: each has its own line, which a look-up, an edit and a removal of the other never
// touch, whichever of the two has a line and whoever wrote it.
TEST(Captions, NamesThatReadAlikeInWindows1252AreTwoPictures) {
    const std::string utf8 = "\xC3\xA9t\xC3\xA9.jpg", latin = "\xE9t\xE9.jpg";
    const std::string latinLine = latin + "=latin\r\n", utf8Line = utf8 + "=utf\r\n";
    // As a program of a single-byte code page writes it: Windows-1252 throughout.
    const std::string singleByteLine = latin + "=cr\xE8me\r\n";
    struct Case {
        const char* What;
        std::string Before;           // the caption file
        const char16_t* LatinCaption; // as read; null: none
        const char16_t* Utf8Caption;  // as read; null: none
        std::string Name;             // the picture then changed
        std::optional<String> Text;   // its committed text; none: the picture is deleted
        std::string After;            // the caption file afterwards
    };
    for (const Case& c : {
             Case{"captioning the UTF-8 twin", Bom + latinLine, u"latin", nullptr, utf8, u"neu",
                  Bom + latinLine + utf8 + "=neu\r\n"},
             Case{"deleting the UTF-8 twin", Bom + latinLine, u"latin", nullptr, utf8, std::nullopt,
                  Bom + latinLine},
             Case{"captioning the Latin-1 twin", Bom + utf8Line, nullptr, u"utf", latin, u"neu",
                  Bom + utf8Line + latin + "=neu\r\n"},
             Case{"deleting the Latin-1 twin", Bom + utf8Line, nullptr, u"utf", latin, std::nullopt,
                  Bom + utf8Line},
             Case{"editing the UTF-8 one of two", Bom + latinLine + utf8Line, u"latin", u"utf",
                  utf8, u"neu", Bom + latinLine + utf8 + "=neu\r\n"},
             Case{"editing the Latin-1 one of two", Bom + utf8Line + latinLine, u"latin", u"utf",
                  latin, u"neu", Bom + utf8Line + latin + "=neu\r\n"},
             Case{"deleting the UTF-8 one of two", Bom + latinLine + utf8Line, u"latin", u"utf",
                  utf8, std::nullopt, Bom + latinLine},
             Case{"a single-byte line is the Latin-1 file's", singleByteLine, u"crème", nullptr,
                  utf8, u"neu", singleByteLine + utf8 + "=neu\r\n"},
             Case{"deleting beside a single-byte line", singleByteLine, u"crème", nullptr, utf8,
                  std::nullopt, singleByteLine},
         }) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteFileBytes(folder.Path() / utf8, "u");
        WriteFileBytes(folder.Path() / latin, "l");
        WriteFileBytes(folder.Path() / ".description", c.Before);
        const String folderName = IncludeTrailingPathDelimiter(Str(folder.Path()));
        const auto picture = [&](const std::string& Name) {
            return folderName + StrFromFileSystemName(Name);
        };
        const auto caption = [](const char16_t* Text) {
            return Text == nullptr ? std::nullopt : std::optional<String>(Text);
        };
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(captions.CaptionOf(picture(latin)), caption(c.LatinCaption));
        EXPECT_EQ(captions.CaptionOf(picture(utf8)), caption(c.Utf8Caption));
        if (c.Text) {
            ASSERT_TRUE(captions.BeginCaptionEdit(picture(c.Name)));
            EXPECT_EQ(captions.CommitCaptionEdit(*c.Text), c.Text);
        } else {
            captions.RemoveCaption(picture(c.Name));
        }
        EXPECT_EQ(ReadBytes(folder.Path() / ".description"), c.After);
    }
}

// The file system tells "A.jpg" from "a.jpg": each picture has its own line, which a look-up, an
// edit and a removal of the other never touch.
TEST(Captions, NamesDifferingInCaseAreTwoPictures) {
    const std::string lines = "A.jpg=upper\r\na.jpg=lower\r\n";
    struct Case {
        const char* What;
        const char* Name;
        std::optional<String> Text; // the committed text; none: the picture's file is deleted
        std::string Expected;       // the caption file afterwards
    };
    for (const Case& c : {
             Case{"captioning a.jpg", "a.jpg", u"neu", Bom + "A.jpg=upper\r\na.jpg=neu\r\n"},
             Case{"captioning A.jpg", "A.jpg", u"neu", Bom + "A.jpg=neu\r\na.jpg=lower\r\n"},
             Case{"clearing a.jpg", "a.jpg", u"", Bom + "A.jpg=upper\r\n"},
             Case{"deleting a.jpg", "a.jpg", std::nullopt, Bom + "A.jpg=upper\r\n"},
             Case{"deleting A.jpg", "A.jpg", std::nullopt, Bom + "a.jpg=lower\r\n"},
             Case{"captioning A.JPG", "A.JPG", u"drei", Bom + lines + "A.JPG=drei\r\n"},
             Case{"deleting A.JPG", "A.JPG", std::nullopt, Bom + lines},
         }) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteFileBytes(folder.Path() / ".description", Bom + lines);
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "A.jpg")), String(u"upper"));
        EXPECT_EQ(captions.CaptionOf(Str(folder.Path() / "a.jpg")), String(u"lower"));
        EXPECT_FALSE(captions.CaptionOf(Str(folder.Path() / "A.JPG")).has_value());
        if (c.Text) // a cleared line leaves the label without text
            EXPECT_EQ(Caption(captions, folder.Path(), c.Name, *c.Text),
                      c.Text->empty() ? std::nullopt : c.Text);
        else
            captions.RemoveCaption(Str(folder.Path() / c.Name));
        EXPECT_EQ(ReadBytes(folder.Path() / ".description"), c.Expected);
    }

    // A line kept as the bytes of another code page is matched by its bytes, exactly too.
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / ".description", "CAF\xC9.JPG=gross\r\n");
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    const String folderName = IncludeTrailingPathDelimiter(Str(folder.Path()));
    EXPECT_EQ(captions.CaptionOf(folderName + StrFromFileSystemName("CAF\xC9.JPG")),
              String(u"gross"));
    EXPECT_FALSE(captions.CaptionOf(folderName + StrFromFileSystemName("caf\xE9.jpg")));
}

// A commit while another program holds the folder's lock (held here on a descriptor of its own,
// as another process holds it) after it rewrote the picture's line: the edit began from the line
// read before, and nothing is read or written; the text waits. An edit of the picture again
// starts from the waiting text and replaces it. Once the locks are free, the waiting captions
// are written by the rules of a concurrent change, that of a folder no longer open too; one that
// cannot be saved then is given back with the reason.
TEST(Captions, ACaptionCommittedUnderAnotherProgramsLockWaits) {
    ScratchFolder folder, other;
    const fs::path file = folder.Path() / ".description";
    WriteFileBytes(file, Bom + "a.jpg=old\r\nb.jpg=zwei\r\n");
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    std::optional<TFolderLock> held(std::in_place, Str(folder.Path()));
    const std::string theirs = Bom + "a.jpg=theirs\r\nb.jpg=zwei\r\n";
    WriteFileBytes(file, theirs);

    ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "a.jpg")));
    EXPECT_EQ(captions.EditStartText(), u"old");
    EXPECT_FALSE(captions.CommitCaptionEdit(u"mine").has_value());
    ASSERT_EQ(captions.Pending().size(), 1u);
    EXPECT_EQ(captions.Pending()[0].Path, Str(folder.Path() / "a.jpg"));
    EXPECT_EQ(captions.Pending()[0].Text, u"mine");
    EXPECT_EQ(ReadBytes(file), theirs);

    ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "a.jpg")));
    EXPECT_EQ(captions.EditStartText(), u"mine");
    // Nothing is written of the picture being edited, nor while the lock is held.
    EXPECT_TRUE(captions.WritePending().empty());
    EXPECT_EQ(captions.Pending().size(), 1u);
    EXPECT_FALSE(captions.CommitCaptionEdit(u"mine too").has_value());
    ASSERT_EQ(captions.Pending().size(), 1u);
    EXPECT_EQ(captions.Pending()[0].Text, u"mine too");
    EXPECT_EQ(ReadBytes(file), theirs);

    // In the folder opened next, a caption waits for its lock too, and its file cannot be read.
    ASSERT_TRUE(captions.LoadCaptions(Str(other.Path())));
    std::optional<TFolderLock> heldOther(std::in_place, Str(other.Path()));
    fs::create_directory(other.Path() / ".description");
    EXPECT_FALSE(Caption(captions, other.Path(), "c.jpg", u"drei").has_value());
    ASSERT_EQ(captions.Pending().size(), 2u);

    held.reset();
    heldOther.reset();
    const std::vector<TCaptionNotSaved> notSaved = captions.WritePending();
    ASSERT_EQ(notSaved.size(), 1u);
    EXPECT_EQ(notSaved[0].Path, Str(other.Path() / "c.jpg"));
    EXPECT_EQ(notSaved[0].Reason, u"Cannot open file \"" + Str(other.Path() / ".description") +
                                      u"\". " + SysErrorMessage(EISDIR));
    EXPECT_TRUE(captions.Pending().empty());
    EXPECT_EQ(ReadBytes(file), Bom + "a.jpg=theirs / mine too\r\nb.jpg=zwei\r\n");
}

// A picture deleted while another program holds the folder's lock, after it added a line under
// it: the removal of the picture's line returns at once and waits, its waiting caption gone with
// it, and nothing is written. A caption of another picture that waits stays. Once the lock is
// free, a caption of a new file under the deleted picture's name waits behind the removal; then
// all are written in their order: only the deleted picture's line goes, and the new file's caption
// stands alone. A removal while the lock is free is done at once.
TEST(Captions, ARemovalUnderAnotherProgramsLockWaits) {
    ScratchFolder folder;
    const fs::path file = folder.Path() / ".description";
    WriteFileBytes(file, Bom + "a.jpg=eins\r\nb.jpg=zwei\r\nc.jpg=drei\r\n");
    TCaptions captions;
    ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
    THeldLock held(folder.Path());
    const std::string theirs = Bom + "a.jpg=eins\r\nb.jpg=zwei\r\nc.jpg=drei\r\nd.jpg=vier\r\n";
    WriteFileBytes(file, theirs);

    EXPECT_FALSE(Caption(captions, folder.Path(), "c.jpg", u"mine").has_value());
    EXPECT_FALSE(Caption(captions, folder.Path(), "b.jpg", u"lost").has_value());
    captions.RemoveCaption(Str(folder.Path() / "b.jpg"));
    ASSERT_EQ(captions.Pending().size(), 2u);
    EXPECT_EQ(captions.Pending()[0].Path, Str(folder.Path() / "c.jpg"));
    EXPECT_FALSE(captions.Pending()[0].Removal);
    EXPECT_EQ(captions.Pending()[1].Path, Str(folder.Path() / "b.jpg"));
    EXPECT_TRUE(captions.Pending()[1].Removal);
    EXPECT_TRUE(captions.WritePending().empty());
    EXPECT_EQ(captions.Pending().size(), 2u);
    EXPECT_EQ(ReadBytes(file), theirs);

    EXPECT_TRUE(held.LetGo()) << "the removal waited for the lock";

    // A new b.jpg, captioned once the lock is free but before the removal is done: its edit starts
    // from the line the file still holds (the removal is no text to edit), and its caption waits
    // behind the removal, which would take it otherwise.
    ASSERT_TRUE(captions.BeginCaptionEdit(Str(folder.Path() / "b.jpg")));
    EXPECT_EQ(captions.EditStartText(), u"zwei");
    EXPECT_FALSE(captions.CommitCaptionEdit(u"neu").has_value());
    ASSERT_EQ(captions.Pending().size(), 3u);
    EXPECT_TRUE(captions.Pending()[1].Removal);
    EXPECT_EQ(captions.Pending()[2].Text, u"neu");
    EXPECT_EQ(ReadBytes(file), theirs);

    EXPECT_TRUE(captions.WritePending().empty());
    EXPECT_TRUE(captions.Pending().empty());
    EXPECT_EQ(ReadBytes(file), Bom + "a.jpg=eins\r\nc.jpg=mine\r\nd.jpg=vier\r\nb.jpg=neu\r\n");

    captions.RemoveCaption(Str(folder.Path() / "c.jpg"));
    EXPECT_TRUE(captions.Pending().empty());
    EXPECT_EQ(ReadBytes(file), Bom + "a.jpg=eins\r\nd.jpg=vier\r\nb.jpg=neu\r\n");
}

// A picture deleted while another program holds the folder's lock: its removal waits, and when
// it is done takes the picture's line only as it was when the picture was deleted. A line that
// program wrote meanwhile for a new file of the same name stays, as does every other picture's.
TEST(Captions, AWaitingRemovalTakesOnlyTheLineAsItWas) {
    struct Case {
        const char* What;
        std::string Before; // the file when the picture is deleted
        std::string Theirs; // what the other program writes under its lock
        std::string After;  // the file once the removal is done
        bool NewFile;       // the other program puts a new b.jpg in the folder
    };
    const std::vector<Case> cases = {
        {"the line as it was", "a.jpg=eins\r\nb.jpg=zwei\r\n",
         "a.jpg=eins\r\nb.jpg=zwei\r\nd.jpg=vier\r\n", "a.jpg=eins\r\nd.jpg=vier\r\n", false},
        {"a new line of that name", "a.jpg=eins\r\nb.jpg=zwei\r\n", "a.jpg=eins\r\nb.jpg=neu\r\n",
         "a.jpg=eins\r\nb.jpg=neu\r\n", true},
        {"no line when deleted, a new one since", "a.jpg=eins\r\n", "a.jpg=eins\r\nb.jpg=neu\r\n",
         "a.jpg=eins\r\nb.jpg=neu\r\n", true},
        {"their change of the line, no new file", "a.jpg=eins\r\nb.jpg=zwei\r\n",
         "a.jpg=eins\r\nb.jpg=anders\r\n", "a.jpg=eins\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        const fs::path file = folder.Path() / ".description";
        WriteFileBytes(file, Bom + c.Before);
        TCaptions captions;
        ASSERT_TRUE(captions.LoadCaptions(Str(folder.Path())));
        THeldLock held(folder.Path());
        captions.RemoveCaption(Str(folder.Path() / "b.jpg"));
        ASSERT_EQ(captions.Pending().size(), 1u);
        WriteFileBytes(file, Bom + c.Theirs);
        if (c.NewFile) WriteFileBytes(folder.Path() / "b.jpg", "");
        EXPECT_TRUE(held.LetGo()) << "the removal waited for the lock";
        EXPECT_TRUE(captions.WritePending().empty());
        EXPECT_TRUE(captions.Pending().empty());
        EXPECT_EQ(ReadBytes(file), Bom + c.After);
    }
}

// Two viewers on one folder, each in a process of its own and each holding the lines it read
// when it opened the folder, caption pictures of their own many times over: no caption of either,
// and none that was there before, is lost. Each commit waits for the other's lock (a minute at
// most, which only ends a wait that never ends).
TEST(Captions, TwoProcessesOnOneFolderKeepEachOthersCaptions) {
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / ".description", Bom + "old.jpg=kept\r\n");
    constexpr int Rounds = 40;
    const auto ready = [&](char Side) { return folder.Path() / (std::string("ready-") + Side); };
    const auto writer = [&](char Side) {
        return [&, Side] {
            TCaptions captions;
            if (!captions.LoadCaptions(Str(folder.Path()))) return false;
            // Both have read the file before either writes.
            WriteFileBytes(ready(Side), "");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!fs::exists(ready(Side == 'a' ? 'b' : 'a'))) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (int i = 0; i < Rounds; ++i) {
                const std::string name = Side + std::to_string(i) + ".jpg";
                if (Caption(captions, folder.Path(), name.c_str(), Str(name),
                            std::chrono::minutes(1)) != Str(name))
                    return false;
            }
            return true;
        };
    };
    EXPECT_EQ(RunSideBySide({writer('a'), writer('b')}), (std::vector<bool>{true, true}));

    TCaptions after;
    ASSERT_TRUE(after.LoadCaptions(Str(folder.Path())));
    EXPECT_EQ(after.Lines().Count(), 1 + 2 * Rounds);
    EXPECT_EQ(after.CaptionOf(Str(folder.Path() / "old.jpg")), String(u"kept"));
    for (const char side : {'a', 'b'})
        for (int i = 0; i < Rounds; ++i) {
            const std::string name = side + std::to_string(i) + ".jpg";
            EXPECT_EQ(after.CaptionOf(Str(folder.Path() / name)), Str(name)) << name;
        }
}
