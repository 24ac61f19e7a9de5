// Picture captions: the caption file of the open folder and the caption edit.
#include "app/Captions.h"

#include "app/PicturePreload.h"
#include "platform/rtl/FolderLock.h"
#include "platform/rtl/SafeFile.h"
#include "platform/rtl/SysUtils.h"
#include "platform/shell/PathText.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

const std::string_view Utf8Mark = "\xEF\xBB\xBF";
const std::string_view Utf16LittleEndianMark = "\xFF\xFE";
const std::string_view Utf16BigEndianMark = "\xFE\xFF";
// The line that the lines of the later form follow: their name ends at the first "=", whatever
// names the folder holds. Its name is empty, which no file has, so no program takes it for a
// picture's line.
const std::string_view LaterFormMark = "=every name below ends at its first =";

// True when Bytes is well-formed UTF-8: every sequence complete, in its shortest form, no
// surrogate and nothing above U+10FFFF.
bool IsUtf8(std::string_view Bytes) {
    size_t i = 0;
    while (i < Bytes.size()) {
        const auto lead = static_cast<uint8_t>(Bytes[i]);
        size_t tail = 0;
        uint32_t code = 0, least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            tail = 1, code = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            tail = 2, code = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            tail = 3, code = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (Bytes.size() - i <= tail) return false;
        for (size_t k = 1; k <= tail; ++k) {
            const auto next = static_cast<uint8_t>(Bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += tail + 1;
    }
    return true;
}

// A line that is not UTF-8 as a whole is one of two kinds. Written here, it holds the name's bytes
// on the file system (not UTF-8 when the name is not), "=" and the text in UTF-8: what follows its
// last "=" is then UTF-8. Written by a program of a single-byte code page, it is Windows-1252
// throughout, text included.
bool TextIsUtf8(std::string_view Line) {
    const size_t equals = Line.rfind('=');
    return equals != std::string_view::npos && IsUtf8(Line.substr(equals + 1));
}

// The line for the list: the name as the file system's names are read (its bytes kept), the text
// in UTF-8; a line of a single-byte code page as Windows-1252.
String DecodeLine(std::string_view Line) {
    return TextIsUtf8(Line) ? StrFromFileSystemName(Line) : StrFromWindows1252(Line);
}

// The text of a caption by its own rule, whatever the name's bytes were: UTF-8 when it is, else
// Windows-1252.
String DecodeText(std::string_view Text) {
    return IsUtf8(Text) ? StrFromUtf8(Text) : StrFromWindows1252(Text);
}

// A name as its line holds it. The bytes that would end the line or the name ("=", CR, LF) are
// written as "/" and two hex digits: no file name holds "/", so no name written plain, by this
// program before or by another, reads as an escaped one. Names without those bytes are written
// as they are.
template <class StringT> StringT EscapedName(const StringT& Name) {
    StringT escaped;
    for (const auto c : Name) {
        if (c != '=' && c != '\r' && c != '\n') {
            escaped += c;
            continue;
        }
        const char* const digits = "0123456789ABCDEF";
        escaped += '/';
        escaped += static_cast<typename StringT::value_type>(digits[c >> 4]);
        escaped += static_cast<typename StringT::value_type>(digits[c & 15]);
    }
    return escaped;
}

// Calls Take(Line, End) for each line of Text: lines end with CR LF, LF or CR, and the last one may
// have no end.
template <class CharT, class TakeT>
void SplitLines(std::basic_string_view<CharT> Text, TakeT Take) {
    const CharT breaks[] = {'\r', '\n', 0};
    while (!Text.empty()) {
        const size_t end = std::min(Text.find_first_of(breaks), Text.size());
        size_t next = end;
        if (next < Text.size())
            next += Text[next] == '\r' && next + 1 < Text.size() && Text[next + 1] == '\n' ? 2 : 1;
        Take(Text.substr(0, end), std::string(Text.begin() + end, Text.begin() + next));
        Text.remove_prefix(next);
    }
}

// Ends ordered by preference where two are as common.
const std::string_view LineEnds[] = {"\r\n", "\n", "\r"};

std::string ReadFileBytes(const String& FileName) {
    TFileStream in(FileName, fmOpenRead);
    // A FIFO or another file that cannot be sought has no size: it cannot be read as captions
    // (its writer is never waited for), and so is never written over.
    const int64_t size = in.GetSize();
    if (size < 0)
        throw EReadError(u"Cannot read file \"" + FileName + u"\". It is not a regular file.");
    std::string bytes(static_cast<size_t>(size), '\0');
    in.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

} // namespace

String CaptionFileName(const String& Folder) {
    return IncludeTrailingPathDelimiter(Folder) + u".description";
}

String CaptionLineName(const String& FileName) {
    return EscapedName(FileName);
}

int32_t IndexOfCaption(const TStringList& Lines, const String& FileName) {
    // The escaped name first, then a name holding "=" as older files wrote it.
    for (const String& name : {EscapedName(FileName), FileName}) {
        const String prefix = name + u"=";
        for (int32_t i = 0; i < Lines.Count(); ++i)
            if (Lines[i].starts_with(prefix)) return i;
    }
    return -1;
}

template <class StringT>
bool TCaptions::LongerNameExists(const StringT& Line, size_t NameLength) const {
    for (size_t equals = Line.find('=', NameLength + 1); equals != StringT::npos;
         equals = Line.find('=', equals + 1)) {
        const StringT name = Line.substr(0, equals);
        if (name.find('/') != StringT::npos) return false;
        String fileName;
        if constexpr (std::is_same_v<StringT, std::string>)
            fileName = StrFromFileSystemName(name);
        else
            fileName = name;
        if (FileExists(IncludeTrailingPathDelimiter(FFolder) + fileName)) return true;
    }
    return false;
}

int32_t TCaptions::LineOf(const String& FileName, size_t& NameLength) const {
    const String prefix = FileName + u"=";
    // A name's own line first: by its text, or, for a line kept as bytes, by the name's bytes on
    // the file system; the escaped name first, then a name holding "=" as older files wrote it.
    // Such a line of the earlier form reads as several splits ("x.jpg=y.jpg=text"): it is the
    // line of the longest name of the folder it begins with. A line of the later form names its
    // picture up to its first "=", escaped.
    const String escaped = EscapedName(FileName);
    for (const bool plain : {false, true}) {
        if (plain && escaped == FileName) break;
        const String& name = plain ? FileName : escaped;
        const String namePrefix = name + u"=";
        const std::string bytesPrefix = FileSystemName(name) + "=";
        for (int32_t i = 0; i < FLines.Count(); ++i) {
            const auto& bytes = FBytes[static_cast<size_t>(i)];
            const bool laterForm = FLaterForm[static_cast<size_t>(i)];
            const bool begins =
                bytes ? bytes->starts_with(bytesPrefix) : FLines[i].starts_with(namePrefix);
            const size_t length = bytes ? bytesPrefix.size() - 1 : name.size();
            if (!begins || (laterForm && plain)) continue;
            if (!laterForm &&
                (bytes ? LongerNameExists(*bytes, length) : LongerNameExists(FLines[i], length)))
                continue;
            NameLength = length;
            return i;
        }
    }
    // Else a line kept as bytes that a single-byte program wrote, naming the picture in
    // Windows-1252 (one byte per character). Its bytes may just as well be the name of another
    // picture of the folder ("\xE9t\xE9.jpg" beside "\u00E9t\u00E9.jpg"), whose line it then
    // is; so it is read so only while no file has its bytes.
    for (int32_t i = 0; i < FLines.Count(); ++i) {
        const auto& bytes = FBytes[static_cast<size_t>(i)];
        if (!bytes || bytes->size() < prefix.size()) continue;
        const std::string_view named = std::string_view(*bytes).substr(0, prefix.size());
        if (StrFromWindows1252(named) != prefix) continue;
        if (FileExists(IncludeTrailingPathDelimiter(FFolder) +
                       StrFromFileSystemName(named.substr(0, FileName.size()))))
            continue;
        NameLength = FileName.size();
        return i;
    }
    return -1;
}

bool TCaptions::LoadCaptions(const String& Folder) {
    Clear();
    if (Folder.empty()) return true;
    FFolder = Folder;
    return ReadLines();
}

bool TCaptions::ReadLines() {
    ClearLines();
    const String fileName = CaptionFileName(FFolder);
    // Taken before the read: a change during it is seen by the next look. Kept only once the
    // file was read, so that the next look at a file that could not be read reads it again.
    const std::optional<TFileStatus> stamp = FileStampOf(fileName);
    FStamp.reset();
    if (DirectoryExists(fileName)) {
        FReadOnly = true;
        FReadError = u"Cannot open file \"" + fileName + u"\". " + SysErrorMessage(EISDIR);
        return false;
    }
    if (!FileExists(fileName)) {
        FStamp = stamp;
        return true;
    }
    try {
        ReadCaptionFile(fileName);
        FStamp = stamp;
        return true;
    } catch (const Exception& E) {
        FLines.Clear();
        FBytes.clear();
        FLaterForm.clear();
        FEnds.clear();
        FReadOnly = true;
        FReadError = E.Message();
        return false;
    }
}

void TCaptions::ReadCaptionFile(const String& FileName) {
    const std::string bytes = ReadFileBytes(FileName);
    std::string_view text = bytes;
    bool laterForm = false;
    const bool bigEndian = text.starts_with(Utf16BigEndianMark);
    if (bigEndian || text.starts_with(Utf16LittleEndianMark)) {
        // Units in the mark's byte order; an odd last byte is no unit.
        const size_t low = bigEndian ? 1 : 0;
        String units;
        for (size_t i = 2; i + 1 < text.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<uint8_t>(text[i + low]) |
                                                  static_cast<uint8_t>(text[i + 1 - low]) << 8));
        const String laterFormMark = StrFromUtf8(LaterFormMark);
        SplitLines(std::u16string_view(units), [&](std::u16string_view Line, std::string End) {
            if (Line == laterFormMark && !laterForm) {
                laterForm = true;
                FMarkEnd = std::move(End);
            } else {
                AddLine(String(Line), laterForm, std::move(End));
            }
        });
        FEncoding = bigEndian ? TFileEncoding::Utf16BigEndian : TFileEncoding::Utf16LittleEndian;
    } else {
        FEncoding = text.starts_with(Utf8Mark) ? TFileEncoding::Utf8Marked : TFileEncoding::Utf8;
        if (FEncoding == TFileEncoding::Utf8Marked) text.remove_prefix(Utf8Mark.size());
        SplitLines(text, [&](std::string_view Line, std::string End) {
            if (Line == LaterFormMark && !laterForm) {
                laterForm = true;
                FMarkEnd = std::move(End);
            } else if (IsUtf8(Line)) {
                AddLine(StrFromUtf8(Line), laterForm, std::move(End));
            } else {
                FLines.Add(DecodeLine(Line));
                FBytes.emplace_back(Line);
                FLaterForm.push_back(laterForm);
                FEnds.push_back(std::move(End));
            }
        });
    }
    FMarkLast = FMarkEnd && (FLaterForm.empty() || !FLaterForm.back());
    // New lines end as most of the file's lines do.
    size_t most = 0;
    for (const std::string_view end : LineEnds) {
        const size_t count = static_cast<size_t>(std::count(FEnds.begin(), FEnds.end(), end)) +
                             (FMarkEnd == end ? 1 : 0);
        if (count > most) {
            most = count;
            FLineEnd = end;
        }
    }
}

void TCaptions::Clear() {
    EndEdit();
    FFolder.clear();
    ClearLines();
    FStamp.reset();
    FReadPending = false;
}

void TCaptions::ClearLines() {
    FLines.Clear();
    FBytes.clear();
    FLaterForm.clear();
    FEnds.clear();
    FLineEnd = "\r\n";
    FMarkEnd.reset();
    FMarkLast = false;
    FEncoding = TFileEncoding::Utf8Marked;
    FReadOnly = false;
    FReadError.clear();
}

bool TCaptions::ReadIfChanged() {
    FReadPending = false;
    if (FFolder.empty() || FileStampOf(CaptionFileName(FFolder)) == FStamp) return false;
    const TFolderLock lock(FFolder, false);
    FReadPending = lock.Busy();
    if (FReadPending) return false;
    ReadLines();
    return true;
}

void TCaptions::SaveCaptions() {
    if (FFolder.empty() || FReadOnly) return;
    const String fileName = CaptionFileName(FFolder);
    if (FLines.Count() == 0) {
        if (FileExists(fileName) && !DeleteFile(fileName))
            throw EWriteError(u"Cannot delete file \"" + fileName + u"\". " +
                              SysErrorMessage(errno));
        FStamp.reset();
        return;
    }
    // Each line with the end it was read with, the mark line before the first line of the later
    // form; a line read without an end (the file's last) gets the file's usual end once another
    // line follows it.
    const auto compose = [this](auto& Text, const auto& LineText) {
        using TextT = std::remove_cvref_t<decltype(Text)>;
        bool open = false;
        const auto add = [&](const TextT& Line, const std::string& End) {
            if (open) Text += TextT(FLineEnd.begin(), FLineEnd.end());
            Text += Line;
            Text += TextT(End.begin(), End.end());
            open = End.empty();
        };
        const TextT mark(LaterFormMark.begin(), LaterFormMark.end());
        bool marked = false;
        for (int32_t i = 0; i < FLines.Count(); ++i) {
            const auto index = static_cast<size_t>(i);
            if (FLaterForm[index] && !marked) {
                add(mark, FMarkEnd.value_or(""));
                marked = true;
            }
            add(LineText(i), FEnds[index]);
        }
        // A mark line the file holds with no line after it stays where it was; one whose last
        // line went goes with it.
        if (FMarkLast && !marked) add(mark, FMarkEnd.value_or(""));
    };
    std::string bytes;
    if (FEncoding == TFileEncoding::Utf16LittleEndian ||
        FEncoding == TFileEncoding::Utf16BigEndian) {
        std::u16string text(1, u'\xFEFF');
        compose(text, [this](int32_t i) { return FLines[i]; });
        const bool bigEndian = FEncoding == TFileEncoding::Utf16BigEndian;
        for (char16_t unit : text) {
            const auto low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
    } else {
        if (FEncoding == TFileEncoding::Utf8Marked) bytes = Utf8Mark;
        // A name that is not UTF-8 goes back as the bytes it came as.
        compose(bytes, [this](int32_t i) {
            const auto& kept = FBytes[static_cast<size_t>(i)];
            return kept ? *kept : FileSystemName(FLines[i]);
        });
    }
    TSafeFileStream file(fileName);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.Commit();
    // The file holds the lines now: its own rewrite is no change to read again.
    FStamp = FileStampOf(fileName);
}

void TCaptions::AddLine(const String& Line, bool LaterForm, std::string End) {
    // The lines of the earlier form stay before those of the later form, as the file holds them:
    // a new one goes after the last of them, found by halving (a load adds every line here).
    const auto index =
        LaterForm ? FLaterForm.size()
                  : static_cast<size_t>(std::partition_point(FLaterForm.begin(), FLaterForm.end(),
                                                             [](bool Later) { return !Later; }) -
                                        FLaterForm.begin());
    FLines.Insert(static_cast<int32_t>(index), Line);
    FBytes.emplace(FBytes.begin() + static_cast<std::ptrdiff_t>(index), std::nullopt);
    FLaterForm.insert(FLaterForm.begin() + static_cast<std::ptrdiff_t>(index), LaterForm);
    FEnds.insert(FEnds.begin() + static_cast<std::ptrdiff_t>(index), std::move(End));
}

void TCaptions::PutLine(int32_t Index, const String& Line, bool LaterForm) {
    if (LaterForm && !FLaterForm[static_cast<size_t>(Index)]) {
        std::string end = FEnds[static_cast<size_t>(Index)];
        DeleteLine(Index);
        AddLine(Line, true, std::move(end));
        return;
    }
    FLines.Put(Index, Line);
    FBytes[static_cast<size_t>(Index)].reset();
}

void TCaptions::DeleteLine(int32_t Index) {
    FLines.Delete(Index);
    FBytes.erase(FBytes.begin() + Index);
    FLaterForm.erase(FLaterForm.begin() + Index);
    FEnds.erase(FEnds.begin() + Index);
}

std::optional<String> TCaptions::CaptionOf(const String& Path) const {
    if (!InFolder(Path)) return std::nullopt;
    size_t nameLength = 0;
    const int32_t index = LineOf(PathFindFileNameW(Path), nameLength);
    if (index < 0) return std::nullopt;
    const auto& bytes = FBytes[static_cast<size_t>(index)];
    if (bytes) return DecodeText(std::string_view(*bytes).substr(nameLength + 1));
    return FLines[index].substr(nameLength + 1);
}

TStringList TCaptions::ResolvedLines(const std::vector<String>& Paths) const {
    TStringList lines;
    for (const String& path : Paths)
        if (const std::optional<String> caption = CaptionOf(path))
            lines.Add(EscapedName(String(PathFindFileNameW(path))) + u"=" + *caption);
    return lines;
}

bool TCaptions::BeginCaptionEdit(const String& Path) {
    if (Path.empty() || FEditing) return false;
    FEditing = true;
    FEditCancelled = false;
    FEditPath = Path;
    if (InFolder(Path)) {
        // Never waits for another program's hold on the lock: the lines read before stay then.
        const TFolderLock lock(FFolder, false);
        if (!lock.Busy()) ReadLines();
    }
    FEditStart = CaptionOf(Path);
    return true;
}

String TCaptions::EditStartText() const {
    for (const TPendingCaption& caption : FPending)
        if (caption.Path == FEditPath && !caption.Removal) return caption.Text;
    return CaptionOf(FEditPath).value_or(u"");
}

std::optional<String> TCaptions::CommitCaptionEdit(const String& Text,
                                                   std::chrono::milliseconds Patience) {
    if (!FEditing) return std::nullopt;
    TPendingCaption caption{FEditPath, Text, FEditStart};
    const bool cancelled = FEditCancelled;
    EndEdit();
    if (cancelled || !InFolder(caption.Path)) return std::nullopt;

    // A caption of the picture that still waits: the file holds what it held when that edit
    // began, and this edit began from its text.
    const auto waiting = std::find_if(FPending.begin(), FPending.end(), [&](const auto& Other) {
        return Other.Path == caption.Path && !Other.Removal;
    });
    if (waiting != FPending.end()) {
        caption.Start = waiting->Start;
        FPending.erase(waiting);
    }
    // A line break in the text would start a line of its own in the file.
    for (char16_t& c : caption.Text)
        if (c == u'\r' || c == u'\n') c = u' ';
    // The line of a deleted picture of that name is removed first: the new one waits behind.
    const bool behind = std::any_of(FPending.begin(), FPending.end(),
                                    [&](const auto& Other) { return Other.Path == caption.Path; });
    std::optional<String> label;
    if (behind || !WriteCaption(caption, Patience, label)) FPending.push_back(std::move(caption));
    return label;
}

std::vector<TCaptionNotSaved> TCaptions::WritePending(std::chrono::milliseconds Patience) {
    std::vector<TCaptionNotSaved> notSaved;
    std::vector<TPendingCaption> waiting;
    for (TPendingCaption& caption : std::exchange(FPending, {})) {
        // A change of a picture whose earlier change still waits waits behind it, so that the
        // file gets them in their order.
        const bool behind = std::any_of(waiting.begin(), waiting.end(), [&](const auto& Earlier) {
            return Earlier.Path == caption.Path;
        });
        if (behind || (FEditing && !caption.Removal && caption.Path == FEditPath)) {
            waiting.push_back(std::move(caption));
            continue;
        }
        // A caption of a folder no longer open is written through lines of its own.
        TCaptions other;
        other.FFolder = ExtractFilePath(caption.Path);
        TCaptions& captions = InFolder(caption.Path) ? *this : other;
        std::optional<String> label;
        try {
            if (!captions.WriteCaption(caption, Patience, label))
                waiting.push_back(std::move(caption));
        } catch (const Exception& E) {
            notSaved.push_back({caption.Path, E.Message()});
        }
    }
    FPending = std::move(waiting);
    return notSaved;
}

bool TCaptions::WriteCaption(const TPendingCaption& Caption, std::chrono::milliseconds Patience,
                             std::optional<String>& Label) {
    const String name = PathFindFileNameW(Caption.Path);
    String text = Caption.Text;
    Label = text;
    const TChange change = ChangeFile(
        [&] {
            size_t nameLength = 0;
            const int32_t index = LineOf(name, nameLength);
            if (Caption.Removal) {
                // Only the line the picture had when it was deleted goes, or a line of its name
                // while no file has it: another line of its name beside a file (another program
                // captioned a new file of that name while the removal waited for its lock) is that
                // file's, and stays. A line another program changed before the file went, read
                // while it held the lock, is the deleted picture's still.
                const bool asked = index >= 0 && (CaptionOf(Caption.Path) == Caption.Start ||
                                                  !FileExists(Caption.Path));
                if (asked) DeleteLine(index);
                Label.reset();
                return asked;
            }
            // The line as the file holds it now: one someone else changed since the edit began
            // keeps their text. A cleared field leaves their line (or its absence) as they left
            // it: an empty text is nothing to add to theirs.
            const std::optional<String> now = CaptionOf(Caption.Path);
            if (now != Caption.Start) {
                if (text.empty() || text == Caption.Start.value_or(u"")) return false;
                if (now && !now->empty()) text = *now + u" / " + text;
            }
            Label = text;
            const String line = EscapedName(name) + u"=" + text;
            // By the earlier form's rule a text holding "=" would give the line to a longer name
            // of the folder ("m.jpg" with "n.jpg=x" to "m.jpg=n.jpg"): such a line goes in the
            // later form.
            const bool laterForm = text.find(u'=') != String::npos;
            if (index < 0)
                AddLine(line, laterForm, FLineEnd);
            else if (text.empty()) {
                DeleteLine(index);
                Label.reset();
            } else
                PutLine(index, line, laterForm);
            return true;
        },
        Patience);
    if (change != TChange::Saved) Label.reset();
    return change != TChange::Busy;
}

void TCaptions::RemoveCaption(const String& Path, std::chrono::milliseconds Patience) {
    if (!InFolder(Path)) return;
    // A caption still waiting for the picture would bring its line back.
    std::erase_if(FPending, [&](const TPendingCaption& Caption) { return Caption.Path == Path; });
    // The picture's caption now, the one its removal takes: as the file holds it, or, while
    // another program holds the folder's lock, as it was last read.
    ReadIfChanged();
    TPendingCaption removal{Path, {}, CaptionOf(Path), true};
    std::optional<String> label;
    if (!WriteCaption(removal, Patience, label)) FPending.push_back(std::move(removal));
}

TCaptions::TChange TCaptions::ChangeFile(const std::function<bool()>& Change,
                                         std::chrono::milliseconds Patience) {
    // Another window on this folder may have written the file since it was read here: the lines
    // are read again, under a lock that other viewers take too, so that only the changed line
    // differs from what is on disk and no save in between is lost.
    const TFolderLock lock(FFolder, Patience);
    if (lock.Busy()) return TChange::Busy;
    // A file that cannot be read is never written over; the change is refused with the reason.
    if (!ReadLines()) throw EReadError(FReadError);
    if (!Change()) return TChange::Unchanged;
    try {
        SaveCaptions();
    } catch (const Exception&) {
        // The lines stay what the file holds.
        ReadLines();
        throw;
    }
    return TChange::Saved;
}

bool TCaptions::InFolder(const String& Path) const {
    return !FFolder.empty() && ExtractFilePath(Path) == IncludeTrailingPathDelimiter(FFolder);
}

void TCaptions::EndEdit() {
    FEditing = false;
    FEditCancelled = false;
    FEditPath.clear();
    FEditStart.reset();
}
