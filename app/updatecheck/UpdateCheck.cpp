// The update check: reading the update description, the decision, and the program's run.
#include "app/updatecheck/UpdateCheck.h"

#include "imaging/io/VistrelIOURL.h"
#include "platform/rtl/Classes.h"
#include "platform/shell/ShellExecute.h"
#include "platform/ui/Dialogs.h"

#include <algorithm>
#include <cctype>

namespace {

struct TUpdateDescription {
    std::string Build;
    std::string Version;
    std::string Url;
};

constexpr size_t MaxBuildDigits = 18; // every such number fits 64 bits
constexpr size_t MaxVersionLength = 40;
constexpr size_t MaxUrlLength = 2048;

// Well-formed UTF-8 without control characters other than tab, carriage return and line feed.
bool IsText(const std::string& Bytes) {
    // Each lead byte sets the sequence length. For example, C3 A9 gives c = 0xC3, so length is 2;
    // A9 & 0xC0 is 0x80, so i advances by 2. A stray continuation byte (0x80 to 0xBF) or C0/C1
    // gets length 0 and is rejected.
    for (size_t i = 0; i < Bytes.size();) {
        const auto c = static_cast<uint8_t>(Bytes[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
            ++i;
            continue;
        }
        const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // F5 to FF get length 3 from the chain, so the c > 0xF4 test is what rejects them.
        if (length == 0 || c > 0xF4 || i + length > Bytes.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<uint8_t>(Bytes[i + k]) & 0xC0) != 0x80) return false;
        // Bytes[i + 1] exists here because length is at least 2 and the bounds check passed.
        const auto second = static_cast<uint8_t>(Bytes[i + 1]);
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
            (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
            return false;
        i += length;
    }
    return true;
}

// Carriage return is trimmed because lines are split on line feed only, so CRLF text leaves a
// trailing CR. A blank line gives an empty string.
std::string Trimmed(const std::string& Text) {
    const size_t first = Text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return Text.substr(first, Text.find_last_not_of(" \t\r") - first + 1);
}

bool IsDigits(const std::string& Text) {
    return !Text.empty() && Text.size() <= MaxBuildDigits &&
           std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Called only after IsDigits, so at most 18 digits; the value stays below 10^18 and cannot
// overflow.
uint64_t NumberOf(const std::string& Digits) {
    uint64_t value = 0;
    for (char c : Digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

// An https address with a host and nothing a command line or a message could trip over.
bool IsDownloadAddress(const std::string& Url) {
    std::string scheme = Url.substr(0, 8);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<uint8_t>(c))); });
    return scheme == "https://" && Url.size() > 8 && Url[8] != '/' && Url.size() <= MaxUrlLength &&
           std::none_of(Url.begin(), Url.end(),
                        [](char c) { return static_cast<uint8_t>(c) <= 0x20 || c == 0x7F; });
}

bool ParseDescription(const std::string& Bytes, TUpdateDescription& Description) {
    // The BOM is valid UTF-8, so it is checked by IsText and stripped only afterwards. rfind(...,
    // 0) == 0 tests for a prefix.
    if (static_cast<int64_t>(Bytes.size()) > UpdateDescriptionLimit || !IsText(Bytes)) return false;
    const std::string text = Bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? Bytes.substr(3) : Bytes;
    for (size_t start = 0; start < text.size();) {
        // A last line without a line feed gets npos, which min turns into text.size(), so the loop
        // ends.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        const size_t equals = line.find('=');
        // Keys are compared with their case. A repeated key keeps its last value, and lines whose
        // key is unknown set nothing.
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        if (key == "build")
            Description.Build = value;
        else if (key == "version")
            Description.Version = value;
        else if (key == "url")
            Description.Url = value;
    }
    // Any missing key leaves its field empty, which fails these checks.
    return IsDigits(Description.Build) && !Description.Version.empty() &&
           Description.Version.size() <= MaxVersionLength && IsDownloadAddress(Description.Url);
}

// A stream that takes at most UpdateDescriptionLimit + 1 bytes: a longer resource fails its
// download as soon as it shows to be too long.
class TBoundedStream : public TMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override {
        // Accepts up to limit + 1 bytes, so a resource just past the limit is still held whole and
        // ParseDescription then rejects it by size.
        if (GetSize() + Count > UpdateDescriptionLimit + 1) return 0;
        return TMemoryStream::Write(Buffer, Count);
    }
};

std::optional<std::string> Download(const String& Address) {
    if (!LoadWinInet()) return std::nullopt;
    TBoundedStream stream;
    try {
        // A thrown Exception is treated like a failed download.
        if (!DownloadURL(Address, stream, u"", u"", u"", nullptr, {})) return std::nullopt;
    } catch (const Exception&) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const char*>(stream.Memory());
    return std::string(bytes, bytes + stream.GetSize());
}

} // namespace

TUpdateDecision DecideUpdate(const std::optional<std::string>& Description, const String& Product,
                             const String& CurrentBuild, bool ShowMessages) {
    TUpdateDescription description;
    const std::string current = Utf8FromStr(CurrentBuild);
    // A running build that is not 1 to 18 digits also makes the answer Unreadable.
    if (!Description || !IsDigits(current) || !ParseDescription(*Description, description))
        return {TUpdateVerdict::Unreadable,
                ShowMessages ? String(u"The update information could not be read.") : String(),
                {}};
    // An equal build counts as up to date. For example, 200901150900 against 200901150900 gives
    // UpToDate, while 200901151000 would offer the download.
    if (NumberOf(description.Build) <= NumberOf(current))
        return {
            TUpdateVerdict::UpToDate, ShowMessages ? Product + u" is up to date." : String(), {}};
    // The question is shown whether or not ShowMessages is set.
    return {TUpdateVerdict::OfferDownload,
            Product + u" " + StrFromUtf8(description.Version) +
                u" is available. Open the download page?",
            StrFromUtf8(description.Url)};
}

TUpdateCheckActions DesktopUpdateCheckActions() {
    TUpdateCheckActions actions;
    actions.Fetch = Download;
    actions.Ask = [](const String& Question) {
        // Only the Yes button counts as yes; closing the box counts as no.
        return MessageBoxW(nullptr, Question, u"Solvaneview", MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    actions.Tell = [](const String& Message) {
        MessageBoxW(nullptr, Message, u"Solvaneview", MB_OK | MB_ICONINFORMATION);
    };
    actions.Open = [](const String& Address) {
        ShellExecuteW(nullptr, u"open", Address, {}, u"", SW_SHOW);
    };
    return actions;
}

int32_t CheckForUpdate(const std::vector<String>& Args, const TUpdateCheckActions& Actions) {
    if (Args.size() < 5) return 0;
    // The sixth argument must be exactly "showupdatemsg". Arguments 2 (version) and 4 (language)
    // are not read.
    const bool showMessages = Args.size() > 5 && Args[5] == u"showupdatemsg";
    const TUpdateDecision decision =
        DecideUpdate(Actions.Fetch(Args[3]), Args[0], Args[1], showMessages);
    if (decision.Verdict == TUpdateVerdict::OfferDownload) {
        // The address is opened only after a yes.
        if (Actions.Ask(decision.Message)) Actions.Open(decision.Address);
    } else if (!decision.Message.empty()) {
        Actions.Tell(decision.Message);
    }
    return 0;
}
