// ICC colour profiles on LittleCMS.
#include "imaging/core/VLICC.h"

#include "imaging/core/CoreInternal.h"

#include <lcms2.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

using enum TVLPixelFormat;

using imaging_core::detail::TAccessScope;

namespace {

// ICC profile layout, every field big-endian: a 128-byte header, the 32-bit tag count at byte 128,
// then 12-byte tag entries from byte 132, each holding a signature, an offset and a length.
constexpr size_t HeaderSize = 128;
constexpr size_t TagTableOffset = 132;
constexpr size_t TagEntrySize = 12;
constexpr uint32_t MaxTagCount = 1000;
// Limits of the plain-text tags and of the texts kept.
constexpr size_t MaxTextTagSize = 1000;
constexpr size_t MaxTextLength = 1000;
// A plain text tag's characters start at byte 8 and a description tag's at byte 12. A
// multi-localised tag holds its record count at byte 8 and record size at byte 12, with records
// from byte 16: language, country, byte length and offset from the tag start.
constexpr size_t CprtTextStart = 8;
constexpr size_t DescTextStart = 12;
constexpr size_t MlucRecordsStart = 16;
constexpr size_t MlucRecordSize = 12;

// Starts at 1, so a serial of 0 always means no profile. Each profile that opens gets a new
// serial, and cached transforms compare it.
std::atomic<uint64_t> NextSerial{1};

// Example: bytes 00 00 01 80 give 384.
uint32_t ReadBE32(const uint8_t* P) {
    return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

bool HasSignature(const uint8_t* P, std::string_view Signature) {
    return std::memcmp(P, Signature.data(), 4) == 0;
}

// The NUL-terminated text from Start within the Size bytes of a plain text or description tag.
std::optional<AnsiString> PlainTagText(const uint8_t* Tag, size_t Size, size_t Start) {
    // A tag of 1000 bytes or more, or one with no byte past Start, has no text. Example: a
    // description tag of 40 bytes is searched for a NUL over its 28 bytes from byte 12.
    if (Size >= MaxTextTagSize || Size <= Start) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(Tag + Start);
    const void* nul = std::memchr(text, 0, Size - Start);
    const size_t length =
        nul == nullptr ? Size - Start : static_cast<size_t>(static_cast<const char*>(nul) - text);
    if (length >= MaxTextLength) return std::nullopt;
    return AnsiString(text, length);
}

// A multi-localised Unicode tag: the English record (else the first), its UTF-16 big-endian
// text narrowed to single bytes, characters above 255 as "?".
std::optional<AnsiString> MlucTagText(const uint8_t* Tag, size_t Size) {
    if (Size < MlucRecordsStart) return std::nullopt;
    const uint32_t records = ReadBE32(Tag + 8);
    const uint32_t recordSize = ReadBE32(Tag + 12);
    // The product is taken in 64 bits, so a huge record count cannot wrap and pass. The check also
    // guarantees the first record lies inside the tag.
    if (records == 0 || recordSize < MlucRecordSize ||
        uint64_t{records} * recordSize > Size - MlucRecordsStart)
        return std::nullopt;
    const uint8_t* chosen = Tag + MlucRecordsStart;
    // Takes the first record whose language is "en". Without one, the first record stays chosen.
    for (uint32_t i = 0; i < records; ++i) {
        const uint8_t* record = Tag + MlucRecordsStart + size_t{i} * recordSize;
        if (record[0] == 'e' && record[1] == 'n') {
            chosen = record;
            break;
        }
    }
    const uint32_t length = ReadBE32(chosen + 4);
    const uint32_t offset = ReadBE32(chosen + 8);
    // Offset and length count from the tag's own start. The subtraction form cannot overflow.
    if (offset > Size || length > Size - offset) return std::nullopt;
    AnsiString text;
    // Reads two bytes at a time, so a trailing odd byte is dropped. Example: 0041 gives 'A', 00E9
    // gives byte E9, and 4E2D gives '?'; a 0000 unit ends the text.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const uint32_t unit = (uint32_t{Tag[offset + i]} << 8) | Tag[offset + i + 1];
        if (unit == 0) break;
        text += unit < 256 ? static_cast<char>(unit) : '?';
    }
    if (text.size() >= MaxTextLength) return std::nullopt;
    return text;
}

std::optional<AnsiString> TagText(const uint8_t* Tag, size_t Size, size_t PlainStart) {
    // The tag's type signature picks the parser; every other type is read as plain text from
    // PlainStart.
    if (Size >= 4 && HasSignature(Tag, "mluc")) return MlucTagText(Tag, Size);
    return PlainTagText(Tag, Size, PlainStart);
}

// The engine's pixel type of each layout code; 0 for an unknown code.
cmsUInt32Number PixelType(int32_t Code) {
    // The engine's 16-bit types use host byte order and the _SE types swap it. So the
    // little-endian code swaps only on a big-endian host, and the big-endian code does the
    // opposite.
    constexpr bool littleEndian = std::endian::native == std::endian::little;
    switch (Code) {
    case ICCFormatRGB:
        return TYPE_RGB_8;
    case ICCFormatBGR:
        return TYPE_BGR_8;
    case ICCFormatCMYKInverted:
        return TYPE_CMYK_8_REV;
    case ICCFormatCMYK:
        return TYPE_CMYK_8;
    case ICCFormatLab:
        return TYPE_Lab_8;
    case ICCFormatGray:
        return TYPE_GRAY_8;
    case ICCFormatRGB16LE:
        return littleEndian ? TYPE_RGB_16 : TYPE_RGB_16_SE;
    case ICCFormatRGB16BE:
        return littleEndian ? TYPE_RGB_16_SE : TYPE_RGB_16;
    // Three 1-byte channels with no colour space named.
    case ICCFormat3Channel:
        return CHANNELS_SH(3) | BYTES_SH(1);
    default:
        // A 0 here makes TransformPixels create no transform.
        return 0;
    }
}

// Only these five pixel formats can be converted. Every other format gives -1, and TransformBitmap
// then returns false.
int32_t BitmapCode(TVLPixelFormat Format) {
    switch (Format) {
    case vl8g:
        return ICCFormatGray;
    case vl24RGB:
        return ICCFormatBGR;
    case vlCMYK:
        return ICCFormatCMYKInverted;
    case vlRGB48:
        return ICCFormatRGB16LE;
    case vlCIELab:
        return ICCFormatLab;
    default:
        return -1;
    }
}

// The bitmap's Lab pixels keep a and b as signed bytes; the Lab layout has them offset by 128.
void FlipLabSigns(uint8_t* Pixels, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
        // Flipping the top bit turns a signed byte into its offset-128 value and back. Example: a
        // = -3 (FD) becomes 7D = 125. So the same routine serves both directions; L is untouched.
        Pixels[3 * i + 1] ^= 0x80;
        Pixels[3 * i + 2] ^= 0x80;
    }
}

