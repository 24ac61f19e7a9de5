// The message tables: reading by language with the English fall-back, the row of the user's
// locale, index checks, and the script of every installed text.
#include "imaging/core/VLMessages.h"

#include "platform/rtl/WinApi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every row as after start-up: the twenty languages installed, msSystem and msUser empty.
void ResetTables() {
    // Clearing every row first is what empties msSystem and msUser, which installation does not
    // fill; InstallMessageTables then writes the language rows back, so a test that edits any row
    // leaves no trace for the next.
    for (auto& row : LibraryMessages)
        row.fill(String());
    InstallMessageTables();
}

// Fixture for tests that read or write the shared tables; the reset runs on both sides, so a test
// neither sees nor leaves another test's edits.
class MessageTables : public ::testing::Test {
protected:
    void SetUp() override { ResetTables(); }
    void TearDown() override { ResetTables(); }
};

// Gives the locale variables of messages the values of one scope (nullptr = unset) and puts
// back what was there before.
class LocaleScope {
public:
    // Each of the three variables is saved before it is overwritten, so the destructor can restore
    // exactly what was there, including absence. The value is copied into a std::string because
    // the pointer getenv returns may not stay valid after a later setenv or unsetenv.
    LocaleScope(const char* LcAll, const char* LcMessages, const char* Lang) {
        const std::array<const char*, 3> values = {LcAll, LcMessages, Lang};
        for (size_t i = 0; i < Names.size(); ++i) {
            const char* old = std::getenv(Names[i]);
            FSaved[i] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            Put(Names[i], values[i]);
        }
    }
    // Only LANG is given; LC_ALL and LC_MESSAGES are unset so they cannot outrank it.
    explicit LocaleScope(const char* Lang) : LocaleScope(nullptr, nullptr, Lang) {}
    // Restores the saved values in the same order; a variable that was absent before is unset
    // again rather than left set to an empty string.
    ~LocaleScope() {
        for (size_t i = 0; i < Names.size(); ++i)
            Put(Names[i], FSaved[i] ? FSaved[i]->c_str() : nullptr);
    }
    // Copying is deleted so the saved values are restored by one destructor only.
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    // A nullptr value means unset; setenv's last argument of 1 overwrites any existing value.
    static void Put(const char* Name, const char* Value) {
        if (Value != nullptr)
            setenv(Name, Value, 1);
        else
            unsetenv(Name);
    }
    static constexpr std::array<const char*, 3> Names = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Holds the prior values in the order of Names; nullopt marks a variable that was not set.
    std::array<std::optional<std::string>, 3> FSaved;
};

// The messages the save-parameters dialog reads: every language supplies them.
constexpr uint8_t DialogMessages[] = {
    msgPreview,
    msgOriginal,
    msgResult,
    msgOK,
    msgCancel,
    msgLockPreview,
    msgParametersPreview,
    msgQuality,
    msgDCTMethod,
    msgSmoothingFactor,
    msgOptimalHuffman,
    msgOriginalSize,
    msgCompressedSize,
    msgAdvanced,
    msgProgressive,
    msgCompression,
    msgImageIndex,
    msgPhotometric,
    msgScannedDocumentInfo,
    msgName,
    msgDescription,
    msgPageName,
    msgPageNumber,
    msgOf,
    msgHorizPositionInch,
    msgVertPositionInch,
    msgColors,
    msgTransparent,
    msgTransparentColor,
    msgInterlaced,
    msgBackground,
    msgHorizPosition,
    msgVertPosition,
    msgDelayTime,
    msgFilter,
    msgApply,
    msgRate,
};

} // namespace

