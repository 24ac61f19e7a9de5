// The picture and its registries of graphic classes by file extension and by clipboard format.
#include "platform/gfx/Picture.h"

#include "platform/gfx/PngImage.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// A registry entry: calling GraphicClass makes a new, empty graphic of the class that LoadFromFile
// then fills.
struct TFileFormat {
    String Extension; // lower case, no dot
    String Description;
    TGraphicClass GraphicClass;
};

// Only ASCII capitals are folded, so "PNG" matches "png" while any other letters must match
// exactly as given.
String Lower(String S) {
    for (char16_t& c : S)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return S;
}

// The registry key: ".PNG" and "png" both become "png", and an empty extension stays empty.
String WithoutDot(const String& Extension) {
    return Lower(!Extension.empty() && Extension[0] == u'.' ? Extension.substr(1) : Extension);
}

// The extension of a file name, from its last dot (not one of a folder's name).
String ExtensionOf(const String& FileName) {
    // Only '/' counts as a folder separator. For "dir.v2/readme" the last dot lies before the last
    // slash, so the result is empty; for "a/b.PNG" it is ".PNG", dot and case kept.
    const size_t dot = FileName.find_last_of(u'.');
    const size_t slash = FileName.find_last_of(u'/');
    if (dot == String::npos || (slash != String::npos && dot < slash)) return {};
    return FileName.substr(dot);
}

std::unique_ptr<TGraphic> NewBitmap() {
    return std::make_unique<TBitmap>();
}

std::unique_ptr<TGraphic> NewPngImage() {
    return std::make_unique<TPngImage>();
}

// Every built-in format is listed here, once.
std::vector<TFileFormat> BuiltInFormats() {
    return {{u"bmp", u"Bitmaps", NewBitmap}, {u"png", u"Portable Network Graphics", NewPngImage}};
}

// One lock guards both registries, and every function here that walks or changes either of them
// holds it while doing so.
std::mutex RegistryLock;

std::vector<TFileFormat>& Registry() {
    // A function-local static built on first use, so the built-in formats are present before the
    // first registration or lookup.
    static std::vector<TFileFormat> formats = BuiltInFormats();
    return formats;
}

struct TClipboardFormat {
    uint16_t Format;
    TGraphicClass GraphicClass;
};

// In the order of registration, the built-in bitmap first.
std::vector<TClipboardFormat>& ClipboardRegistry() {
    static std::vector<TClipboardFormat> formats = {{CF_BITMAP, NewBitmap}};
    return formats;
}

// RegisterClipboardFormat keeps each format at most once, so the first match is the only one; nil
// means no class reads the format.
TGraphicClass ClipboardClass(uint16_t Format) {
    const std::lock_guard guard(RegistryLock);
    for (const TClipboardFormat& entry : ClipboardRegistry())
        if (entry.Format == Format) return entry.GraphicClass;
    return nullptr;
}

} // namespace

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Value) {
    FGraphic = std::move(Value);
    // Forwards the graphic's own changes to the picture's OnChange; the graphic is owned through
    // FGraphic, so it goes with the picture that the lambda captures.
    if (FGraphic) FGraphic->OnChange = [this](TObject*) { Changed(); };
    Changed();
}

TBitmap* TPicture::Bitmap() {
    // Unlike SetGraphic, replacing the graphic here does not fire OnChange.
    if (dynamic_cast<TBitmap*>(FGraphic.get()) == nullptr) {
        FGraphic = std::make_unique<TBitmap>();
        FGraphic->OnChange = [this](TObject*) { Changed(); };
    }
    return static_cast<TBitmap*>(FGraphic.get());
}

void TPicture::LoadFromFile(const String& FileName) {
    const String extension = ExtensionOf(FileName);
    // The lookup strips the dot and folds the case, but the message shows the extension as the
    // name gave it, empty when the name has none.
    const TGraphicClass graphicClass = FileFormat(extension);
    if (graphicClass == nullptr)
        throw EInvalidGraphic(u"Unknown picture file extension (" + extension + u")");
    std::unique_ptr<TGraphic> graphic = graphicClass();
    // The graphic loads before it is installed: if loading throws, the new graphic is destroyed
    // and the picture keeps its old one.
    graphic->LoadFromFile(FileName);
    SetGraphic(std::move(graphic));
}

void TPicture::SaveToFile(const String& FileName) {
    if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::RegisterFileFormat(const String& Extension, const String& Description,
                                  TGraphicClass GraphicClass) {
    const std::lock_guard guard(RegistryLock);
    const String key = WithoutDot(Extension);
    // An entry for the same key is overwritten in place, keeping its position in the registry.
    for (TFileFormat& format : Registry())
        if (format.Extension == key) {
            format = {key, Description, GraphicClass};
            return;
        }
    Registry().push_back({key, Description, GraphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass GraphicClass) {
    const std::lock_guard guard(RegistryLock);
    // Removes every entry of the class from both registries, built-in entries included.
    std::erase_if(Registry(), [&](const TFileFormat& f) { return f.GraphicClass == GraphicClass; });
    std::erase_if(ClipboardRegistry(),
                  [&](const TClipboardFormat& f) { return f.GraphicClass == GraphicClass; });
}

TGraphicClass TPicture::FileFormat(const String& Extension) {
    const std::lock_guard guard(RegistryLock);
    const String key = WithoutDot(Extension);
    for (const TFileFormat& format : Registry())
        if (format.Extension == key) return format.GraphicClass;
    return nullptr;
}

void TPicture::RegisterClipboardFormat(uint16_t Format, TGraphicClass GraphicClass) {
    const std::lock_guard guard(RegistryLock);
    // Erasing and then appending moves a re-registered format to the end, which makes it the
    // latest, the one ClipboardFormats lists first.
    std::erase_if(ClipboardRegistry(),
                  [&](const TClipboardFormat& f) { return f.Format == Format; });
    ClipboardRegistry().push_back({Format, GraphicClass});
}

bool TPicture::SupportsClipboardFormat(uint16_t Format) {
    return ClipboardClass(Format) != nullptr;
}

std::vector<uint16_t> TPicture::ClipboardFormats() {
    const std::lock_guard guard(RegistryLock);
    std::vector<uint16_t> formats;
    for (const TClipboardFormat& entry : ClipboardRegistry())
        if (entry.Format != CF_BITMAP) formats.insert(formats.begin(), entry.Format);
    if (std::ranges::any_of(ClipboardRegistry(),
                            [](const TClipboardFormat& f) { return f.Format == CF_BITMAP; }))
        formats.push_back(CF_BITMAP);
    return formats;
}

void TPicture::LoadFromClipboardFormat(uint16_t Format, HGLOBAL Data, HPALETTE Palette) {
    // The lock is held only during the lookup, so the graphic is made and loads Data without it.
    const TGraphicClass graphicClass = ClipboardClass(Format);
    if (graphicClass == nullptr) throw EInvalidGraphic(u"Unsupported clipboard format");
    std::unique_ptr<TGraphic> graphic = graphicClass();
    graphic->LoadFromClipboardFormat(Format, Data, Palette);
    SetGraphic(std::move(graphic));
}

void TPicture::SaveToClipboardFormat(uint16_t& Format, HGLOBAL& Data, HPALETTE& Palette) {
    // The outputs are cleared first, so an empty picture, or a graphic that sets none of them,
    // reports Format 0 and nil handles.
    Format = 0;
    Data = nullptr;
    Palette = nullptr;
    if (FGraphic) FGraphic->SaveToClipboardFormat(Format, Data, Palette);
}

void TPicture::Changed() {
    if (OnChange) OnChange(this);
}