// Keeps the access bits of a bitmap for the duration of a conversion.

} // namespace

TVLICC::~TVLICC() {
    Free();
}

void TVLICC::OpenProfile(void* Handle) {
    // A profile the engine rejects keeps serial 0, which Free has already set.
    FProfile = Handle;
    if (FProfile != nullptr) FSerial = NextSerial++;
}

void TVLICC::LoadFromBuffer(const void* Data, int32_t Length) {
    // Freeing first makes a null or empty buffer leave the object empty.
    Free();
    if (Data == nullptr || Length <= 0) return;
    const auto* bytes = static_cast<const uint8_t*>(Data);
    FRaw.assign(bytes, bytes + Length);
    // The engine reads from the kept copy. FRaw also feeds SaveToStream, ReadTexts and
    // DescribesStored.
    OpenProfile(cmsOpenProfileFromMem(FRaw.data(), static_cast<cmsUInt32Number>(FRaw.size())));
    // The texts come from the raw bytes, so they are read even when the engine rejected the
    // profile.
    ReadTexts();
}

void TVLICC::Assign(const TVLICC* Source) {
    // Returning on self avoids Free clearing the very bytes about to be copied.
    if (Source == nullptr || Source == this) return;
    if (Source->FSystemSRGB) {
        // The built-in sRGB profile keeps no raw bytes, so it is created again instead of copied.
        LoadSystemSRGB();
        return;
    }
    LoadFromBuffer(Source->GetRaw(), Source->GetRawLength());
}

void TVLICC::LoadSystemSRGB() {
    Free();
    OpenProfile(cmsCreate_sRGBProfile());
    // Set only when the engine actually created the profile.
    FSystemSRGB = FProfile != nullptr;
}

