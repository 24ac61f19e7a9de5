// The localised message tables: storing and reading texts by language and message id, the row
// of the user's locale, and the installers of the twenty languages.
#include "imaging/core/VLMessages.h"

#include "platform/rtl/WinApi.h"

#include <span>
#include <string_view>

namespace {

struct TMessageText {
    TLibraryMessageId Id;
    std::u16string_view Text;
};

#include "imaging/core/VLMessageTexts.inc"

void InstallTexts(TMsgLanguage Language, std::span<const TMessageText> Texts) {
    for (const TMessageText& text : Texts)
        SetLanguageMessage(Language, text.Id, String(text.Text));
}

bool InTable(TMsgLanguage Language, uint8_t Index) {
    return Language < MsgLanguageCount && Index < LibraryMessageCount;
}

struct TLanguageRow {
    int32_t PriLangID;
    TMsgLanguage Language;
};
// The rows of the primary languages that have one, Chinese aside; the others read English.
constexpr TLanguageRow SystemLanguageRows[] = {
    {0x05, msCzech},   {0x06, msDanish},     {0x07, msGerman},  {0x08, msGreek},
    {0x09, msEnglish}, {0x0A, msSpanish},    {0x0B, msFinnish}, {0x0C, msFrench},
    {0x10, msItalian}, {0x11, msJapanese},   {0x12, msKorean},  {0x13, msDutch},
    {0x15, msPolish},  {0x16, msPortuguese}, {0x19, msRussian}, {0x1D, msSwedish},
    {0x1F, msTurkish}, {0x29, msFarsi}};

// The row of the user's locale. Chinese chooses by the script its variant writes: Taiwan, Hong
// Kong and Macau the traditional characters; China, Singapore and a Chinese locale without a
// territory the simplified ones.
TMsgLanguage SystemLanguage() {
    const TSysLocale locale = SysLocale();
    if (locale.PriLangID == LANG_CHINESE) {
        const int32_t sub = locale.SubLangID;
        const bool traditional = sub == SUBLANG_CHINESE_TRADITIONAL ||
                                 sub == SUBLANG_CHINESE_HONGKONG || sub == SUBLANG_CHINESE_MACAU;
        return traditional ? msChineseTraditional : msChinese;
    }
    for (const TLanguageRow& row : SystemLanguageRows)
        if (row.PriLangID == locale.PriLangID) return row.Language;
    return msEnglish;
}

} // namespace

void SetLanguageMessage(TMsgLanguage Language, uint8_t Index, const String& Text) {
    if (InTable(Language, Index)) LibraryMessages[Language][Index] = Text;
}

String GetLanguageMessage(uint8_t Index, TMsgLanguage Language) {
    if (!InTable(Language, Index)) return String();
    const TMsgLanguage row = Language == msSystem ? SystemLanguage() : Language;
    // An entry without text reads English however its row was chosen, the user's locale too.
    const String& text = LibraryMessages[row][Index];
    return text.empty() ? LibraryMessages[msEnglish][Index] : text;
}

void InstallEnglishMessages() {
    InstallTexts(msEnglish, EnglishTexts);
}
void InstallItalianMessages() {
    InstallTexts(msItalian, ItalianTexts);
}
void InstallGermanMessages() {
    InstallTexts(msGerman, GermanTexts);
}
void InstallSpanishMessages() {
    InstallTexts(msSpanish, SpanishTexts);
}
void InstallFrenchMessages() {
    InstallTexts(msFrench, FrenchTexts);
}
void InstallPortugueseMessages() {
    InstallTexts(msPortuguese, PortugueseTexts);
}
void InstallGreekMessages() {
    InstallTexts(msGreek, GreekTexts);
}
void InstallRussianMessages() {
    InstallTexts(msRussian, RussianTexts);
}
void InstallDutchMessages() {
    InstallTexts(msDutch, DutchTexts);
}
void InstallSwedishMessages() {
    InstallTexts(msSwedish, SwedishTexts);
}
void InstallPolishMessages() {
    InstallTexts(msPolish, PolishTexts);
}
void InstallJapaneseMessages() {
    InstallTexts(msJapanese, JapaneseTexts);
}
void InstallCzechMessages() {
    InstallTexts(msCzech, CzechTexts);
}
void InstallFinnishMessages() {
    InstallTexts(msFinnish, FinnishTexts);
}
void InstallFarsiMessages() {
    InstallTexts(msFarsi, FarsiTexts);
}
void InstallChineseMessages() {
    InstallTexts(msChinese, ChineseTexts);
}
void InstallChineseTraditionalMessages() {
    InstallTexts(msChineseTraditional, ChineseTraditionalTexts);
}
void InstallDanishMessages() {
    InstallTexts(msDanish, DanishTexts);
}
void InstallTurkishMessages() {
    InstallTexts(msTurkish, TurkishTexts);
}
void InstallKoreanMessages() {
    InstallTexts(msKorean, KoreanTexts);
}

void InstallMessageTables() {
    InstallEnglishMessages();
    InstallItalianMessages();
    InstallGermanMessages();
    InstallSpanishMessages();
    InstallFrenchMessages();
    InstallPortugueseMessages();
    InstallGreekMessages();
    InstallRussianMessages();
    InstallDutchMessages();
    InstallSwedishMessages();
    InstallPolishMessages();
    InstallJapaneseMessages();
    InstallCzechMessages();
    InstallFinnishMessages();
    InstallFarsiMessages();
    InstallChineseMessages();
    InstallChineseTraditionalMessages();
    InstallDanishMessages();
    InstallTurkishMessages();
    InstallKoreanMessages();
}
