// Camera identification: the container is told by its first bytes and read by its parser, the
// names are normalised, and the camera table, first matching rule only, sets geometry, filter
// pattern, levels, multipliers and loader. Every read goes through the context's stream helpers,
// which give zeros past the end of the data; skips and offsets are summed in 64 bits; a size no
// sensor has, or a Phase One or Nucore position outside the file, leaves the file unrecognised.
#include "imaging/formats/cameraraw/VLCameraIdentify.h"

#include "imaging/formats/cameraraw/VLFoveon.h"
#include "imaging/formats/cameraraw/VLKodakLoaders.h"
#include "imaging/formats/cameraraw/VLRawColour.h"
#include "imaging/formats/cameraraw/VLRawContainers.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace {

using TContext = TVLCameraRawContext;

// The first 32 bytes of the stream are kept for signature tests. HeadIs bounds every test by this
// size, so a signature that would reach past byte 32 never matches.
constexpr size_t HeadSize = 32;
// No sensor comes near this many rows or columns. A larger size read from a file is damage; with
// this bound every sum of sizes and margins stays far inside 32 bits.
constexpr int64_t MaxSide = 65535;

// What the identification knows of the file beside the context.
struct TFile {
    // Filled once in identify_camera before any container parsing, and zero-initialised. Every
    // later signature test reads these bytes, not the stream, so the stream position left by
    // parsers does not affect them.
    uint8_t Head[HeadSize] = {};
    // Stream length from RawStreamSize. It is compared with data and width positions before they
    // are trusted, and it is the key into the size table for headerless files.
    int64_t Size = 0;
    // Set only when a byte-order file carries "HEAPCCDR" at byte 6. SetDefaults reads it to choose
    // between the two default loaders of the make flagged by IsCanon.
    bool IsCiff = false;
};

// ---- Text fields ----------------------------------------------------------------------------

using TName = char[64];

// Copies at most 63 characters and always writes the terminator, so longer text is cut rather than
// overflowing. strncpy zero-fills the rest of the field.
void SetName(TName& Field, const char* Text) {
    std::strncpy(Field, Text, sizeof(TName) - 1);
    Field[sizeof(TName) - 1] = 0;
}

// Exact, case-sensitive comparison of whole strings.
bool Equals(const char* Field, const char* Text) {
    return std::strcmp(Field, Text) == 0;
}

// Compares only strlen(Prefix) characters, so an empty prefix matches every field.
bool StartsWith(const char* Field, const char* Prefix) {
    return std::strncmp(Field, Prefix, std::strlen(Prefix)) == 0;
}

// Compares lowercase forms character by character until either string ends. The final test
// requires both to end together, so "abc" against "ABCD" fails.
bool EqualsNoCase(const char* A, const char* B) {
    for (; *A != 0 && *B != 0; ++A, ++B)
        if (std::tolower(static_cast<unsigned char>(*A)) !=
            std::tolower(static_cast<unsigned char>(*B)))
            return false;
    return *A == *B;
}

// The bounds test comes first so memcmp never reads past the head. For example, At 25 with the
// 7-byte "ARECOYK" ends exactly at 32 and is allowed. The explicit Length lets signatures that
// contain a zero byte be compared.
bool HeadIs(const TFile& File, size_t At, const char* Text, size_t Length) {
    return At + Length <= HeadSize && std::memcmp(File.Head + At, Text, Length) == 0;
}

// The length comes from strlen, so this form only suits signatures without zero bytes.
bool HeadIs(const TFile& File, size_t At, const char* Text) {
    return HeadIs(File, At, Text, std::strlen(Text));
}

// Walks back from the terminator and zeroes each trailing space. Tabs and other blanks are left in
// place.
void TrimTrailingBlanks(TName& Field) {
    for (size_t n = std::strlen(Field); n > 0 && Field[n - 1] == ' '; --n)
        Field[n - 1] = 0;
}

// ---- Reads ----------------------------------------------------------------------------------

uint16_t U16At(TContext& Context, int64_t Position) {
    // The stream position ends just past the value, so following get_u16/get_u32 calls continue
    // from there; ReadMinoltaHead and ReadNucore rely on this.
    RawSeek(Context, Position);
    return get_u16(Context);
}

// Same as U16At, but reads four bytes, in the context's current byte order.
uint32_t U32At(TContext& Context, int64_t Position) {
    RawSeek(Context, Position);
    return get_u32(Context);
}

// Moves relative to the current position. The sum is formed in 64 bits, so a skip read as a full
// 32-bit value cannot wrap.
void Skip(TContext& Context, int64_t Count) {
    RawSeek(Context, RawPosition(Context) + Count);
}

// A / B, or 0 (no balance) for a zero divisor.
float Ratio(uint32_t A, uint32_t B) {
    // Divides in double and then narrows to float. A zero result means the balance is unknown.
    return B == 0 ? 0.0f : static_cast<float>(static_cast<double>(A) / B);
}

// Zero is accepted because a raw size of 0 means "not read". Identified later fills such a size
// from the visible height or width.
bool IsPlausibleSide(int64_t Side) {
    return Side >= 0 && Side <= MaxSide;
}

// The file is not recognised: every later step sees an empty make.
void Reject(TContext& Context) {
    // Clearing the first character is enough because makes are compared as C strings.
    // identify_camera returns 1 once the make is empty after NormaliseNames, which never fills an
    // empty make.
    Context.Make[0] = 0;
}

// ---- Containers -----------------------------------------------------------------------------

struct TSizeRow {
    // Exact stream length in bytes that identifies the file.
    int64_t Size;
    const char* Make;
    const char* Model;
};

// Headerless files known by their size alone.
constexpr TSizeRow FileSizes[] = {
    {62464, "Kodak", "DC20"},        {124928, "Kodak", "DC20"},
    {2465792, "NIKON", "E950"},      {2940928, "NIKON", "E2100"},
    {4771840, "NIKON", "E990"},      {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},     {787456, "Creative", "PC-CAM 600"},
    {1976352, "Casio", "QV-2000UX"}, {3217760, "Casio", "QV-3*00EX"},
    {6218368, "Casio", "QV-5700"},   {7684000, "Casio", "QV-4000"},
    {9313536, "Casio", "EX-P600"},   {4841984, "Pentax", "Optio S"},
    {6114240, "Pentax", "Optio S4"}, {12582980, "Sinar", ""},
};

// At is where the signature was found in the head, and the data starts there. A 32-bit skip at
// At+8 places the width at At+12+skip+136, with the height 12 bytes after the width's end.
// Example: At 0 and skip 100 give a width at 248, and the file must hold at least 268 bytes.
void ReadPhaseOne(TContext& Context, const TFile& File, size_t At) {
    SetName(Context.Make, "Phase One");
    Context.DataOffset = static_cast<uint32_t>(At);
    const int64_t skip = U32At(Context, int64_t(At) + 8);
    const int64_t widthAt = int64_t(At) + 12 + skip + 136;
    // The width, 12 bytes and the height must lie inside the file.
    if (widthAt + 20 > File.Size) {
        Reject(Context);
        return;
    }
    Context.RawWidth = static_cast<int32_t>(U32At(Context, widthAt));
    Skip(Context, 12);
    Context.RawHeight = static_cast<int32_t>(get_u32(Context));
}

// Reads little-endian from here on. The data position is the caller's DataOffset plus the 32-bit
// value at 10, and the width and height follow at 18 and 22 after one unused value.
void ReadNucore(TContext& Context, const TFile& File) {
    SetName(Context.Make, "Nucore");
    Context.Order = 0x4949;
    // The "BM" path has set DataOffset to 4096 beforehand, while the "BR" path leaves it at 0 from
    // Reset. A value of 5000 at 10 therefore gives 9096 and 5000 respectively.
    int64_t offset = int64_t{Context.DataOffset} + U32At(Context, 10);
    get_u32(Context);
    Context.RawWidth = static_cast<int32_t>(get_u32(Context));
    Context.RawHeight = static_cast<int32_t>(get_u32(Context));
    // Of the two callers, only the "BM" path names a model starting with 'B'. That path's width of
    // 2597 is widened by one, and its data moves 4096 bytes earlier, so 9096 becomes 5000.
    if (Context.Model[0] == 'B' && Context.RawWidth == 2597) {
        Context.RawWidth = 2598;
        offset -= 4096;
    }
    // An offset outside the file (or beyond 32 bits) points at no data.
    if (offset < 0 || offset > File.Size) {
        Reject(Context);
        return;
    }
    Context.DataOffset = static_cast<uint32_t>(offset);
}