// Each case names a message index, a row and the exact text GetLanguageMessage must return. In the
// last four, LibraryMessageCount is the first index past the table and MsgLanguageCount the first
// row past it, while 255 is the largest value an index or a cast row can carry; all four must
// yield an empty String.
TEST_F(MessageTables, ReadByLanguage) {
    struct Case {
        uint8_t Index;
        TMsgLanguage Language;
        const char16_t* Text;
    };
    const Case cases[] = {
        {msgPreview, msEnglish, u"Preview"},
        {msgPreview, msItalian, u"Anteprima"},
        {msgPreview, msGerman, u"Vorschau"},
        {msgPreview, msSpanish, u"Vista Previa"},
        {msgPreview, msPortuguese, u"Visualizar"},
        {msgPreview, msDutch, u"Voorbeeld"},
        {msgPreview, msSwedish, u"Granska"},
        {msgPreview, msFinnish, u"Esikatselu"},
        {msgPreview, msDanish, u"Visning"},
        {msgPreview, msKorean, u"미리보기"},
        {msgPreview, msGreek, u"Προεπισκόπηση"},
        {msgPreview, msRussian, u"Просмотр"},
        {msgPreview, msJapanese, u"プレビュー"},
        {msgPreview, msFarsi, u"پیش‌نمایش"},
        {msgPreview, msChinese, u"预览"},
        {msgPreview, msChineseTraditional, u"預覽"},
        {msgCancel, msItalian, u"Annulla"},
        {msgCancel, msGerman, u"Abbrechen"},
        {msgCancel, msSpanish, u"Cancelar"},
        {msgCancel, msFrench, u"Annuler"},
        {msgCancel, msDutch, u"Annuleren"},
        {msgCancel, msSwedish, u"Avbryt"},
        {msgCancel, msPolish, u"Anuluj"},
        {msgCancel, msCzech, u"Storno"},
        {msgCancel, msFinnish, u"Peruuta"},
        {msgCancel, msDanish, u"Annuller"},
        {msgCancel, msKorean, u"취소"},
        {msgValue, msEnglish, u"Value"},
        {msgValue2, msEnglish, u"Value"},
        {msgParametersPreview, msEnglish, u"Parameters Preview"},
        {msgHorizPositionInch, msEnglish, u"Horiz. Position (inch)"},
        {msgLockPreviewHint, msEnglish,
         u"Automatically updates your preview with the changes you have selected"},
        {msgRate, msEnglish, u"Rate"},
        {msgFit, msEnglish, u"Fit"},
        {msgPreview, msUser, u"Preview"},
        {msgFit, msUser, u"Fit"},
        // Outside the table: no text, no read beyond it.
        {LibraryMessageCount, msEnglish, u""},
        {255, msItalian, u""},
        {msgPreview, static_cast<TMsgLanguage>(MsgLanguageCount), u""},
        {msgPreview, static_cast<TMsgLanguage>(255), u""},
    };
    for (const Case& c : cases) {
        // Index and language are widened to int so the trace prints numbers rather than uint8_t
        // characters.
        SCOPED_TRACE(testing::Message()
                     << "message " << int(c.Index) << " language " << int(c.Language));
        EXPECT_EQ(GetLanguageMessage(c.Index, c.Language), String(c.Text));
    }
}

// Checks the state right after installation: English complete, msSystem and msUser empty, every
// row from msEnglish to msKorean holding all dialog messages, and the getter returning a row's own
// text or, where that entry is empty, the English one.
TEST_F(MessageTables, RowsAsInstalled) {
    for (int i = 0; i < LibraryMessageCount; ++i) {
        EXPECT_FALSE(LibraryMessages[msEnglish][i].empty()) << i;
        EXPECT_TRUE(LibraryMessages[msSystem][i].empty()) << i;
        EXPECT_TRUE(LibraryMessages[msUser][i].empty()) << i;
    }
    // The loop takes msEnglish through msKorean as one contiguous run of enum values.
    for (int language = msEnglish; language <= msKorean; ++language) {
        const auto row = static_cast<TMsgLanguage>(language);
        for (uint8_t index : DialogMessages)
            EXPECT_FALSE(LibraryMessages[row][index].empty()) << language << " " << int(index);
        for (int i = 0; i < LibraryMessageCount; ++i) {
            const String& stored = LibraryMessages[row][i];
            EXPECT_EQ(GetLanguageMessage(static_cast<uint8_t>(i), row),
                      stored.empty() ? LibraryMessages[msEnglish][i] : stored);
        }
        // Each row is a language of its own.
        for (int other = msEnglish; other < language; ++other)
            EXPECT_NE(LibraryMessages[row][msgPreview], LibraryMessages[other][msgPreview])
                << language << " " << other;
    }
}