void TVLICC::Free() {
    // The transform goes first, because FreeTransform sets FApplied and the reset below must clear
    // it.
    FreeTransform();
    if (FProfile != nullptr) cmsCloseProfile(static_cast<cmsHPROFILE>(FProfile));
    FProfile = nullptr;
    FInputFormat = FOutputFormat = FIntent = FFlags = 0;
    FTransformDest = 0;
    FSerial = 0;
    FRaw.clear();
    FApplied = false;
    FSystemSRGB = false;
    FDescText.clear();
    FCprtText.clear();
}

bool TVLICC::DescribesStored(const char (&Space)[5]) const {
    // False once any transform of this profile has been released. Also false when fewer bytes are
    // kept than the tag table's start.
    if (!IsValid() || FApplied || FRaw.size() < TagTableOffset) return false;
    const uint8_t* raw = FRaw.data();
    // The profile proper: the size its header declares, within the bytes kept (a file may pad
    // them). The header: the signature, a class that describes the pixels of an image (input,
    // display, output device or colour space; never a link, an abstract or a named-colour
    // profile), the data colour space at bytes 16 to 19 and an XYZ or Lab connection space.
    const size_t size = ReadBE32(raw);
    const bool imageClass = HasSignature(raw + 12, "scnr") || HasSignature(raw + 12, "mntr") ||
                            HasSignature(raw + 12, "prtr") || HasSignature(raw + 12, "spac");
    if (size < TagTableOffset || size > FRaw.size() || !HasSignature(raw + 36, "acsp") ||
        !imageClass || std::memcmp(raw + 16, Space, 4) != 0 ||
        !(HasSignature(raw + 20, "XYZ ") || HasSignature(raw + 20, "Lab ")) ||
        ReadBE32(raw + 64) >= 0xffff)
        return false;
    // Every tag inside the profile.
    const uint32_t count = ReadBE32(raw + HeaderSize);
    // The whole tag table must fit inside the declared size. Example: size 432 allows at most (432
    // - 132) / 12 = 25 tags.
    if (count > (size - TagTableOffset) / TagEntrySize) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = raw + TagTableOffset + i * TagEntrySize;
        const uint32_t offset = ReadBE32(entry + 4);
        const uint32_t length = ReadBE32(entry + 8);
        // Each tag must end inside the declared size. The subtraction form cannot overflow.
        if (offset > size || length > size - offset) return false;
    }
    return true;
}

void TVLICC::FreeTransform() {
    if (FTransform == nullptr) return;
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(FTransform));
    FTransform = nullptr;
    // Marks that this profile has been used for a transform, which DescribesStored then refuses.
    FApplied = true;
}

void TVLICC::SaveToStream(TStream& Stream, bool RawOnly) const {
    // The length prefix is a 32-bit value in host byte order, written before the profile bytes.
    if (!RawOnly) {
        const int32_t length = GetRawLength();
        Stream.WriteBuffer(&length, sizeof(length));
    }
    if (!FRaw.empty()) Stream.WriteBuffer(FRaw.data(), static_cast<int64_t>(FRaw.size()));
}

void TVLICC::ReadTexts() {
    FDescText.clear();
    FCprtText.clear();
    const size_t size = FRaw.size();
    // A profile of the header alone, or one cut inside the tag count, has no texts.
    if (size < TagTableOffset) return;
    const uint8_t* raw = FRaw.data();
    const uint32_t count = ReadBE32(raw + HeaderSize);
    // More than 1000 tags makes the whole table ignored, and both texts stay empty.
    if (count > MaxTagCount) return;
    // Every entry, and every tag it points at, must lie within the profile; the first one that
    // does not ends the reading.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = TagTableOffset + size_t{i} * TagEntrySize;
        // Reading stops at the first entry or tag outside the profile; texts already found are
        // kept.
        if (entry + TagEntrySize > size) return;
        const uint32_t offset = ReadBE32(raw + entry + 4);
        const uint32_t length = ReadBE32(raw + entry + 8);
        if (offset > size || length > size - offset) return;
        const bool cprt = HasSignature(raw + entry, "cprt");
        const bool desc = HasSignature(raw + entry, "desc");
        if (!cprt && !desc) continue;
        const auto text = TagText(raw + offset, length, cprt ? CprtTextStart : DescTextStart);
        // A later tag of the same kind overwrites an earlier one. A tag whose text is rejected
        // leaves the previous value.
        if (text) (cprt ? FCprtText : FDescText) = *text;
    }
}