// The directories at 48 are parsed first. All later reads seek absolutely or skip from a seeked
// point, so the position parse_tiff_ifds leaves does not matter.
void ReadMinoltaHead(TContext& Context) {
    parse_tiff_ifds(Context, 48);
    // Data starts 8 bytes past the 32-bit value at 4. The height is at 24 and the width directly
    // follows it at 26.
    Context.DataOffset = U32At(Context, 4) + 8;
    Context.RawHeight = U16At(Context, 24);
    Context.RawWidth = get_u16(Context);
    // Two chained lengths lead to the balance. Example: first = 8 moves from 16 to 28; second = 4
    // moves from 32 to 48, where four 16-bit values are read.
    const int64_t first = U32At(Context, 12);
    Skip(Context, first + 4);
    const int64_t second = get_u32(Context);
    Skip(Context, second + 12);
    uint16_t balance[4];
    for (uint16_t& v : balance)
        v = get_u16(Context);
    // Red is the first value over the second, and blue is the fourth over the third. A zero
    // divisor leaves that balance at 0.
    Context.CameraRed = Ratio(balance[0], balance[1]);
    Context.CameraBlue = Ratio(balance[3], balance[2]);
}

// Under the JPEG standard, the APP1 segment's length at byte 4 counts its own two bytes. Position
// length+4 is therefore the byte right after the segment.
void ReadJpegExif(TContext& Context) {
    const int64_t length = U16At(Context, 4);
    RawSeek(Context, length + 4);
    // The TIFF header of an Exif block starts at 12, after "Exif" and its padding. It is parsed
    // only when the next byte does not begin another JPEG marker.
    if (get_byte(Context) != 0xFF) parse_tiff_ifds(Context, 12);
}

// No size occurs twice in FileSizes, so at most one row sets the names. A size not listed leaves
// the make empty, and the file is rejected.
void ReadBySizeTable(TContext& Context, const TFile& File) {
    for (const TSizeRow& row : FileSizes)
        if (row.Size == File.Size) {
            SetName(Context.Make, row.Make);
            SetName(Context.Model, row.Model);
        }
}

// Files that are neither TIFF nor CIFF nor Minolta: by their signature, else by their size.
void ReadOtherHead(TContext& Context, const TFile& File) {
    // Signatures are tried in order and the first one found wins. The size table is consulted only
    // when none matches.
    if (HeadIs(File, 0, "\xFF\xD8\xFF\xE1") && HeadIs(File, 6, "Exif")) {
        ReadJpegExif(Context);
    } else if (HeadIs(File, 0, "BM")) {
        // DataOffset is set before ReadNucore because ReadNucore adds the value at 10 to it.
        Context.DataOffset = 4096;
        Context.Order = 0x4949;
        const uint32_t a = U32At(Context, 38);
        const uint32_t b = get_u32(Context);
        // Only when both 32-bit values at 38 and 42 equal 2834 is the file named. Any other "BM"
        // file keeps an empty make and is rejected.
        if (a == 2834 && b == 2834) {
            SetName(Context.Model, "BMQ");
            ReadNucore(Context, File);
        }
    } else if (HeadIs(File, 0, "BR")) {
        SetName(Context.Model, "RAW");
        ReadNucore(Context, File);
    } else if (HeadIs(File, 25, "ARECOYK")) {
        // "ARECOYK" at 25 fills the head exactly to its end, byte 32.
        SetName(Context.Make, "CONTAX");
        SetName(Context.Model, "N DIGITAL");
    } else if (HeadIs(File, 0, "FUJIFILM")) {
        // The directories start 12 bytes past the 32-bit value at 84. The big-endian order set
        // after parsing governs the read of the data position at 100.
        parse_tiff_ifds(Context, int64_t{U32At(Context, 84)} + 12);
        Context.Order = 0x4D4D;
        Context.DataOffset = U32At(Context, 100);
    } else if (HeadIs(File, 0, "DSC-Image")) {
        parse_rollei_header(Context);
    } else if (HeadIs(File, 0, "FOVb")) {
        parse_foveon(Context);
    } else {
        ReadBySizeTable(Context, File);
    }
}

// HeaderLength is the 32-bit value at byte 2, read in the byte order taken from bytes 0–1. The
// tests run in a fixed priority: the signature anywhere in the head, then a TIFF byte-order mark,
// then the other signatures, and last "\0MRM" at byte 0.
void ReadContainer(TContext& Context, TFile& File, uint32_t HeaderLength) {
    static const char PhaseOne[] = "MMMMRawT";
    const uint8_t* phaseOne =
        std::search(File.Head, File.Head + HeadSize, PhaseOne, PhaseOne + std::strlen(PhaseOne));
    if (phaseOne != File.Head + HeadSize) {
        ReadPhaseOne(Context, File, static_cast<size_t>(phaseOne - File.Head));
    } else if (Context.Order == 0x4949 || Context.Order == 0x4D4D) {
        if (HeadIs(File, 6, "HEAPCCDR")) {
            File.IsCiff = true;
            // The heap runs from the header's end to the end of the file. A header length past the
            // file's end parses no heap and leaves the make empty.
            Context.DataOffset = HeaderLength;
            if (HeaderLength <= File.Size)
                parse_ciff_heap(Context, HeaderLength, File.Size - HeaderLength);
        } else {
            parse_tiff_ifds(Context, 0);
            // A byte-order file whose make begins "NIKON" but whose directories gave no raw width
            // is refused here.
            if (StartsWith(Context.Make, "NIKON") && Context.RawWidth == 0) Reject(Context);
        }
    } else if (!HeadIs(File, 0, "\0MRM", 4)) {
        ReadOtherHead(Context, File);
    } else {
        ReadMinoltaHead(Context);
    }
}

// ---- Names ----------------------------------------------------------------------------------

// Tried in this order; a make containing one of them becomes it.
constexpr const char* MakeNames[] = {"Canon",   "NIKON",   "Kodak", "PENTAX",
                                     "MINOLTA", "Minolta", "Konica"};

// The last byte of each name is forced to zero first, so every strlen and strstr below stops
// inside the 64-byte field even if a parser filled it completely.
void NormaliseNames(TContext& Context) {
    Context.Make[sizeof(TName) - 1] = 0;
    Context.Model[sizeof(TName) - 1] = 0;
    Context.Model2[sizeof(TName) - 1] = 0;
    for (const char* name : MakeNames)
        if (std::strstr(Context.Make, name) != nullptr) SetName(Context.Make, name);
    if (StartsWith(Context.Make, "KODAK")) {
        // These makes and models are cut to 16 characters before blanks are trimmed, so padding
        // within those 16 is still removed.
        Context.Make[16] = 0;
        Context.Model[16] = 0;
    }
    TrimTrailingBlanks(Context.Make);
    TrimTrailingBlanks(Context.Model);
    // "Canon EOS 10D" of make "Canon" is the "EOS 10D".
    const size_t make = std::strlen(Context.Make);
    const size_t model = std::strlen(Context.Model);
    if (make > 0 && std::strncmp(Context.Model, Context.Make, make) == 0) {
        // One extra character after the make is dropped, taken to be the separator. Example: a
        // 5-letter make and a 9-character model give cut 6, moving the last 3 characters and the
        // terminator to the front. A model equal to the make becomes empty.
        const size_t cut = std::min(make + 1, model);
        std::memmove(Context.Model, Context.Model + cut, model - cut + 1);
    }
}

// ---- Camera table ---------------------------------------------------------------------------