// Writing one user entry changes only that index; every other index keeps reading English. Writing
// the empty string restores the fall-back, so the entry reads the English "Lock preview" again.
TEST_F(MessageTables, UserRowReadsEnglishUntilSet) {
    SetLanguageMessage(msUser, msgLockPreview, u"Keep still");
    for (int i = 0; i < LibraryMessageCount; ++i) {
        const auto index = static_cast<uint8_t>(i);
        EXPECT_EQ(GetLanguageMessage(index, msUser), index == msgLockPreview
                                                         ? String(u"Keep still")
                                                         : GetLanguageMessage(index, msEnglish));
    }
    SetLanguageMessage(msUser, msgLockPreview, u"");
    EXPECT_EQ(GetLanguageMessage(msgLockPreview, msUser), u"Lock preview");
}

TEST_F(MessageTables, SettingOutsideTheTableChangesNothing) {
    // The whole table is copied by value, so the final comparison catches a write to any entry of
    // any row.
    const auto before = LibraryMessages;
    // Two bad indices and two bad rows, each paired with a valid other argument, so the single
    // out-of-range value is the only reason for a call to be refused.
    SetLanguageMessage(msEnglish, LibraryMessageCount, u"x");
    SetLanguageMessage(msUser, 255, u"x");
    SetLanguageMessage(static_cast<TMsgLanguage>(MsgLanguageCount), msgPreview, u"x");
    SetLanguageMessage(static_cast<TMsgLanguage>(255), msgPreview, u"x");
    EXPECT_EQ(LibraryMessages, before);
}

// A plain TEST without the fixture: one entry is cleared by hand, and InitializeLibrary must
// install the tables again; FinalizeLibrary pairs with it before the test ends.
TEST(MessageTablesStartUp, LibraryStartUpInstallsThem) {
    LibraryMessages[msItalian][msgPreview].clear();
    InitializeLibrary();
    EXPECT_EQ(LibraryMessages[msItalian][msgPreview], u"Anteprima");
    EXPECT_EQ(LibraryMessages[msKorean][msgFit], u"맞춤");
    FinalizeLibrary();
}

// Every message of msSystem must equal that of the row expected for the locale. The last two cases
// set all three variables: LC_ALL wins when set, and an empty LC_ALL is passed over so LC_MESSAGES
// decides, giving Swedish rather than the Italian of LANG.
TEST_F(MessageTables, SystemLanguageFollowsTheLocale) {
    struct Case {
        const char* LcAll;
        const char* LcMessages;
        const char* Lang;
        TMsgLanguage Row;
    };
    const Case cases[] = {
        {nullptr, nullptr, "it_IT.UTF-8", msItalian},
        {nullptr, nullptr, "de_AT@euro", msGerman},
        {nullptr, nullptr, "fa_IR.UTF-8", msFarsi},
        {nullptr, nullptr, "hu_HU.UTF-8", msEnglish}, // no Hungarian row
        {nullptr, nullptr, "nb_NO.UTF-8", msEnglish},
        {nullptr, nullptr, "xx_YY", msEnglish}, // a language Windows has no id for
        {nullptr, nullptr, "zh_TW.UTF-8", msChineseTraditional},
        {nullptr, nullptr, "zh_HK.UTF-8", msChineseTraditional},
        {nullptr, nullptr, "zh_MO", msChineseTraditional},
        {nullptr, nullptr, "zh_CN.GB18030", msChinese},
        {nullptr, nullptr, "zh_SG.UTF-8", msChinese},
        {nullptr, nullptr, "zh", msChinese},
        {nullptr, nullptr, "pt_BR.UTF-8", msPortuguese},
        {nullptr, nullptr, "el_GR.UTF-8", msGreek},
        {nullptr, nullptr, "ru_RU.KOI8-R", msRussian},
        {nullptr, nullptr, "ja_JP.UTF-8", msJapanese},
        {nullptr, nullptr, "ko_KR.UTF-8", msKorean},
        {nullptr, nullptr, "tr_TR.UTF-8", msTurkish},
        {nullptr, nullptr, "C", msEnglish},
        {nullptr, nullptr, "POSIX", msEnglish},
        {nullptr, nullptr, nullptr, msEnglish},
        {"de_DE.UTF-8", "sv_SE.UTF-8", "it_IT.UTF-8", msGerman},
        {"", "sv_SE.UTF-8", "it_IT.UTF-8", msSwedish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Lang != nullptr ? c.Lang : "(unset)");
        // The scope lives inside the loop body, so each case restores the environment before the
        // next one sets it.
        const LocaleScope scope(c.LcAll, c.LcMessages, c.Lang);
        // Comparing through the getter for every index checks the chosen row together with its
        // fall-backs, not just one entry.
        for (int i = 0; i < LibraryMessageCount; ++i)
            EXPECT_EQ(GetLanguageMessage(static_cast<uint8_t>(i), msSystem),
                      GetLanguageMessage(static_cast<uint8_t>(i), c.Row))
                << i;
    }
}