bool TVLICC::TransformPixels(TVLICC* DestProfile, int32_t InputFormat, int32_t Count, void* Output,
                             const void* Input, int32_t Flags, int32_t Intent,
                             int32_t OutputFormat) {
    // A missing destination gives key 0, and no transform is made for it.
    const uint64_t dest = DestProfile != nullptr ? DestProfile->FSerial : 0;
    // The cached transform is reused only while both formats, the intent, the flags and the
    // destination's serial all match. A reloaded destination has a new serial, so the transform is
    // rebuilt.
    if (FTransform == nullptr || InputFormat != FInputFormat || OutputFormat != FOutputFormat ||
        Intent != FIntent || Flags != FFlags || dest != FTransformDest) {
        FreeTransform();
        const cmsUInt32Number inType = PixelType(InputFormat);
        const cmsUInt32Number outType = PixelType(OutputFormat);
        // Built with the perceptual intent and the engine's high-resolution precalculation.
        if (IsValid() && DestProfile != nullptr && DestProfile->IsValid() && inType != 0 &&
            outType != 0)
            FTransform = cmsCreateTransform(static_cast<cmsHPROFILE>(FProfile), inType,
                                            static_cast<cmsHPROFILE>(DestProfile->FProfile),
                                            outType, INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC);
        // The keys are stored even when creation failed. FTransform stays null, so the next call
        // tries again.
        FInputFormat = InputFormat;
        FOutputFormat = OutputFormat;
        FIntent = Intent;
        FFlags = Flags;
        FTransformDest = dest;
    }
    if (FTransform == nullptr) return false;
    // A call with Count 0 only prepares the transform.
    if (Count <= 0) return true;
    if (Input == nullptr || Output == nullptr) return false;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(FTransform), Input, Output,
                   static_cast<cmsUInt32Number>(Count));
    return true;
}

bool TVLICC::TransformBitmap(TVLBitmap& Bitmap, TVLPixelFormat NewPixelFormat,
                             TVLICC* DestProfile) {
    const int32_t inCode = BitmapCode(Bitmap.GetPixelFormat());
    const int32_t outCode = BitmapCode(NewPixelFormat);
    // An empty bitmap, or a format pair outside the five mapped formats, leaves the bitmap
    // unchanged.
    if (inCode < 0 || outCode < 0 || Bitmap.IsEmpty()) return false;
    const int32_t width = Bitmap.GetWidth();
    const int32_t height = Bitmap.GetHeight();
    TVLBitmap converted;
    // Copying MinFileSize makes the new bitmap choose memory or a temporary file by the same
    // threshold.
    converted.MinFileSize = Bitmap.MinFileSize;
    if (!converted.Allocate(width, height, NewPixelFormat)) return false;
    const bool labIn = Bitmap.GetPixelFormat() == vlCIELab;
    const bool labOut = NewPixelFormat == vlCIELab;
    // Lab rows are converted in a scratch copy, so the source bitmap's own pixels are never
    // altered.
    std::vector<uint8_t> labRow(labIn ? static_cast<size_t>(width) * 3 : 0);
    bool complete = true;
    {
        // The target is mapped for writing only, so its rows are not read from any file; every row
        // is written in full.
        TAccessScope readOnly(Bitmap, VLAccessRead);
        TAccessScope writeOnly(converted, VLAccessWrite);
        for (int32_t y = 0; y < height && complete; ++y) {
            const uint8_t* source = Bitmap.GetScanline(y);
            uint8_t* target = converted.GetScanline(y);
            if (source == nullptr || target == nullptr) {
                complete = false;
                break;
            }
            if (labIn) {
                std::memcpy(labRow.data(), source, labRow.size());
                FlipLabSigns(labRow.data(), width);
                source = labRow.data();
            }
            // The first row builds the transform; later rows reuse it because its keys do not
            // change.
            complete = TransformPixels(DestProfile, inCode, width, target, source, 0, 0, outCode);
            if (complete && labOut) FlipLabSigns(target, width);
        }
        // Rows are released while both access scopes still hold.
        Bitmap.UnmapAllScanlines();
        converted.UnmapAllScanlines();
    }
    // Releasing the transform marks this profile as applied, even when the conversion failed.
    FreeTransform();
    if (!complete) return false;
    // The new pixels take the bitmap's place; its alpha channel stays with it.
    std::unique_ptr<TVLBitmap> alpha = Bitmap.AttachAlphaChannel(nullptr);
    converted.MoveContentsTo(Bitmap);
    Bitmap.AttachAlphaChannel(std::move(alpha));
    return true;
}