// A multiplier entry, or a size or level, that a rule leaves as it is.
constexpr float Keep = 0;
// Every int32_t value except INT32_MIN stays settable by a rule. Keep, by contrast, means a rule
// can never set a multiplier to 0.
constexpr int32_t Same = INT32_MIN;

using TPreMul = std::array<float, 4>;

// What a rule sets; fields left at Same, Keep, -1 or nil keep the context's values.
struct TCameraSetup {
    int32_t Height = Same;
    int32_t Width = Same;
    int32_t RawHeight = Same;
    int32_t RawWidth = Same;
    int32_t Top = Same;
    int32_t Left = Same;
    int32_t Colors = Same;
    // Kept in int64_t so that every 32-bit pattern can be set, while -1 means "leave as it is".
    int64_t Filters = -1;
    TVLRawLoadProc LoadRaw = nullptr;
    void (*Matrix)(TContext& Context) = nullptr;
    int32_t Maximum = Same;
    int32_t Black = Same;
    // As with Filters, -1 leaves the data position unchanged and any 32-bit position can be set.
    int64_t DataOffset = -1;
    TPreMul PreMul = {Keep, Keep, Keep, Keep};
};

void SetIfGiven(int32_t& Field, int32_t Value) {
    if (Value != Same) Field = Value;
}

// Each of the four multipliers is set only where the rule's entry is not Keep. {1.42, Keep, 1.25,
// Keep} changes entries 0 and 2 only.
void SetPreMul(TContext& Context, const TPreMul& PreMul) {
    for (size_t i = 0; i < PreMul.size(); ++i)
        if (PreMul[i] != Keep) Context.PreMul[i] = PreMul[i];
}

// The order matters. Sizes, filters and loader are set before Matrix runs, so the colour callback
// sees the new geometry. Maximum and Black are applied after it, so a rule's levels override
// whatever the callback set.
void Apply(TContext& Context, const TCameraSetup& Setup) {
    SetIfGiven(Context.Height, Setup.Height);
    SetIfGiven(Context.Width, Setup.Width);
    SetIfGiven(Context.RawHeight, Setup.RawHeight);
    SetIfGiven(Context.RawWidth, Setup.RawWidth);
    SetIfGiven(Context.TopMargin, Setup.Top);
    SetIfGiven(Context.LeftMargin, Setup.Left);
    SetIfGiven(Context.Colors, Setup.Colors);
    if (Setup.Filters >= 0) Context.Filters = static_cast<uint32_t>(Setup.Filters);
    // A null loader keeps the one SetDefaults chose for the make.
    if (Setup.LoadRaw != nullptr) Context.LoadRaw = Setup.LoadRaw;
    if (Setup.Matrix != nullptr) Setup.Matrix(Context);
    SetIfGiven(Context.Maximum, Setup.Maximum);
    SetIfGiven(Context.Black, Setup.Black);
    if (Setup.DataOffset >= 0) Context.DataOffset = static_cast<uint32_t>(Setup.DataOffset);
    SetPreMul(Context, Setup.PreMul);
}

// Cameras whose multipliers are recorded at a fixed position of the file: 10-bit big-endian
// data and the red and blue balance from four 16-bit values there (Position -1: none known).
void SetRecordedBalanceCamera(TContext& Context, int64_t Position) {
    // Each call overrides the loader, the maximum and multipliers 0 and 2 with these fixed values,
    // whatever a rule applied before.
    Context.LoadRaw = unpacked_low10_be_load_raw;
    Context.Maximum = 15856;
    // Big-endian order is set before seeking, so the balance values below are read big-endian.
    Context.Order = 0x4D4D;
    if (Position >= 0) {
        uint16_t v[4];
        RawSeek(Context, Position);
        for (uint16_t& value : v)
            value = get_u16(Context);
        // Red is the first value over the third, and blue the second over the fourth. Example:
        // 300, 200, 250, 100 give red 1.2 and blue 2.0.
        Context.CameraRed = Ratio(v[0], v[2]);
        Context.CameraBlue = Ratio(v[1], v[3]);
    }
    SetPreMul(Context, {1.42f, Keep, 1.25f, Keep});
}

using TFinish = void (*)(TContext& Context, const TFile& File);

enum class TKey {
    // For Model rules Other is an optional second model name. For Make rules it is an optional
    // head signature at byte 0. CanonRawWidth rules use only RawWidth.
    Model,         // Name or Other equals the model
    ModelPrefix,   // the model begins with Name
    CanonRawWidth, // a Canon of raw width RawWidth
    Make,          // the make equals Name, and the head begins with Other when given
    MakeNoCase,    // the make equals Name, letters compared without case
};

// One rule: the data it sets, then what the data cannot say.
struct TCameraRule {
    // Chooses which fields Matches reads: Name and Other, or RawWidth.
    TKey Key;
    const char* Name;
    const char* Other;
    int32_t RawWidth;
    // Applied before Finish runs.
    TCameraSetup Setup;
    // Called with the rule's setup already applied. It may read the stream and overwrite any
    // field, names included.
    TFinish Finish;
};

// Helpers for the three common kinds of rule. ModelPrefix and MakeNoCase rules are written as
// braced initialisers in the tables.
constexpr TCameraRule ModelRule(const char* Name, TCameraSetup Setup, TFinish Finish = nullptr) {
    return {TKey::Model, Name, nullptr, 0, Setup, Finish};
}

constexpr TCameraRule ModelsRule(const char* Name, const char* Other, TCameraSetup Setup,
                                 TFinish Finish = nullptr) {
    return {TKey::Model, Name, Other, 0, Setup, Finish};
}

constexpr TCameraRule CanonRule(int32_t RawWidth, TCameraSetup Setup, TFinish Finish = nullptr) {
    return {TKey::CanonRawWidth, nullptr, nullptr, RawWidth, Setup, Finish};
}

constexpr TCameraRule MakeRule(const char* Name, TCameraSetup Setup, TFinish Finish = nullptr,
                               const char* Head = nullptr) {
    return {TKey::Make, Name, Head, 0, Setup, Finish};
}

// Model and Make comparisons are exact and case-sensitive. A Make rule with a head signature, such
// as "8BPS", also needs that signature at byte 0. The final return false is reached only for a
// value outside TKey.
bool Matches(const TCameraRule& Rule, const TContext& Context, const TFile& File) {
    switch (Rule.Key) {
    case TKey::Model:
        return Equals(Context.Model, Rule.Name) ||
               (Rule.Other != nullptr && Equals(Context.Model, Rule.Other));
    case TKey::ModelPrefix:
        return StartsWith(Context.Model, Rule.Name);
    case TKey::CanonRawWidth:
        // IsCanon is set by SetDefaults before the table runs, so raw-width rules fire only for
        // that make.
        return Context.IsCanon && Context.RawWidth == Rule.RawWidth;
    case TKey::Make:
        return Equals(Context.Make, Rule.Name) &&
               (Rule.Other == nullptr || HeadIs(File, 0, Rule.Other));
    case TKey::MakeNoCase:
        return IsMake(Context, Rule.Name);
    }
    return false;
}

// The 2144 raw-width rule covers two models. The G1 gets four colours, its own filter pattern and
// three multipliers, and every other model only a different red and blue.
void CanonG1(TContext& C, const TFile&) {
    if (Equals(C.Model, "PowerShot G1"))
        Apply(C, {.Colors = 4, .Filters = 0xB4B4B4B4, .PreMul = {1.446f, 1.405f, 1.016f, Keep}});
    else
        SetPreMul(C, {1.785f, Keep, 1.266f, Keep});
}

// Picks one of two red and blue pairs for the models sharing raw width 2376.
void CanonG2(TContext& C, const TFile&) {
    const bool g2 = Equals(C.Model, "PowerShot G2") || Equals(C.Model, "PowerShot S40");
    SetPreMul(C, g2 ? TPreMul{1.965f, Keep, 1.208f, Keep} : TPreMul{1.855f, Keep, 1.339f, Keep});
}

// Replaces the rule's red and blue only for that one model name; others keep the rule's
// multipliers.
void CanonKiss(TContext& C, const TFile&) {
    if (Equals(C.Model, "EOS Kiss Digital")) SetPreMul(C, {1.882f, Keep, 1.094f, Keep});
}