// SysLocale maps the locale to a primary and a sub language id. The cases expect the codeset and
// the @ modifier to be ignored, a bare language with no territory to give sub id 0, an empty LANG
// to read like "C.UTF-8", and an unknown language to give 0 for both.
TEST(SystemLocale, LanguageIds) {
    struct Case {
        const char* Lang;
        int32_t Primary;
        int32_t Sub;
    };
    const Case cases[] = {
        {"zh_TW.UTF-8", 0x04, 0x01},
        {"zh_CN.UTF-8", 0x04, 0x02},
        {"zh_HK", 0x04, 0x03},
        {"zh_SG", 0x04, 0x04},
        {"zh_MO@stroke", 0x04, 0x05},
        {"zh.UTF-8", 0x04, 0x00},
        {"hu_HU.UTF-8", 0x0E, 0x01},
        {"fa_IR", 0x29, 0x01},
        {"sr_RS@latin", 0x1A, 0x01},
        {"C.UTF-8", 0x09, 0x01},
        {"", 0x09, 0x01},
        {"xx_YY", 0x00, 0x00},
    };
    for (const Case& c : cases) {
        const LocaleScope scope(c.Lang);
        const TSysLocale locale = SysLocale();
        EXPECT_EQ(locale.PriLangID, c.Primary) << c.Lang;
        EXPECT_EQ(locale.SubLangID, c.Sub) << c.Lang;
    }
}

// Emptying one Polish entry makes it read English both through msPolish and through msSystem while
// the locale is Polish, and the untouched msgCancel still reads Polish, so the fall-back works per
// entry, not per row.
TEST_F(MessageTables, EmptyEntryOfTheSystemRowReadsEnglish) {
    SetLanguageMessage(msPolish, msgRate, u"");
    const LocaleScope scope("pl_PL.UTF-8");
    EXPECT_EQ(GetLanguageMessage(msgRate, msSystem), u"Rate");
    EXPECT_EQ(GetLanguageMessage(msgRate, msPolish), u"Rate");
    EXPECT_EQ(GetLanguageMessage(msgCancel, msSystem), u"Anuluj");
}

namespace {

// The letters one row may use beside ASCII: the accented letters of a Latin alphabet, or the
// blocks of another script.
struct Script {
    // The row whose texts the letters and blocks below allow.
    TMsgLanguage Language;
    std::u16string_view Letters;
    std::vector<std::pair<char16_t, char16_t>> Blocks;

