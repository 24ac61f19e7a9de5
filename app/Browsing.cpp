// Folder browsing: listing and ordering a folder's pictures.
#include "app/Browsing.h"

#include "imaging/core/VLWindowHelpers.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOStream.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextUtils.h"
#include "platform/shell/LogicalCompare.h"
#include "platform/shell/PathText.h"

#include <algorithm>
#include <atomic>

// Built once, on first call, and shared by every caller; the open dialog's filter lists its
// patterns in this order.
const std::vector<String>& PictureExtensions() {
    static const std::vector<String> extensions{u".jpg", u".jpeg", u".png", u".bmp", u".gif",
                                                u".ico", u".tiff", u".tif", u".wmf", u".emf",
                                                u".psd", u".jp2",  u".j2k"};
    return extensions;
}

bool IsListedExtension(const std::vector<String>& Extensions, const String& Path) {
    // ExtractFileExt keeps the dot, so entries need it too. A name with no dot gives an empty
    // extension, which never matches. Each entry is lowered on every comparison, so Extensions may
    // hold any case.
    const String extension = LowerCase(ExtractFileExt(Path));
    return !extension.empty() &&
           std::any_of(Extensions.begin(), Extensions.end(),
                       [&](const String& e) { return LowerCase(e) == extension; });
}

int32_t CompareFileNamesLogical(const String& Path1, const String& Path2) {
    const String name1 = PathFindFileNameW(Path1), name2 = PathFindFileNameW(Path2);
    if (const int32_t c = StrCmpLogicalW(name1, name2)) return c;
    // This tie-break makes the comparator a strict order even for names such as "A.jpg" and
    // "a.jpg", so sorting gives the same list on every call.
    return name1 < name2 ? -1 : name1 > name2 ? 1 : 0;
}

std::vector<String> ListPictureFiles(const String& Folder, const std::vector<String>& Extensions) {
    std::vector<String> paths;
    for (const String& name : FindFiles(Folder, Extensions))
        paths.push_back(IncludeTrailingPathDelimiter(Folder) + name);
    // Comparing only the name parts is enough here because every path shares the same folder.
    std::sort(paths.begin(), paths.end(),
              [](const String& A, const String& B) { return CompareFileNamesLogical(A, B) < 0; });
    return paths;
}

String NormalizedPath(const String& Path) {
    const String full = ExpandFileName(Path);
    String out;
    size_t start = 0;
    // The loop runs once more when start equals the size, so a trailing separator yields a last
    // empty part, which is dropped. For example, "/a//./b/" splits into "", "a", "", ".", "b" and
    // "", which gives "/a/b".
    while (start <= full.size()) {
        size_t end = full.find(PathDelim, start);
        if (end == String::npos) end = full.size();
        const String part = full.substr(start, end - start);
        if (!part.empty() && part != u".") out += PathDelim + part;
        start = end + 1;
    }
    // A path that leaves no parts, such as the root, becomes the single separator.
    return out.empty() ? String(1, PathDelim) : out;
}

bool SameFolderEntry(const String& Path1, const String& Path2) {
    const String full1 = ExpandFileName(Path1), full2 = ExpandFileName(Path2);
    // Comparing the names first rejects different entries without a file-system call.
    if (ExtractFileName(full1) != ExtractFileName(full2)) return false;
    if (full1 == full2) return true;
    TFileStatus folder1, folder2;
    // Folders match by device and inode, so two spellings reaching one folder compare equal. If
    // either folder's status cannot be read, the result is false.
    return GetFileStatus(ExtractFilePath(full1), folder1) &&
           GetFileStatus(ExtractFilePath(full2), folder2) && folder1.Device == folder2.Device &&
           folder1.Inode == folder2.Inode;
}