void NikonD1X(TContext& C, const TFile&) {
    // YMag starts at 1 in SetDefaults. This model's rule also fixes the width at 4024.
    C.YMag = 2;
}

// The D100's uncompressed rows carry three extra samples and three unused ones.
void NikonD100(TContext& C, const TFile&) {
    // Reached with these two values only when nikon_packed_is_compressed found every sixteenth
    // byte zero. RawWidth is taken from Width before Width grows. Example: width 3008 gives raw
    // width 3014 and width 3011.
    if (C.TiffCompression == 34713 && C.LoadRaw == nikon_packed_load_raw) {
        C.RawWidth = C.Width + 6;
        C.Width += 3;
    }
}

void NikonE990(TContext& C, const TFile&) {
    // The rule has already set 1540 x 2064 and four colours. A probe hit keeps the model name and
    // adds a colour matrix, and a miss renames the model and uses a different filter pattern and
    // multipliers.
    if (nikon_e990_probe(C)) {
        Apply(C, {.Filters = 0xB4B4B4B4,
                  .Matrix = coeff_nikon_e950,
                  .PreMul = {1.196f, 1.246f, 1.018f, Keep}});
    } else {
        SetName(C.Model, "E995");
        Apply(C, {.Filters = 0xE1E1E1E1, .PreMul = {1.253f, 1.178f, Keep, 1.035f}});
    }
}

void NikonE2100(TContext& C, const TFile&) {
    // A probe hit keeps the name with height 1206 and a special loader. A miss renames the model
    // with height 1204, four colours and other multipliers.
    if (nikon_e2100_probe(C)) {
        Apply(C, {.Height = 1206,
                  .LoadRaw = nikon_e2100_packed_load_raw,
                  .PreMul = {1.945f, Keep, 1.04f, Keep}});
    } else {
        SetName(C.Model, "E2500");
        Apply(C, {.Height = 1204,
                  .Colors = 4,
                  .Filters = 0x4B4B4B4B,
                  .PreMul = {1.3f, 1.3f, Keep, 1.148f}});
    }
}

void NikonE4300(TContext& C, const TFile&) {
    // Any nonzero byte in the file's tail renames make and model. The table has already been
    // applied, so the rule's geometry and filter stay and only the loader changes.
    if (!minolta_z2_probe(C)) return;
    SetName(C.Make, "Minolta");
    SetName(C.Model, "DiMAGE Z2");
    C.LoadRaw = nikon_e2100_packed_load_raw;
}

void KonicaRecordedBalance(TContext& C, const TFile&) {
    // Balance values are read from byte 2032 of the file.
    SetRecordedBalanceCamera(C, 2032);
}

void Minolta(TContext& C, const TFile&) {
    C.LoadRaw = unpacked_low12_be_load_raw;
    C.Maximum = 15860;
    // The ninth character is read once, before any change. For "DiMAGE A1" it is '1' and selects
    // maximum 15916, while any other "DiMAGE A" gets 16380.
    const char ninth = C.Model[8];
    if (StartsWith(C.Model, "DiMAGE A")) {
        C.LoadRaw = packed12_bits_load_raw;
        C.Maximum = ninth == '1' ? 15916 : 16380;
    }
    // Models not starting "DiMAGE G" keep the loader and maximum chosen above and get fixed red
    // and blue multipliers.
    if (!StartsWith(C.Model, "DiMAGE G")) {
        SetPreMul(C, {1.42f, Keep, 1.25f, Keep});
        return;
    }
    int64_t balanceAt = -1;
    if (ninth == '4') {
        Apply(C, {.Height = 1716, .Width = 2304, .DataOffset = 5056});
        balanceAt = 2078;
    } else if (ninth == '5') {
        Apply(C, {.Height = 1956, .Width = 2607, .RawWidth = 2624, .DataOffset = 4016});
        balanceAt = 1936;
    } else if (ninth == '6') {
        Apply(C, {.Height = 2136, .Width = 2848, .DataOffset = 4032});
        balanceAt = 2030;
    }
    C.Filters = 0x61616161;
    // A "DiMAGE G" of another number has no known balance position: its balance stays unread.
    SetRecordedBalanceCamera(C, balanceAt);
}

// Picks model name, crop and sometimes multipliers by raw height. Any other height keeps the
// uncropped defaults.
void PhaseOne(TContext& C, const TFile&) {
    switch (C.RawHeight) {
    case 2060:
        SetName(C.Model, "LightPhase");
        Apply(C, {.Height = 2048,
                  .Width = 3080,
                  .Top = 5,
                  .Left = 22,
                  .PreMul = {1.331f, Keep, 1.154f, Keep}});
        break;
    case 2682:
        SetName(C.Model, "H10");
        Apply(C, {.Height = 2672, .Width = 4012, .Top = 5, .Left = 26});
        break;
    case 4128:
        SetName(C.Model, "H20");
        Apply(C, {.Height = 4098,
                  .Width = 4098,
                  .Top = 20,
                  .Left = 26,
                  .PreMul = {1.963f, Keep, 1.43f, Keep}});
        break;
    case 5488:
        SetName(C.Model, "H25");
        Apply(C, {.Height = 5458,
                  .Width = 4098,
                  .Top = 20,
                  .Left = 26,
                  .PreMul = {2.8f, Keep, 1.2f, Keep}});
        break;
    default:
        break;
    }
    // The filter pattern follows the parity of the top margin. Height 2060 has margin 5 and takes
    // 0x94949494, and 4128 has margin 20 and takes 0x49494949. An unknown height keeps margin 0
    // and takes the second pattern.
    C.Filters = (C.TopMargin & 1) != 0 ? 0x94949494 : 0x49494949;
    C.LoadRaw = phaseone_scrambled_load_raw;
    C.Maximum = 65535;
}

// A layered-picture head of a Sinar back gives the size.
void SinarLayers(TContext& C, const TFile&) {
    // The two sizes are the 32-bit values at 14 and 18, read in the current byte order.
    const int64_t height = U32At(C, 14);
    const int64_t width = get_u32(C);
    if (!IsPlausibleSide(height) || !IsPlausibleSide(width)) {
        // A zero size makes IsPlausibleGeometry fail, so Identified refuses the file.
        C.Height = C.Width = 0;
        return;
    }
    C.Height = static_cast<int32_t>(height);
    C.Width = static_cast<int32_t>(width);
}

void Leaf(TContext& C, const TFile&) {
    // Only a portrait-shaped image changes the filter pattern from the table's default.
    if (C.Width < C.Height) C.Filters = 0x16161616;
}

void Rollei(TContext& C, const TFile&) {
    // Only these two raw widths get a crop. Any other width keeps the full raw size.
    if (C.RawWidth == 1316)
        Apply(C, {.Height = 1030, .Width = 1300, .Top = 1, .Left = 6});
    else if (C.RawWidth == 2568)
        Apply(C, {.Height = 1960, .Width = 2560, .Top = 2, .Left = 8});
}

void Sigma(TContext& C, const TFile&) {
    // The height and width crops are chosen independently, each by its own raw size.
    if (C.RawHeight == 763)
        Apply(C, {.Height = 756, .Top = 2});
    else if (C.RawHeight == 1531)
        Apply(C, {.Height = 1514, .Top = 7});
    if (C.RawWidth == 1152)
        Apply(C, {.Width = 1136, .Left = 8});
    else if (C.RawWidth == 2304)
        Apply(C, {.Width = 2271, .Left = 17});
    // Computed in 64 bits. Example: raw 763 x 2304 crops to 756 x 2271, and 1512 < 2271 sets YMag
    // 2; raw 1531 x 2304 gives 1514 x 2271, and 3028 does not.
    if (2 * int64_t{C.Height} < C.Width) C.YMag = 2;
    C.Filters = 0;
    C.IsFoveon = true;
    C.LoadRaw = x3f_load_raw;
    SetPreMul(C, {1.179f, Keep, 0.713f, Keep});
    if (Equals(C.Model, "SD10")) {
        // Scales the multipliers just set, giving about 2.44 for red and 1.64 for blue.
        C.PreMul[0] *= 2.07f;
        C.PreMul[2] *= 2.3f;
    }
    coeff_foveon(C);
    // Set after coeff_foveon, so this maximum is final whatever that call sets.
    C.Maximum = 5600;
}

