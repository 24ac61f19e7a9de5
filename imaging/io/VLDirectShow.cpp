// The video graph wrapper and its tables of subtypes, analog standards and time formats.
#include "imaging/io/VLDirectShow.h"

#include "imaging/io/VLWia.h"

#include <array>
#include <cstring>

namespace {

// Packs the first four characters little-endian, the first character in the low byte, so "ABCD"
// gives 0x44434241; the fifth array slot holds the literal's NUL and is not read.
constexpr uint32_t FourCC(const char (&Code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(Code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(Code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(Code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(Code[3])) << 24;
}

// The subtypes named by a four-character code: code-0000-0010-8000-00AA00389B71.
constexpr TGUID FourCCSubtype(const char (&Code)[5]) {
    // The packed code becomes the first field and the remaining fields are fixed, so these
    // subtypes differ only in that field.
    return TGUID{FourCC(Code), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The RGB subtypes: E436EBxx-524F-11CE-9F53-0020AF0BA770.
constexpr TGUID RGBSubtype(uint8_t Low) {
    // Low is ORed into a base whose low byte is zero, so Low 0x7D gives 0xE436EB7D.
    return TGUID{
        0xE436EB00u | Low, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}

// One row of the subtype table: an identifier and the name MediaSubtypeName answers for it.
struct TSubtypeName {
    TGUID Guid;
    const char16_t* Name;
};

// MediaSubtypeName searches these rows front to back, and the first row that matches gives the
// name.
constexpr std::array<TSubtypeName, 36> SubtypeNames{{
    {FourCCSubtype("CLPL"), u"CLPL"},
    {FourCCSubtype("YUYV"), u"YUYV"},
    {FourCCSubtype("IYUV"), u"IYUV"},
    {FourCCSubtype("YVU9"), u"YVU9"},
    {FourCCSubtype("Y411"), u"Y411"},
    {FourCCSubtype("Y41P"), u"Y41P"},
    {FourCCSubtype("YUY2"), u"YUY2"},
    {FourCCSubtype("YVYU"), u"YVYU"},
    {FourCCSubtype("UYVY"), u"UYVY"},
    {FourCCSubtype("Y211"), u"Y211"},
    {FourCCSubtype("YV12"), u"YV12"},
    {FourCCSubtype("CLJR"), u"CLJR"},
    {FourCCSubtype("IF09"), u"IF09"},
    {FourCCSubtype("CPLA"), u"CPLA"},
    {FourCCSubtype("MJPG"), u"MJPG"},
    {FourCCSubtype("TVMJ"), u"TVMJ"},
    {FourCCSubtype("WAKE"), u"WAKE"},
    {FourCCSubtype("CFCC"), u"CFCC"},
    {FourCCSubtype("IJPG"), u"IJPG"},
    {FourCCSubtype("Plum"), u"Plum"},
    {FourCCSubtype("DVCS"), u"DVCS"},
    {FourCCSubtype("DVSD"), u"DVSD"},
    {FourCCSubtype("MDVF"), u"MDVF"},
    {RGBSubtype(0x78), u"RGB1"},
    {RGBSubtype(0x79), u"RGB4"},
    {RGBSubtype(0x7A), u"RGB8"},
    {RGBSubtype(0x7B), u"RGB565"},
    {RGBSubtype(0x7C), u"RGB555"},
    {RGBSubtype(0x7D), u"RGB24"},
    {RGBSubtype(0x7E), u"RGB32"},
    {TGUID{0x297C55AF, 0xE209, 0x4CB3, {0xB7, 0x57, 0xC7, 0x6D, 0x6B, 0x9C, 0x88, 0xA8}},
     u"ARGB1555"},
    {TGUID{0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}},
     u"ARGB4444"},
    {TGUID{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}},
     u"ARGB32"},
    {FourCCSubtype("AYUV"), u"AYUV"},
    {FourCCSubtype("AI44"), u"AI44"},
    {FourCCSubtype("IA44"), u"IA44"},
}};

// One bit of the analog standard mask, and the name that AnalogVideoStandardText appends when that
// bit is set.
struct TStandardName {
    uint32_t Mask;
    const char16_t* Name;
};

// The first row has no bit, so it never matches.
constexpr std::array<TStandardName, 20> StandardNames{{
    {0x0, u"None"},         {0x1, u"NTSC_M"},           {0x2, u"NTSC_M_J"},
    {0x4, u"NTSC_433"},     {0x10, u"PAL_B"},           {0x20, u"PAL_D"},
    {0x80, u"PAL_H"},       {0x100, u"PAL_I"},          {0x200, u"PAL_M"},
    {0x400, u"PAL_N"},      {0x800, u"PAL_60"},         {0x1000, u"SECAM_B"},
    {0x2000, u"SECAM_D"},   {0x4000, u"SECAM_G"},       {0x8000, u"SECAM_H"},
    {0x10000, u"SECAM_K"},  {0x20000, u"SECAM_K1"},     {0x40000, u"SECAM_L"},
    {0x80000, u"SECAM_L1"}, {0x100000, u"PAL_N_COMBO"},
}};

// TIME_FORMAT_FRAME and its neighbours: 7B78557x-8C82-11CF-BC0C-00AA00AC74F6.
constexpr TGUID TimeFormat(uint8_t Low) {
    // Low fills the low nibble of the first field, so TimeFormat(4) gives 0x7B785574.
    return TGUID{
        0x7B785570u | Low, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
}

// Indexed by TVLDSTimeFormat; TIME_FORMAT_NONE is the nil identifier.
constexpr std::array<TGUID, 6> TimeFormats{
    {TGUID{}, TimeFormat(0), TimeFormat(2), TimeFormat(3), TimeFormat(1), TimeFormat(4)}};

// Connect passes this class and the interface below to CoCreateInstance to ask for the graph
// manager.
const CLSID CLSID_FilterGraph{
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IGraphBuilder{
    0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// The bytes of one 24-bit DIB row padded to a multiple of 4. A width of 5 gives (120 + 31) / 32 *
// 4 = 16 bytes, of which 15 hold pixels. The product is 64-bit so that wide rows cannot overflow.
constexpr int64_t DibRowLength(int32_t Width) {
    return (static_cast<int64_t>(Width) * 24 + 31) / 32 * 4;
}

} // namespace

TGUID TimeFormatGuid(TVLDSTimeFormat Format) {
    // Format is unsigned, so only codes above 5 fall outside the table; they answer the nil
    // identifier, as dstfNone does.
    return Format < TimeFormats.size() ? TimeFormats[Format] : TGUID{};
}

TVLDSTimeFormat TimeFormatFromGuid(const TGUID& Guid) {
    // The loop starts at 1 because row 0 is the nil identifier. A nil Guid therefore reaches the
    // fallback and answers dstfNone.
    for (size_t i = 1; i < TimeFormats.size(); ++i)
        if (IsEqualGUID(Guid, TimeFormats[i])) return static_cast<TVLDSTimeFormat>(i);
    return dstfNone;
}

String MediaSubtypeName(const TGUID& Subtype) {
    for (const auto& row : SubtypeNames)
        if (IsEqualGUID(Subtype, row.Guid)) return row.Name;
    return {};
}

String AnalogVideoStandardText(uint32_t Mask) {
    String text;
    for (const auto& row : StandardNames) {
        // Rows are taken in table order, and each set bit adds its name, so Mask 0x11 gives
        // "NTSC_M PAL_B". Bits that no row names, such as 0x8, are ignored.
        if ((Mask & row.Mask) == 0) continue;
        // The blank goes only between names, so there is no leading or trailing blank; Mask 0
        // gives an empty text.
        if (!text.empty()) text += u' ';
        text += row.Name;
    }
    return text;
}

bool CopyBottomUpDIB(const uint8_t* Buffer, int64_t Length, TVLBitmap& Bitmap) {
    const int32_t width = Bitmap.GetWidth();
    const int32_t height = Bitmap.GetHeight();
    if (Buffer == nullptr || Bitmap.GetPixelFormat() != TVLPixelFormat::vl24RGB || width <= 0 ||
        height <= 0)
        return false;
    const int64_t dibRow = DibRowLength(width);
    // Every padded row must fit, or nothing is copied; a 5 x 2 bitmap needs 32 bytes.
    if (Length < dibRow * height) return false;
    // The DIB's first row is the picture's bottom row, so it belongs at scanline height - 1.
    uint8_t* lastRow = Bitmap.GetScanline(height - 1);
    // A single copy is allowed only when the bitmap is in memory, has the DIB's padded row length,
    // and has scanline 0 exactly height - 1 rows above the last one. In that case its rows lie
    // bottom-up in one block, just as the DIB's do.
    const bool oneBlock = Bitmap.GetLocation() == TVLLocation::vlMemory &&
                          Bitmap.GetRowLen() == dibRow &&
                          Bitmap.GetScanline(0) == lastRow + dibRow * (height - 1);
    if (oneBlock) {
        std::memcpy(lastRow, Buffer, static_cast<size_t>(dibRow * height));
        return true;
    }
    // Row by row, only the 3 * width pixel bytes are written, and the bitmap's own row padding is
    // left alone; Buffer steps by the padded DIB row.
    const size_t used = static_cast<size_t>(width) * 3;
    for (int32_t y = height - 1; y >= 0; --y, Buffer += dibRow)
        std::memcpy(Bitmap.GetScanline(y), Buffer, used);
    return true;
}

HRESULT TVLSampleGrabberCB::SampleCB(double, void*) {
    return S_OK;
}

HRESULT TVLSampleGrabberCB::BufferCB(double, uint8_t*, int32_t) {
    try {
        // Only a message is posted here; the owner pointer travels in lParam so that the receiving
        // window can find the wrapper and copy the frame on its own thread.
        if (FOwner->AcceptNextFrame())
            PostMessage(FOwner->NotifyWindow(), FOwner->NewFrameMessage(), 0,
                        reinterpret_cast<LPARAM>(FOwner));
    } catch (...) {
        // The streaming thread must never see an exception.
    }
    // S_OK is answered even after a caught exception.
    return S_OK;
}

TVLDirectShow::TVLDirectShow() {
    // OLE is set up before Connect can call CoCreateInstance.
    InitializeVLWiaOle();
}

TVLDirectShow::~TVLDirectShow() {
    // Disconnect can be called again here because it leaves FGraph nil after releasing it.
    Disconnect();
    ClearVideoFormats();
}

void TVLDirectShow::SetNotifyWindow(HWND Window, UINT NewFrameMessage, UINT EventMessage) {
    FNotifyWindow = Window;
    FNewFrameMessage = NewFrameMessage;
    FEventMessage = EventMessage;
}

// The DVD graph and the playback and capture graph both start with the graph manager. No graph
// or filter class is registered on this system, so its creation answers "class not registered",
// the graph stays empty, and the filters, pins and control interfaces a graph is built from are
// never asked for.
void TVLDirectShow::Connect() {
    // The flag is set before the new graph exists, so a receiver that left it false cannot block
    // the first frame.
    SetAcceptNextFrame(true);
    // Any earlier graph is released first, so calling Connect again does not hold two references.
    Disconnect();
    // The HRESULT is dropped; on failure COM leaves FGraph nil, and Connected reports the outcome.
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&FGraph));
}

void TVLDirectShow::Disconnect() {
    if (FGraph != nullptr) FGraph->Release();
    FGraph = nullptr;
}

// Without a graph there is no media control, seeking or sample grabber: the playback calls do
// nothing and the queries answer as a stopped, empty graph.
void TVLDirectShow::Run() {}

void TVLDirectShow::Pause() {}

uint8_t TVLDirectShow::GetState() {
    // In GetState's encoding, 0 means stopped.
    return 0;
}

void TVLDirectShow::SetTimeFormat(TVLDSTimeFormat) {}

TVLDSTimeFormat TVLDirectShow::GetTimeFormat() {
    return dstfNone;
}

int64_t TVLDirectShow::GetDuration() {
    return 0;
}

int64_t TVLDirectShow::GetPosition() {
    return 0;
}

void TVLDirectShow::SetPosition(int64_t) {}

void TVLDirectShow::GetVideoFormat(int32_t& Width, int32_t& Height, String& Subtype) {
    // Zero sizes and an empty subtype are the documented answer for an unknown format.
    Width = 0;
    Height = 0;
    Subtype.clear();
}

int64_t TVLDirectShow::GetAverageTimePerFrame() {
    return 0;
}

void TVLDirectShow::GetFrame(TVLBitmap&) {}

void TVLDirectShow::CopyGrabbedFrame(const uint8_t*, int64_t, TVLBitmap&) {}