    // Letters is searched first, then each inclusive block. For Farsi, U+0643 lies in neither
    // Letters nor any block, since the blocks stop at 0x0642 and restart at 0x0644, so Has returns
    // false.
    bool Has(char16_t C) const {
        if (Letters.find(C) != std::u16string_view::npos) return true;
        for (const auto& [first, last] : Blocks)
            if (C >= first && C <= last) return true;
        return false;
    }
};

// Shared by the Japanese and both Chinese rows; Japanese adds a second block for kana.
constexpr std::pair<char16_t, char16_t> CJK{0x4E00, 0x9FFF};

// Built once, on the first call, and kept for the rest of the run. English has no entry, so its
// row goes unchecked by the script test.
const std::vector<Script>& Scripts() {
    static const std::vector<Script> scripts = {
        {msItalian, u"àèéìíîòóùúÀÈÉÌÒÙ", {}},
        {msGerman, u"äöüßÄÖÜ", {}},
        {msSpanish, u"áéíóúñüÁÉÍÓÚÑÜ¿¡", {}},
        {msFrench, u"àâæçéèêëîïôœùûüÿÀÂÆÇÉÈÊËÎÏÔŒÙÛÜŸ", {}},
        {msPortuguese, u"áâãàçéêíóôõúüÁÂÃÀÇÉÊÍÓÔÕÚ", {}},
        {msDutch, u"áéèëïóöüÉ", {}},
        {msSwedish, u"åäöéÅÄÖ", {}},
        {msPolish, u"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ", {}},
        {msCzech, u"áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ", {}},
        {msFinnish, u"äöåÄÖÅ", {}},
        {msDanish, u"æøåéÆØÅ", {}},
        {msTurkish, u"çğıöşüâîûÇĞİÖŞÜ", {}},
        {msGreek, u"", {{0x0370, 0x03FF}}},
        {msRussian, u"", {{0x0400, 0x04FF}}},
        // Persian yeh and keheh, not their Arabic twins U+064A and U+0643; the zero-width
        // non-joiner separates the parts of compound words.
        {msFarsi, u"\u200C", {{0x0600, 0x0642}, {0x0644, 0x0649}, {0x064B, 0x06FF}}},
        {msJapanese, u"", {{0x3040, 0x30FF}, CJK}},
        {msChinese, u"", {CJK}},
        {msChineseTraditional, u"", {CJK}},
        {msKorean, u"", {{0xAC00, 0xD7A3}}},
    };
    return scripts;
}

// Messages that stay in Latin letters or digits whatever the language.
bool IsUniversal(int Index) {
    // These indices are exempt only from needing a script character; every character they hold
    // must still pass the per-character check.
    for (int universal : {msgOK, msgOf, msgVideoForWindows, msgHSV, msgHSL, msgRGB, msgFFT, msgBit,
                          msgByte, msgDpi, msgKB})
        if (Index == universal) return true;
    return false;
}

} // namespace

TEST_F(MessageTables, EveryTextIsInItsLanguagesScript) {
    // The count makes a row dropped from the list fail the test instead of going unchecked.
    ASSERT_EQ(Scripts().size(), 19u);
    for (const Script& script : Scripts()) {
        // A Latin row has no blocks, so a text written entirely in ASCII passes; a non-Latin row
        // must also hold at least one script character.
        const bool latin = script.Blocks.empty();
        for (int i = 0; i < LibraryMessageCount; ++i) {
            const String& text = LibraryMessages[script.Language][i];
            SCOPED_TRACE(testing::Message() << "language " << int(script.Language) << " message "
                                            << i << " " << Utf8FromStr(text));
            bool inScript = false;
            for (char16_t c : text) {
                // Printable ASCII from space to tilde with '?' left out, so a question mark in any
                // row fails, and so do control characters such as tab or newline unless a row
                // lists them.
                const bool ascii = c >= 0x20 && c < 0x7F && c != u'?';
                EXPECT_TRUE(ascii || script.Has(c)) << "U+" << std::hex << int(c);
                // Records whether any character came from the row's own letters or blocks; for the
                // Greek "Προεπισκόπηση" the first character already sets it.
                inScript = inScript || script.Has(c);
            }
            // Empty texts and universal messages are exempt, so msgOK may stay plain ASCII even in
            // the Korean row.
            if (!latin && !text.empty() && !IsUniversal(i)) {
                EXPECT_TRUE(inScript);
            }
        }
    }
}