// The camera table up to the last rule every make may reach, in order.
const TCameraRule CameraRules[] = {
    ModelRule("PowerShot 600", {.Height = 613,
                                .Width = 854,
                                .Colors = 4,
                                .Filters = 0xE1E4E1E4,
                                .LoadRaw = powershot600_load_raw,
                                .PreMul = {1.137f, 1.257f, Keep, Keep}}),
    ModelsRule("PowerShot A5", "PowerShot A5 Zoom",
               {.Height = 776,
                .Width = 960,
                .RawWidth = 992,
                .Colors = 4,
                .Filters = 0x1E4E1E4E,
                .LoadRaw = powershot_a5_load_raw,
                .PreMul = {1.5842f, 1.2966f, 1.0419f, Keep}}),
    ModelRule("PowerShot A50", {.Height = 968,
                                .Width = 1290,
                                .RawWidth = 1320,
                                .Colors = 4,
                                .Filters = 0x1B4E4B1E,
                                .LoadRaw = powershot_a5_load_raw,
                                .PreMul = {1.75f, 1.381f, Keep, 1.182f}}),
    ModelRule("PowerShot Pro70", {.Height = 1024,
                                  .Width = 1552,
                                  .Colors = 4,
                                  .Filters = 0x1E4B4E1B,
                                  .LoadRaw = powershot_a5_load_raw,
                                  .PreMul = {1.389f, 1.343f, Keep, 1.034f}}),
    ModelRule("PowerShot Pro90 IS", {.Width = 1896,
                                     .Colors = 4,
                                     .Filters = 0xB4B4B4B4,
                                     .PreMul = {1.496f, 1.509f, Keep, 1.009f}}),
    CanonRule(2144, {.Height = 1550, .Width = 2088, .Top = 8, .Left = 4}, CanonG1),
    CanonRule(2224, {.Height = 1448,
                     .Width = 2176,
                     .Top = 6,
                     .Left = 48,
                     .PreMul = {1.592f, Keep, 1.261f, Keep}}),
    CanonRule(2376, {.Height = 1720, .Width = 2312, .Top = 6, .Left = 12}, CanonG2),
    CanonRule(2672, {.Height = 1960,
                     .Width = 2616,
                     .Top = 6,
                     .Left = 12,
                     .PreMul = {1.895f, Keep, 1.403f, Keep}}),
    CanonRule(3152,
              {.Height = 2056,
               .Width = 3088,
               .Top = 12,
               .Left = 64,
               .Maximum = 16000,
               .PreMul = {2.242f, Keep, 1.245f, Keep}},
              CanonKiss),
    CanonRule(3160, {.Height = 2328,
                     .Width = 3112,
                     .Top = 12,
                     .Left = 44,
                     .PreMul = {1.85f, Keep, 1.53f, Keep}}),
    CanonRule(3344, {.Height = 2472,
                     .Width = 3288,
                     .Top = 6,
                     .Left = 4,
                     .PreMul = {1.621f, Keep, 1.528f, Keep}}),
    ModelRule("EOS-1D", {.Height = 1662,
                         .Width = 2496,
                         .DataOffset = 288912,
                         .PreMul = {1.976f, Keep, 1.282f, Keep}}),
    ModelRule("EOS-1DS", {.Height = 2718,
                          .Width = 4082,
                          .Maximum = 14464,
                          .DataOffset = 289168,
                          .PreMul = {1.66f, Keep, 1.13f, Keep}}),
    ModelsRule("EOS-1D Mark II", "EOS 20D",
               {.Height = 2348,
                .Width = 3522,
                .RawHeight = 2360,
                .RawWidth = 3596,
                .Top = 12,
                .Left = 74,
                .Filters = 0x94949494,
                .PreMul = {1.95f, Keep, 1.36f, Keep}}),
    ModelRule("EOS-1Ds Mark II", {.Height = 3336,
                                  .Width = 5010,
                                  .RawHeight = 3349,
                                  .RawWidth = 5108,
                                  .Top = 13,
                                  .Left = 98,
                                  .Filters = 0x94949494,
                                  .Maximum = 14848,
                                  .PreMul = {1.609f, Keep, 1.848f, Keep}}),
    ModelRule("EOS D2000C", {.Black = 800, .PreMul = {Keep, Keep, 1.25f, Keep}}),
    ModelRule("D1", {.Filters = 0x16161616, .PreMul = {0.838f, Keep, 1.095f, Keep}}),
    ModelRule("D1H", {.Filters = 0x16161616, .PreMul = {2.301f, Keep, 1.129f, Keep}}),
    ModelRule("D1X", {.Width = 4024, .Filters = 0x16161616, .PreMul = {1.91f, Keep, 1.22f, Keep}},
              NikonD1X),
    ModelRule("D100",
              {.Filters = 0x61616161, .Maximum = 15632, .PreMul = {2.374f, Keep, 1.677f, Keep}},
              NikonD100),
    ModelRule(
        "D2H",
        {.Width = 2482, .Left = 6, .Filters = 0x49494949, .PreMul = {2.8f, Keep, 1.2f, Keep}}),
    ModelRule("D70", {.Filters = 0x16161616, .PreMul = {2.043f, Keep, 1.625f, Keep}}),
    ModelRule("E950", {.Height = 1203,
                       .Width = 1616,
                       .Colors = 4,
                       .Filters = 0x4B4B4B4B,
                       .LoadRaw = nikon_e950_packed_load_raw,
                       .Matrix = coeff_nikon_e950,
                       .PreMul = {1.18193f, Keep, 1.16452f, 1.1725f}}),
    ModelRule("E990", {.Height = 1540, .Width = 2064, .Colors = 4}, NikonE990),
    ModelRule("E2100", {.Width = 1616}, NikonE2100),
    ModelRule("E4300", {.Height = 1710, .Width = 2288, .Filters = 0x16161616}, NikonE4300),
    ModelRule("E4500", {.Height = 1708,
                        .Width = 2288,
                        .Colors = 4,
                        .Filters = 0xB4B4B4B4,
                        .PreMul = {1.3f, 1.3f, Keep, 1.148f}}),
    ModelsRule("E5000", "E5700",
               {.Colors = 4, .Filters = 0xB4B4B4B4, .PreMul = {1.3f, 1.3f, Keep, 1.148f}}),
    ModelRule("E5400", {.Filters = 0x16161616, .PreMul = {1.7f, Keep, 1.344f, Keep}}),
    ModelsRule("E8700", "E8800", {.Filters = 0x16161616, .PreMul = {2.131f, Keep, 1.3f, Keep}}),
    ModelRule("FinePixS2Pro", {.Height = 3584,
                               .Width = 3583,
                               .Filters = 0x61616161,
                               .LoadRaw = fuji_s2pro_load_raw,
                               .Black = 512,
                               .PreMul = {1.424f, Keep, 1.718f, Keep}}),
    ModelRule("FinePix S5000", {.Height = 2499,
                                .Width = 2500,
                                .Filters = 0x49494949,
                                .LoadRaw = fuji_s5000_diagonal_load_raw,
                                .Maximum = 63488,
                                .PreMul = {1.639f, Keep, 1.438f, Keep}}),
    ModelRule("FinePix S7000", {.Height = 3587,
                                .Width = 3588,
                                .Filters = 0x49494949,
                                .LoadRaw = fuji_s7000_diagonal_load_raw,
                                .Maximum = 63488,
                                .PreMul = {1.62f, Keep, 1.38f, Keep}}),
    ModelRule("FinePix E550", {.Height = 3587,
                               .Width = 3588,
                               .Filters = 0x49494949,
                               .LoadRaw = fuji_s7000_diagonal_load_raw,
                               .Maximum = 63488,
                               .PreMul = {1.45f, Keep, 1.25f, Keep}}),
    ModelsRule("FinePix F700", "FinePix S20Pro",
               {.Height = 2523,
                .Width = 2524,
                .Filters = 0x49494949,
                .LoadRaw = fuji_f700s20_load_raw,
                .Maximum = 15872,
                .PreMul = {1.639f, Keep, 1.438f, Keep}}),
    ModelRule("Digital Camera KD-400Z",
              {.Height = 1712, .Width = 2312, .RawWidth = 2336, .DataOffset = 4034},
              KonicaRecordedBalance),
    ModelRule("Digital Camera KD-510Z",
              {.Height = 1956,
               .Width = 2607,
               .RawWidth = 2624,
               .Filters = 0x61616161,
               .DataOffset = 4032},
              KonicaRecordedBalance),
    {TKey::MakeNoCase, "MINOLTA", nullptr, 0, {}, Minolta},
    ModelRule("*ist D", {.Height = 2024,
                         .Width = 3040,
                         .LoadRaw = unpacked_low12_be_load_raw,
                         .DataOffset = 65536,
                         .PreMul = {1.76f, 1.07f, Keep, Keep}}),
    ModelRule("Optio S", {.Height = 1544,
                          .Width = 2068,
                          .RawWidth = 3136,
                          .LoadRaw = packed12_bits_load_raw,
                          .PreMul = {1.506f, Keep, 1.152f, Keep}}),
    ModelRule("Optio S4", {.Height = 1737,
                           .Width = 2324,
                           .RawWidth = 3520,
                           .LoadRaw = packed12_bits_load_raw,
                           .PreMul = {1.308f, Keep, 1.275f, Keep}}),
    MakeRule("Phase One", {}, PhaseOne),
    ModelRule("Ixpress", {.Height = 4084,
                          .Width = 4080,
                          .Filters = 0x49494949,
                          .LoadRaw = imacon_load_raw,
                          .Maximum = 65535,
                          .PreMul = {1.963f, Keep, 1.43f, Keep}}),
    MakeRule("Sinar",
             {.Filters = 0x61616161,
              .LoadRaw = unpacked16_be_load_raw,
              .Maximum = 65535,
              .DataOffset = 68},
             SinarLayers, "8BPS"),
    MakeRule("Leaf",
             {.LoadRaw = unpacked16_be_load_raw,
              .Maximum = 65535,
              .PreMul = {1.1629f, Keep, 1.3556f, Keep}},
             Leaf),
    ModelsRule("DIGILUX 2", "DMC-LC1",
               {.Height = 1928,
                .Width = 2568,
                .LoadRaw = unpacked_high12_le_load_raw,
                .DataOffset = 1024,
                .PreMul = {1.883f, Keep, 1.367f, Keep}}),
    ModelRule("E-1", {.Filters = 0x61616161,
                      .LoadRaw = unpacked_high12_le_load_raw,
                      .PreMul = {1.57f, Keep, 1.48f, Keep}}),
    ModelRule("E-10",
              {.LoadRaw = unpacked_high12_be_load_raw, .PreMul = {1.43f, Keep, 1.77f, Keep}}),
    {TKey::ModelPrefix,
     "E-20",
     nullptr,
     0,
     {.LoadRaw = unpacked_high12_be_load_raw, .Black = 640, .PreMul = {1.43f, Keep, 1.77f, Keep}},
     nullptr},
    ModelRule("C5050Z", {.Filters = 0x16161616,
                         .LoadRaw = olympus_c_interlaced_load_raw,
                         .PreMul = {1.533f, Keep, 1.88f, Keep}}),
    ModelRule("C5060WZ",
              {.LoadRaw = olympus_c_interlaced_load_raw, .PreMul = {2.285f, Keep, 1.023f, Keep}}),
    ModelRule("C8080WZ", {.Filters = 0x16161616,
                          .LoadRaw = olympus_c_interlaced_load_raw,
                          .PreMul = {2.335f, Keep, 1.323f, Keep}}),
    ModelRule("N DIGITAL", {.Height = 2047,
                            .Width = 3072,
                            .Filters = 0x61616161,
                            .LoadRaw = packed12_bits_load_raw,
                            .DataOffset = 6656,
                            .PreMul = {1.366f, Keep, 1.251f, Keep}}),
    ModelRule("DSC-F828", {.Height = 2460,
                           .Width = 3288,
                           .RawWidth = 3360,
                           .Left = 5,
                           .Colors = 4,
                           .Filters = 0xB4B4B4B4,
                           .LoadRaw = dsc_f828_load_raw,
                           .Matrix = coeff_dsc_f828,
                           .PreMul = {1.512f, 1.02f, 1.405f, Keep}}),
};