namespace {

// The folder holding the file at Path (absolute), without a trailing separator.
String FolderOf(const String& Path) {
    const String folder = ExtractFilePath(Path);
    // The root's path has size 1 and is kept whole, separator included.
    return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

// The entry of Files naming Path: the same name first, else one differing only in case.
int32_t IndexOfPath(const std::vector<String>& Files, const String& Path) {
    // An exact match wins, so in a folder holding both "a.jpg" and "A.jpg" each path opens itself.
    const auto exact = std::find(Files.begin(), Files.end(), Path);
    if (exact != Files.end()) return static_cast<int32_t>(exact - Files.begin());
    const String wanted = LowerCase(Path);
    for (size_t i = 0; i < Files.size(); ++i)
        if (LowerCase(Files[i]) == wanted) return static_cast<int32_t>(i);
    return -1;
}

// The first index from From, moving by Delta, whose file still exists; -1 when none.
int32_t ExistingFrom(const std::vector<String>& Files, int32_t From, int32_t Delta) {
    // Every entry passed costs one existence check on disk. The loop ends at either end of the
    // list.
    for (int32_t i = From; i >= 0 && i < static_cast<int32_t>(Files.size()); i += Delta)
        if (FileExists(Files[i])) return i;
    return -1;
}

} // namespace

std::optional<TFolderListing> ListOpenPath(const String& Path,
                                           const std::vector<String>& Extensions) {
    if (Path.empty()) return std::nullopt;
    // Normalizing makes the path spelled as ListPictureFiles spells it, so IndexOfPath can match
    // by plain equality.
    const String path = NormalizedPath(Path);
    const bool folder = DirectoryExists(path);
    if (!folder && !FileExists(path)) return std::nullopt;
    TFolderListing listing;
    listing.Folder = folder ? path : FolderOf(path);
    listing.Files = ListPictureFiles(listing.Folder, Extensions);
    if (folder) {
        // An empty folder leaves Index at -1.
        if (!listing.Files.empty()) listing.Index = 0;
        return listing;
    }
    listing.Index = IndexOfPath(listing.Files, path);
    if (listing.Index >= 0) return listing;
    // A file the list leaves out (an extension it does not hold) joins it at its natural place,
    // so that what is shown, and what the commands act on, is the file named.
    const auto place = std::upper_bound(
        listing.Files.begin(), listing.Files.end(), path,
        [](const String& A, const String& B) { return CompareFileNamesLogical(A, B) < 0; });
    listing.Index = static_cast<int32_t>(place - listing.Files.begin());
    listing.Files.insert(place, path);
    return listing;
}

void LoadPictureFile(TVistrelIO& IO, const String& Path, const std::function<bool()>& Cancelled) {
    // The outermost entry: it clears the flag now, and the readings below leave it alone.
    const TVistrelIO::TLoadEntry load(IO);
    const auto stopped = [&] {
        if (!Cancelled || !Cancelled()) return false;
        // Raising the flag lets the reader in progress and the checks below see the stop.
        IO.AbortingFlag = true;
        return true;
    };
    if (stopped()) return;
    const TVLFileFormatInfo* named = FindFileFormatInfoByExtension(GetFileExtensionW(Path, true));
    if (named == nullptr) {
        // An unknown or missing extension is read once, by content alone.
        IO.LoadFromFileAuto(Path);
        return;
    }
    IO.LoadFromFile(Path);
    // A clear flag means the named reader produced a picture. A stop asked for meanwhile ends the
    // load as it is.
    if (!IO.AbortingFlag || stopped()) return;
    // A picture named with another format's extension (a PNG saved as ".jpg") is read by what it
    // holds; a damaged file of the named format keeps what its reader made of it.
    const TVLFileFormatId content = DetectFileFormat(Path, false);
    // Zero means no format was detected. The same format as the extension's means the file is
    // damaged rather than misnamed.
    if (content == 0 || content == named->FormatId) return;
    // The flag left by the failed reading is cleared so that the next reader is not stopped at
    // once. Cancellation is then asked again.
    IO.AbortingFlag = false;
    if (!stopped()) IO.LoadFromFileFormat(Path, content);
}

TStepTarget StepTarget(const std::vector<String>& Files, int32_t CurrentIndex, TBrowseStep Step) {
    const int32_t count = static_cast<int32_t>(Files.size());
    if (count == 0) return {};
    switch (Step) {
    case TBrowseStep::First:
        return {ExistingFrom(Files, 0, 1)};
    case TBrowseStep::Last:
        return {ExistingFrom(Files, count - 1, -1)};
    case TBrowseStep::Previous: {
        // With CurrentIndex at 0 or -1, the First notice comes without scanning.
        const int32_t index = CurrentIndex < 1 ? -1 : ExistingFrom(Files, CurrentIndex - 1, -1);
        if (index < 0) return {-1, TBrowseNotice::First};
        return {index};
    }
    case TBrowseStep::Next: {
        const int32_t index =
            CurrentIndex >= count - 1 ? -1 : ExistingFrom(Files, std::max(CurrentIndex + 1, 0), 1);
        if (index < 0) return {-1, TBrowseNotice::Last};
        return {index};
    }
    }
    // Reached only for a value outside the enumeration.
    return {};
}

String OpenDialogFilter(const std::vector<String>& Extensions) {
    String patterns;
    for (const String& extension : Extensions)
        patterns += (patterns.empty() ? u"*" : u";*") + extension;
    return u"All Images (" + patterns + u")|" + patterns + u"|All files (*)|*";
}

std::optional<String> DroppedPath(const std::vector<String>& Files) {
    // Only the first name is examined; the other dropped names are ignored.
    if (Files.empty() || !FileExists(Files.front())) return std::nullopt;
    return Files.front();
}

TWheelAction WheelAction(TShiftState Shift, bool WheelUp) {
    constexpr TShiftState Held = ssShift | ssAlt | ssCtrl | ssLeft | ssRight | ssMiddle;
    if ((Shift & Held) == 0) return WheelUp ? TWheelAction::PreviousImage : TWheelAction::NextImage;
    // Ctrl zooms even together with other keys or buttons, so Ctrl+Shift zooms while Shift alone
    // does nothing.
    if ((Shift & ssCtrl) != 0) return WheelUp ? TWheelAction::ZoomIn : TWheelAction::ZoomOut;
    return TWheelAction::None;
}