// The rules tried only when the make is not Kodak's.
const TCameraRule OtherMakeRules[] = {
    MakeRule("Rollei",
             {.Filters = 0x16161616,
              .LoadRaw = rollei_packed_load_raw,
              .PreMul = {1.8f, Keep, 1.3f, Keep}},
             Rollei),
    MakeRule("SIGMA", {}, Sigma),
    ModelRule("PC-CAM 600", {.Height = 768,
                             .Width = 1024,
                             .Filters = 0x49494949,
                             .LoadRaw = eight_bit_load_raw,
                             .DataOffset = 1024,
                             .PreMul = {1.14f, Keep, 2.73f, Keep}}),
    ModelRule("QV-2000UX",
              {.Height = 1208, .Width = 1632, .LoadRaw = eight_bit_load_raw, .DataOffset = 3264}),
    ModelRule("QV-3*00EX",
              {.Height = 1546, .Width = 2070, .RawWidth = 2080, .LoadRaw = eight_bit_load_raw}),
    ModelRule("QV-4000", {.Height = 1700, .Width = 2260, .LoadRaw = unpacked_high12_be_load_raw}),
    ModelRule("QV-5700", {.Height = 1924, .Width = 2576, .LoadRaw = qv5700_load_raw}),
    ModelRule("EX-P600", {.Height = 2142,
                          .Width = 2844,
                          .RawWidth = 4288,
                          .LoadRaw = packed12_bits_load_raw,
                          .PreMul = {2.356f, 1.069f, Keep, Keep}}),
    MakeRule("Nucore", {.Filters = 0x61616161, .LoadRaw = nucore_load_raw}),
};

// ---- Kodak ----------------------------------------------------------------------------------

enum class TKodakKey { Model, Model2Prefix, ModelNoCase };

// Narrower is subtracted from Width before Setup is applied. IsCMY can only be switched on, and
// CurveLength is copied only when nonzero.
struct TKodakModel {
    TKodakKey Key;
    const char* Name;
    // Columns less than the raw data's.
    int32_t Narrower;
    // When true, SetKodakCamera sets the context's IsCMY flag.
    bool IsCMY;
    // Zero keeps the context's curve length.
    uint32_t CurveLength;
    // Applied after Narrower, IsCMY and CurveLength.
    TCameraSetup Setup;
};

// Searched in order, and the first match wins. The ModelNoCase entries compare whole names, so
// "DCS Pro 14n" does not match a model "DCS Pro 14nx". The Model2Prefix entries test Model2, not
// Model.
constexpr TKodakModel KodakModels[] = {
    {TKodakKey::Model,
     "NC2000F",
     4,
     false,
     176,
     {.Left = 1, .PreMul = {1.509f, Keep, 2.686f, Keep}}},
    {TKodakKey::Model,
     "EOSDCS3B",
     4,
     false,
     0,
     {.Left = 2, .PreMul = {1.629f, Keep, 2.767f, Keep}}},
    {TKodakKey::Model, "EOSDCS1", 4, false, 0, {.Left = 2, .PreMul = {1.386f, Keep, 2.405f, Keep}}},
    {TKodakKey::Model,
     "DCS315C",
     0,
     false,
     0,
     {.Black = 32, .PreMul = {Keep, 1.068f, 1.036f, Keep}}},
    {TKodakKey::Model,
     "DCS330C",
     0,
     false,
     0,
     {.Black = 32, .PreMul = {Keep, 1.012f, 1.804f, Keep}}},
    {TKodakKey::Model, "DCS420", 4, false, 0, {.Left = 2, .PreMul = {1.327f, Keep, 2.074f, Keep}}},
    {TKodakKey::Model, "DCS460", 4, false, 0, {.Left = 2, .PreMul = {1.724f, Keep, 2.411f, Keep}}},
    {TKodakKey::Model, "DCS460A", 4, false, 0, {.Left = 2, .Colors = 1, .Filters = 0}},
    {TKodakKey::Model,
     "DCS520C",
     0,
     false,
     0,
     {.Black = 720, .PreMul = {1.006f, Keep, 1.858f, Keep}}},
    {TKodakKey::Model,
     "DCS560C",
     0,
     false,
     0,
     {.Black = 750, .PreMul = {Keep, 1.053f, 1.703f, Keep}}},
    {TKodakKey::Model,
     "DCS620C",
     0,
     false,
     0,
     {.Black = 720, .PreMul = {Keep, 1.002f, 1.818f, Keep}}},
    {TKodakKey::Model, "DCS62$", 0, true, 0, {.Black = 740, .PreMul = {1.486f, Keep, 1.28f, Keep}}},
    {TKodakKey::Model,
     "DCS660C",
     0,
     false,
     0,
     {.Black = 855, .PreMul = {1.156f, Keep, 1.626f, Keep}}},
    {TKodakKey::Model, "DCS660M", 0, false, 0, {.Colors = 1, .Filters = 0, .Black = 855}},
    {TKodakKey::Model, "DCS72$", 0, true, 0, {.PreMul = {1.35f, Keep, 1.18f, Keep}}},
    {TKodakKey::Model, "DCS760C", 0, false, 0, {.PreMul = {1.06f, Keep, 1.72f, Keep}}},
    {TKodakKey::Model, "DCS760M", 0, false, 0, {.Colors = 1, .Filters = 0}},
    {TKodakKey::Model, "ProBack", 0, false, 0, {.PreMul = {1.06f, Keep, 1.385f, Keep}}},
    {TKodakKey::Model2Prefix, "PB645C", 0, false, 0, {.PreMul = {1.0497f, Keep, 1.3306f, Keep}}},
    {TKodakKey::Model2Prefix, "PB645H", 0, false, 0, {.PreMul = {1.201f, Keep, 1.5061f, Keep}}},
    {TKodakKey::Model2Prefix, "PB645M", 0, false, 0, {.PreMul = {1.01755f, Keep, 1.5424f, Keep}}},
    {TKodakKey::ModelNoCase, "DCS Pro 14n", 0, false, 0, {.PreMul = {Keep, 1.0323f, 1.258f, Keep}}},
    {TKodakKey::ModelNoCase,
     "DCS Pro 14nx",
     0,
     false,
     0,
     {.PreMul = {1.336f, Keep, 1.3155f, Keep}}},
    {TKodakKey::ModelNoCase,
     "DCS Pro SLR/c",
     0,
     false,
     0,
     {.PreMul = {1.425f, Keep, 1.293f, Keep}}},
    {TKodakKey::ModelNoCase,
     "DCS Pro SLR/n",
     0,
     false,
     0,
     {.PreMul = {1.324f, Keep, 1.483f, Keep}}},
};

// Same roles as for TKey, with Model2Prefix testing the secondary model field.
bool Matches(const TKodakModel& Model, const TContext& Context) {
    switch (Model.Key) {
    case TKodakKey::Model:
        return Equals(Context.Model, Model.Name);
    case TKodakKey::Model2Prefix:
        return StartsWith(Context.Model2, Model.Name);
    case TKodakKey::ModelNoCase:
        return EqualsNoCase(Context.Model, Model.Name);
    }
    return false;
}

// Adds one to odd values only: 1001 becomes 1002 and 1002 stays.
int32_t RoundedUpToEven(int32_t V) {
    return V + (V & 1);
}

// The loader by the raw directory's compression; false for a compression no loader reads.
bool SetKodakLoader(TContext& C) {
    // Compressions 0 and 1 share one loader. For 32867 the loader left by earlier steps stays, so
    // the file is accepted only if SetKodakDigitalCamera or an earlier step set one.
    switch (C.TiffCompression) {
    case 0:
    case 1:
        C.LoadRaw = kodak_easy_load_raw;
        return true;
    case 7:
        C.LoadRaw = jpeg_lossless_load_raw;
        return true;
    case 32867:
        return true;
    case 65000:
        // Other 65000 files get the YCC loader, even image sizes and a zero filter pattern.
        if (C.KodakCompression == 32803) {
            C.LoadRaw = kodak_dcr_load_raw;
        } else {
            C.LoadRaw = kodak_ycc_load_raw;
            C.Height = RoundedUpToEven(C.Height);
            C.Width = RoundedUpToEven(C.Width);
            C.Filters = 0;
        }
        return true;
    default:
        return false;
    }
}

// The early digital cameras, told by model name and, for the DC20 and DC25, file size.
void SetKodakDigitalCamera(TContext& C, const TFile& File) {
    // Only one branch runs. The explicit exclusions keep a name containing "DC20" or "Digital
    // Camera 40" from taking the DC25, DC50 or DC120 branch.
    const bool dc20 = Equals(C.Model, "DC20");
    const bool dc40 = Equals(C.Model, "Digital Camera 40");
    // The two listed DC20 sizes fall either side: 124928 bytes is large and gives width 501 from
    // 512 raw columns, and 62464 bytes gives 249 from 256.
    const bool large = File.Size > 99999;
    if (!dc20 && std::strstr(C.Model, "DC25") != nullptr) {
        SetName(C.Model, "DC25");
        // The first Apply sets what depends on file size, and the second what every size shares.
        Apply(C, large ? TCameraSetup{.Width = 501, .RawWidth = 512, .DataOffset = 15937}
                       : TCameraSetup{.Width = 249, .RawWidth = 256, .DataOffset = 15681});
        Apply(C,
              {.Height = 242, .Colors = 4, .Filters = 0xB4B4B4B4, .LoadRaw = kodak_easy_load_raw});
    } else if (!dc20 && !dc40 && std::strstr(C.Model, "DC50") != nullptr) {
        SetName(C.Model, "DC50");
        Apply(C, {.Height = 512, .Width = 768, .LoadRaw = dc40_load_raw, .DataOffset = 19712});
    } else if (!dc20 && !dc40 && std::strstr(C.Model, "DC120") != nullptr) {
        SetName(C.Model, "DC120");
        Apply(C, {.Height = 976,
                  .Width = 848,
                  .LoadRaw = C.TiffCompression == 7 ? dc120_jpeg_load_raw : dc120_load_raw});
    } else if (dc40) {
        SetName(C.Model, "DC40");
        Apply(C, {.Height = 512, .Width = 768, .LoadRaw = dc40_load_raw, .DataOffset = 1152});
    } else if (dc20) {
        Apply(C, large ? TCameraSetup{.Width = 501, .RawWidth = 512}
                       : TCameraSetup{.Width = 249, .RawWidth = 256});
        C.Height = 242;
        // Data starts one byte past one raw row: 513 for the large file, 257 for the small one.
        C.DataOffset = static_cast<uint32_t>(C.RawWidth + 1);
        Apply(C, {.Colors = 4,
                  .Filters = 0x8D8D8D8D,
                  .LoadRaw = kodak_easy_load_raw,
                  .PreMul = {Keep, 1.179f, 1.209f, 1.036f}});
        coeff_blend_cmyg(C, 0.5f);
    }
}

// False when the file's compression has no loader.
bool SetKodakCamera(TContext& C, const TFile& File) {
    // Replaces the default pattern for every model of this make before the model list is searched.
    C.Filters = 0x61616161;
    for (const TKodakModel& model : KodakModels)
        if (Matches(model, C)) {
            // A model's Narrower is taken off the width parsed from the file, so it depends on
            // Width already being set by SetDefaults.
            C.Width -= model.Narrower;
            if (model.IsCMY) C.IsCMY = true;
            if (model.CurveLength != 0) C.CurveLength = model.CurveLength;
            Apply(C, model.Setup);
            break;
        }
    // The loader is chosen after the model's setup, and an unsupported compression refuses the
    // file even for the early cameras below. Those cameras then replace the loader where their
    // branch sets one.
    if (!SetKodakLoader(C)) return false;
    SetKodakDigitalCamera(C, File);
    return true;
}

// First matching rule of Rules; false when none matched.
template <size_t N>
bool ApplyFirstRule(TContext& C, const TFile& File, const TCameraRule (&Rules)[N]) {
    for (const TCameraRule& rule : Rules) {
        if (!Matches(rule, C, File)) continue;
        Apply(C, rule.Setup);
        if (rule.Finish != nullptr) rule.Finish(C, File);
        return true;
    }
    return false;
}

// False when the camera table refuses the file.
bool ApplyCameraTable(TContext& C, const TFile& File) {
    // The general table is tried first, so a model named there is taken even when the make is the
    // one tested next.
    if (ApplyFirstRule(C, File, CameraRules)) return true;
    // Files of this make never reach OtherMakeRules.
    if (IsMake(C, "KODAK")) return SetKodakCamera(C, File);
    // A miss here still counts as identified. The defaults stay, and Identified refuses the file
    // if they left no loader.
    ApplyFirstRule(C, File, OtherMakeRules);
    return true;
}

// ---- Steps ----------------------------------------------------------------------------------

void Reset(TContext& C) {
    // Clears everything the parsers fill, so values from an earlier use of the same context cannot
    // leak into this identification.
    C.RawHeight = C.RawWidth = 0;
    C.Make[0] = C.Model[0] = C.Model2[0] = 0;
    std::memset(C.White, 0, sizeof(C.White));
    C.CameraRed = C.CameraBlue = 0;
    C.DataOffset = C.CurveOffset = 0;
    C.TiffCompression = 0;
    C.ZeroAfterFF = false;
    C.PastEnd = 0;
}

void SetDefaults(TContext& C, const TFile& File) {
    C.LoadRaw = nullptr;
    // The visible size starts as the whole raw size. Rules crop it through Height, Width and the
    // margins.
    C.Height = C.RawHeight;
    C.Width = C.RawWidth;
    C.TopMargin = C.LeftMargin = 0;
    C.Colors = 3;
    C.Filters = 0x94949494;
    C.Black = 0;
    C.IsCMY = C.IsFoveon = C.UseCoeff = false;
    std::fill(std::begin(C.PreMul), std::end(C.PreMul), 1.0f);
    C.XMag = C.YMag = 1;
    C.Maximum = 16384;
    C.IsCanon = Equals(C.Make, "Canon");
    // For this make, a TIFF-style file gets the lossless JPEG loader and another filter pattern. A
    // heap file gets the compressed loader only when its raw width is known, otherwise the loader
    // stays null and the file is refused.
    if (C.IsCanon) {
        if (!File.IsCiff) {
            C.Filters = 0x61616161;
            C.LoadRaw = jpeg_lossless_load_raw;
        } else if (C.RawWidth != 0) {
            C.LoadRaw = canon_compressed_load_raw;
        }
    } else if (Equals(C.Make, "NIKON")) {
        // nikon_packed_is_compressed reads at DataOffset, which at this point is still the
        // position the container parser found.
        C.LoadRaw =
            nikon_packed_is_compressed(C) ? nikon_compressed_load_raw : nikon_packed_load_raw;
    }
}

// The identified geometry is one the loaders and the development can work with.
bool IsPlausibleGeometry(const TContext& C) {
    // The visible size must be positive. The raw size may still be 0 here, meaning "same as
    // visible".
    return C.Height > 0 && C.Width > 0 && C.Height <= MaxSide && C.Width <= MaxSide &&
           IsPlausibleSide(C.RawHeight) && IsPlausibleSide(C.RawWidth);
}

int32_t Identified(TContext& C) {
    // Returns 1 for an unrecognised file and 0 for success.
    if (C.LoadRaw == nullptr || !IsPlausibleGeometry(C)) return 1;
    if (C.RawHeight == 0) C.RawHeight = C.Height;
    if (C.RawWidth == 0) C.RawWidth = C.Width;
    // Runs once the sizes are final, after zero raw sizes take the visible ones.
    finish_colour_setup(C);
    // Leaves the stream at the data, where the loader starts reading.
    RawSeek(C, C.DataOffset);
    // The loaders' count of bytes read past the end starts with their data.
    C.PastEnd = 0;
    return 0;
}

} // namespace

int32_t identify_camera(TVLCameraRawContext& Context) {
    Reset(Context);
    // The byte order comes from bytes 0–1, and the header length is read from bytes 2–5 in that
    // order.
    Context.Order = get_u16(Context);
    const uint32_t headerLength = get_u32(Context);
    TFile file;
    // The head is read again from the start, because the two reads above moved the position.
    RawSeek(Context, 0);
    RawRead(Context, file.Head, HeadSize);
    file.Size = RawStreamSize(Context);
    // The container parser may leave the make empty, which is caught after NormaliseNames.
    ReadContainer(Context, file, headerLength);
    // A raw size no sensor has is damage.
    if (!IsPlausibleSide(Context.RawHeight) || !IsPlausibleSide(Context.RawWidth)) return 1;
    NormaliseNames(Context);
    // An empty make is how Reject and every unmatched container signal failure.
    if (Context.Make[0] == 0) return 1;
    // Defaults come after normalisation because SetDefaults compares the cleaned make and model.
    SetDefaults(Context, file);
    if (!ApplyCameraTable(Context, file)) return 1;
    return Identified(Context);
}

bool nikon_packed_is_compressed(TVLCameraRawContext& Context) {
    // For compression 34713, every model except D100 counts as compressed. For D100, the data
    // itself decides.
    if (Context.TiffCompression != 34713) return false;
    if (!Equals(Context.Model, "D100")) return true;
    uint8_t test[256];
    RawSeek(Context, Context.DataOffset);
    RawRead(Context, test, sizeof(test));
    // Tests bytes 15, 31, ... 255, sixteen bytes in all. One nonzero byte among them means
    // compressed.
    for (size_t i = 15; i < sizeof(test); i += 16)
        if (test[i] != 0) return true;
    return false;
}

bool nikon_e990_probe(TVLCameraRawContext& Context) {
    // Past the picture data of a 2064 x 1540 four-colour file packed at 3 bytes per 4 samples.
    constexpr int64_t Position = 2064 * 1540 * 3 / 4;
    uint8_t data[2000];
    RawSeek(Context, Position);
    RawRead(Context, data, sizeof(data));
    int32_t count[256] = {};
    for (uint8_t b : data)
        ++count[b];
    // True when any of these four byte values fills more than 400 of the 2000 bytes read, that is
    // more than a fifth of the block.
    for (int32_t value : {0x00, 0x55, 0xAA, 0xFF})
        if (count[value] > 400) return true;
    return false;
}

bool nikon_e2100_probe(TVLCameraRawContext& Context) {
    RawSeek(Context, 0);
    // Reads 1024 groups of 12 bytes, 12288 in all, from the start of the file. One failing group
    // ends the probe with false.
    for (int32_t i = 0; i < 1024; ++i) {
        uint8_t t[12];
        RawRead(Context, t, sizeof(t));
        // Each group needs bits 0 and 1 set in bytes 1, 6, 8 and 11, and bits 4 and 5 set in bytes
        // 2, 4, 7 and 9.
        if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3)
            return false;
    }
    return true;
}

bool minolta_z2_probe(TVLCameraRawContext& Context) {
    const int64_t size = RawStreamSize(Context);
    // Reads the last 424 bytes, or the whole file when it is shorter. An empty file reads nothing
    // and gives false.
    const int64_t count = std::min<int64_t>(size, 424);
    uint8_t tail[424] = {};
    RawSeek(Context, size - count);
    RawRead(Context, tail, count);
    // Any nonzero byte in the tail makes the probe true.
    return std::any_of(tail, tail + count, [](uint8_t b) { return b != 0; });
}
