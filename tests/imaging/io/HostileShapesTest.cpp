// Hostile shapes of every reader of the BMP, Targa, PSD, icon and cursor, PCX and DCX, PNM and
// WBMP, TIFF and PNG formats: small files that declare huge pictures, many pages, layers, entries
// or chunks, long runs and directory loops. Each file is generated here and loaded through the I/O
// component (load, parameters-only read and detection), or made into the multi-image view's
// thumbnail, in a child process that may grow by 512 MiB (WithinLoadBound); the load must end as
// the row says, and a refused picture must not have been committed beforehand. The TIFF shapes
// are loaded again into bitmaps kept in temporary files.
#include "imaging/formats/VLPsdReader.h"
#include "imaging/io/VistrelIOStream.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/view/VLLayer.h"
#include "imaging/views/VLMView.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"
#include "tests/system/ThreadWork.h"

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <map>

namespace {

// ---- Byte writers ---------------------------------------------------------------------------

void Be32(TBytes& Out, uint32_t V) {
    Out.insert(Out.end(), {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)});
}

void Text(TBytes& Out, const std::string& S) {
    Out.insert(Out.end(), S.begin(), S.end());
}

// Count copies of Unit.
void Repeat(TBytes& Out, const TBytes& Unit, size_t Count) {
    for (size_t i = 0; i < Count; ++i)
        Out.insert(Out.end(), Unit.begin(), Unit.end());
}

// ---- BMP ------------------------------------------------------------------------------------

// File and 40-byte info headers; the colour table (black) and the pixel data follow.
TBytes BmpHeader(int32_t W, int32_t H, uint16_t Bits, uint32_t Compression) {
    const uint32_t table = Bits <= 8 ? 4u << Bits : 0;
    TBytes out;
    Text(out, "BM");
    Le32(out, 0);
    Le32(out, 0);
    Le32(out, 54 + table);
    Le32(out, 40);
    Le32(out, uint32_t(W));
    Le32(out, uint32_t(H));
    Le16(out, 1);
    Le16(out, Bits);
    Le32(out, Compression);
    Repeat(out, {0}, 20 + table);
    return out;
}

TBytes BmpHugeNoData() {
    return BmpHeader(30000, 30000, 24, 0);
}

// A stored 4000 x 4000 picture of which 1 MiB is there.
TBytes BmpStoredCutShort() {
    TBytes out = BmpHeader(4000, 4000, 24, 0);
    out.resize(MiB, 0x55);
    return out;
}

// Run-length data whose runs never end a row: every run past the row's end is dropped.
TBytes BmpRunsWithoutRowEnds() {
    TBytes out = BmpHeader(4000, 4000, 8, 1);
    Repeat(out, {255, 7}, (MiB - out.size()) / 2);
    return out;
}

// Deltas that skip 255 columns and rows at a time over a huge picture.
TBytes BmpDeltaSkips() {
    TBytes out = BmpHeader(60000, 60000, 8, 1);
    Repeat(out, {0, 2, 255, 255}, (MiB - out.size()) / 4);
    return out;
}

// ---- Targa ----------------------------------------------------------------------------------

TBytes TgaHeader(uint8_t Type, uint16_t W, uint16_t H, uint8_t Depth, uint16_t MapLength = 0,
                 uint8_t MapBits = 0) {
    TBytes out = {0, uint8_t(MapLength > 0 ? 1 : 0), Type, 0, 0};
    Le16(out, MapLength);
    out.push_back(MapBits);
    Repeat(out, {0}, 4);
    Le16(out, W);
    Le16(out, H);
    out.insert(out.end(), {Depth, 0x20});
    return out;
}

// 12,956 bytes of run packets for a 32-bit 5000 x 4400 picture (88 MB).
TBytes TgaRunsDeclaringMore() {
    TBytes out = TgaHeader(10, 5000, 4400, 32);
    Repeat(out, {0xFF, 1, 2, 3, 4}, (12956 - out.size()) / 5);
    out.resize(12956, 0);
    return out;
}

TBytes TgaStoredHugeNoData() {
    return TgaHeader(2, 65535, 65535, 24);
}

// A 4000 x 4000 grey picture of 128-pixel runs.
TBytes TgaLongRuns() {
    TBytes out = TgaHeader(11, 4000, 4000, 8);
    Repeat(out, {0xFF, 0x80}, 4000 * 4000 / 128);
    return out;
}

TBytes TgaColourMapLongerThanTheFile() {
    TBytes out = TgaHeader(1, 16, 16, 8, 65535, 32);
    Repeat(out, {0}, 100);
    return out;
}

// ---- PSD ------------------------------------------------------------------------------------

TBytes PsdHeader(uint16_t Channels, uint32_t W, uint32_t H, uint16_t Mode) {
    TBytes out;
    Text(out, "8BPS");
    Be16(out, 1);
    Repeat(out, {0}, 6);
    Be16(out, Channels);
    Be32(out, H);
    Be32(out, W);
    Be16(out, 8);
    Be16(out, Mode);
    return out;
}

// Empty colour-mode data and resources, then the layer section.
TBytes PsdWithLayerSection(uint16_t Channels, uint32_t W, uint32_t H, const TBytes& LayerSection) {
    TBytes out = PsdHeader(Channels, W, H, Channels == 1 ? 1 : 3);
    Be32(out, 0);
    Be32(out, 0);
    Be32(out, uint32_t(LayerSection.size()));
    out.insert(out.end(), LayerSection.begin(), LayerSection.end());
    return out;
}

// 1,861 bytes: a stored 7200 x 7500 RGB merged picture (162 MB) with 1,821 bytes of samples.
TBytes PsdStoredCompositeCutShort() {
    TBytes out = PsdWithLayerSection(3, 7200, 7500, {});
    Be16(out, 0);
    out.resize(1861, 0x40);
    return out;
}

// A packed 30000 x 30000 grey merged picture whose row table counts no bytes at all.
TBytes PsdPackedRowsOfNothing() {
    TBytes out = PsdWithLayerSection(1, 30000, 30000, {});
    Be16(out, 1);
    Repeat(out, {0, 0}, 30000);
    return out;
}

// One layer record of W x H with the channels given (id, length).
TBytes PsdLayerRecord(uint32_t W, uint32_t H, const std::vector<std::pair<int16_t, uint32_t>>& Ch) {
    TBytes out;
    Be32(out, 0);
    Be32(out, 0);
    Be32(out, H);
    Be32(out, W);
    Be16(out, uint16_t(Ch.size()));
    for (const auto& [id, length] : Ch) {
        Be16(out, uint16_t(id));
        Be32(out, length);
    }
    Text(out, "8BIMnorm");
    out.insert(out.end(), {255, 0, 0, 0});
    Be32(out, 8);
    Be32(out, 0);
    Be32(out, 0);
    return out;
}

// The layer section: the info (count, records, channel data) and an empty global mask.
TBytes PsdLayers(int16_t Count, const TBytes& Records, const TBytes& ChannelData) {
    TBytes info;
    Be16(info, uint16_t(Count));
    info.insert(info.end(), Records.begin(), Records.end());
    info.insert(info.end(), ChannelData.begin(), ChannelData.end());
    TBytes section;
    Be32(section, uint32_t(info.size()));
    section.insert(section.end(), info.begin(), info.end());
    Be32(section, 0);
    return section;
}

// 15,000 layers of one stored grey pixel each, and a merged pixel.
TBytes PsdManyLayers() {
    constexpr int16_t count = 15000;
    TBytes records, data;
    const TBytes record = PsdLayerRecord(1, 1, {{0, 3}});
    Repeat(records, record, count);
    Repeat(data, {0, 0, 0x80}, count);
    TBytes out = PsdWithLayerSection(1, 1, 1, PsdLayers(count, records, data));
    Be16(out, 0);
    out.push_back(0x80);
    return out;
}

// One 10000 x 10000 layer of 60,000 channels, empty or stored with no rows.
TBytes PsdLayerOfManyChannels(uint32_t ChannelBytes) {
    std::vector<std::pair<int16_t, uint32_t>> channels(60000, {0, ChannelBytes});
    TBytes out = PsdWithLayerSection(
        1, 1, 1,
        PsdLayers(1, PsdLayerRecord(10000, 10000, channels), TBytes(60000 * ChannelBytes, 0)));
    Be16(out, 0);
    out.push_back(0x80);
    return out;
}

TBytes PsdLayerOfManyEmptyChannels() {
    return PsdLayerOfManyChannels(0);
}

TBytes PsdLayerOfManyStoredChannels() {
    return PsdLayerOfManyChannels(2);
}

// ---- Icons and cursors ----------------------------------------------------------------------

// The directory of Count entries of Type, each Bytes long at Offset.
TBytes IconDirectory(uint16_t Type, uint32_t Count, uint8_t Size, uint16_t Bits, uint32_t Bytes,
                     uint32_t Offset) {
    TBytes out;
    Le16(out, 0);
    Le16(out, Type);
    Le16(out, uint16_t(Count));
    TBytes entry = {Size, Size, 0, 0};
    Le16(entry, 1);
    Le16(entry, Bits);
    Le32(entry, Bytes);
    Le32(entry, Offset);
    Repeat(out, entry, Count);
    return out;
}

// A BITMAPINFOHEADER of an icon image: the height counts the colour and AND rows.
TBytes IconImageHeader(int32_t W, int32_t H, uint16_t Bits) {
    TBytes out;
    Le32(out, 40);
    Le32(out, uint32_t(W));
    Le32(out, uint32_t(H * 2));
    Le16(out, 1);
    Le16(out, Bits);
    Repeat(out, {0}, 24);
    return out;
}

// 65,000 entries, all of one 1 x 1 32-bit image.
TBytes IcoManyEntries() {
    const uint32_t count = 65000;
    const uint32_t offset = 6 + 16 * count;
    TBytes image = IconImageHeader(1, 1, 32);
    Repeat(image, {10, 20, 30, 255, 0, 0, 0, 0}, 1);
    TBytes out = IconDirectory(1, count, 1, 32, uint32_t(image.size()), offset);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

TBytes IcoHugeEntryNoData() {
    TBytes out = IconDirectory(1, 1, 0, 32, 40, 22);
    const TBytes header = IconImageHeader(40000, 40000, 32);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

// A 32-bit cursor declaring 40000 x 40000 pixels, with 64 KiB of them.
TBytes CurTrueColourHuge() {
    TBytes out = IconDirectory(2, 1, 0, 0, 40, 22);
    const TBytes header = IconImageHeader(40000, 40000, 32);
    out.insert(out.end(), header.begin(), header.end());
    Repeat(out, {1, 2, 3, 128}, 16384);
    return out;
}

// ---- PNG ------------------------------------------------------------------------------------

void PngChunk(TBytes& Out, const std::string& Type, const TBytes& Data) {
    Be32(Out, uint32_t(Data.size()));
    TBytes body(Type.begin(), Type.end());
    body.insert(body.end(), Data.begin(), Data.end());
    Out.insert(Out.end(), body.begin(), body.end());
    Be32(Out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

TBytes PngIhdr(uint32_t W, uint32_t H, uint8_t ColourType) {
    TBytes ihdr;
    Be32(ihdr, W);
    Be32(ihdr, H);
    ihdr.insert(ihdr.end(), {8, ColourType, 0, 0, 0});
    TBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PngChunk(out, "IHDR", ihdr);
    return out;
}

TBytes Deflated(const TBytes& Raw) {
    uLongf size = compressBound(uLong(Raw.size()));
    TBytes out(size);
    compress2(out.data(), &size, Raw.data(), uLong(Raw.size()), 9);
    out.resize(size);
    return out;
}

// The first 20 bytes of a deflate stream of zeros.
TBytes DeflateStart() {
    TBytes out = Deflated(TBytes(100, 0));
    out.resize(20);
    return out;
}

TBytes PngHugeNoData() {
    TBytes out = PngIhdr(30000, 30000, 6);
    PngChunk(out, "IDAT", DeflateStart());
    return out;
}

// 8000 x 8000 RGBA pixels (256 MB) declared by 57 bytes.
TBytes PngLargeNoData() {
    TBytes out = PngIhdr(8000, 8000, 6);
    PngChunk(out, "IDAT", DeflateStart());
    return out;
}

// An 8000 x 8000 grey picture of zeros: 64 MB of samples from about 62 KB of deflate data.
TBytes PngLongDeflateRun() {
    TBytes out = PngIhdr(8000, 8000, 0);
    PngChunk(out, "IDAT", Deflated(TBytes(size_t{8001} * 8000, 0)));
    PngChunk(out, "IEND", {});
    return out;
}

// A 1 x 1 picture after 60,000 text chunks.
TBytes PngManyChunks() {
    TBytes out = PngIhdr(1, 1, 0);
    TBytes text;
    Text(text, "k");
    text.push_back(0);
    Text(text, "v");
    for (int32_t i = 0; i < 60000; ++i)
        PngChunk(out, "tEXt", text);
    PngChunk(out, "IDAT", Deflated({0, 0x80}));
    PngChunk(out, "IEND", {});
    return out;
}

// The zlib stream of Count zero bytes at deflate's largest ratio: zlib's coding of a run of
// zeros, flushed to a byte boundary, repeated (its matches reach back only into zeros), then an
// empty last block and the checksum of Count zeros.
TBytes DeflatedZeros(uint64_t Count) {
    constexpr uInt Run = 1 << 22;
    const TBytes zeros(2 * size_t{Run}, 0);
    z_stream z{};
    deflateInit(&z, 9);
    const auto code = [&](uInt Bytes) {
        TBytes part(Bytes / 512 + 1024);
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = Bytes;
        z.next_out = part.data();
        z.avail_out = uInt(part.size());
        deflate(&z, Z_SYNC_FLUSH);
        part.resize(part.size() - z.avail_out);
        return part;
    };
    TBytes out = code(Run + uInt(Count % Run));
    const TBytes run = code(Run);
    deflateEnd(&z);
    Repeat(out, run, Count / Run - 1);
    out.insert(out.end(), {0x03, 0x00});
    Be32(out, uint32_t(Count % 65521) << 16 | 1);
    return out;
}

// A picture of one colour whose rows of W samples deflate at the largest ratio.
TBytes PngOneColour(uint32_t W, uint32_t H, uint8_t ColourType, uint32_t Samples) {
    TBytes out = PngIhdr(W, H, ColourType);
    PngChunk(out, "IDAT", DeflatedZeros(uint64_t{H} * (1 + uint64_t{W} * Samples)));
    PngChunk(out, "IEND", {});
    return out;
}

// 30000 x 30000 grey samples (900 MB) in 870 KB, widened to a 24-bit bitmap of 2.7 GB.
TBytes PngGreyOneColour() {
    return PngOneColour(30000, 30000, 0, 1);
}

// 16000 x 16000 RGB pixels (768 MB) in 745 KB.
TBytes PngRgbOneColour() {
    return PngOneColour(16000, 16000, 2, 3);
}

// A grey PNG of Width x Height whose pixels the resolutions of its pHYs chunk (pixels a metre
// across and down) declare not square.
TBytes PngNotSquare(uint32_t Width, uint32_t Height, uint32_t AcrossPerMetre,
                    uint32_t DownPerMetre) {
    TBytes out = PngIhdr(Width, Height, 0);
    TBytes phys;
    Be32(phys, AcrossPerMetre);
    Be32(phys, DownPerMetre);
    phys.push_back(1);
    PngChunk(out, "pHYs", phys);
    TBytes rows;
    for (uint32_t y = 0; y < Height; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < Width; ++x)
            rows.push_back(uint8_t((x ^ y) * 7));
    }
    PngChunk(out, "IDAT", Deflated(rows));
    PngChunk(out, "IEND", {});
    return out;
}

// One row of 20000 grey pixels at 508,000 x 25 dpi (a few hundred bytes): made square, a
// picture of 20000 x 20320.
TBytes PngOneRowNotSquare() {
    return PngNotSquare(20000, 1, 20000000, 1000);
}

// A fax page of 1728 x 1100 at 204 x 98 dpi, which made square doubles its height.
TBytes PngFaxNotSquare() {
    return PngNotSquare(1728, 1100, 8031, 3858);
}

// 8190 x 8190 RGBA pixels, all transparent, in 260 KB: just within the storage floor, and a
// second picture if its thumbnail greyed the hidden pixels in a copy.
TBytes PngTransparentWithinFloor() {
    return PngOneColour(8190, 8190, 6, 4);
}

// A 1 x 1 picture after 400 compressed text chunks of 2.4 KB, each inflating to 2.5 MB that
// start with a zero byte: texts of no length that cost their inflation all the same.
TBytes PngTextsStartingWithZero() {
    TBytes out = PngIhdr(1, 1, 0);
    TBytes text;
    Text(text, "k");
    text.insert(text.end(), {0, 0});
    const TBytes packed = Deflated(TBytes(2500000, 0));
    text.insert(text.end(), packed.begin(), packed.end());
    for (int32_t i = 0; i < 400; ++i)
        PngChunk(out, "zTXt", text);
    PngChunk(out, "IDAT", Deflated({0, 0x80}));
    PngChunk(out, "IEND", {});
    return out;
}

// A PNG icon entry declaring a huge picture.
TBytes IcoHugePngEntry() {
    TBytes png = PngIhdr(30000, 30000, 6);
    PngChunk(png, "IDAT", DeflateStart());
    TBytes out = IconDirectory(1, 1, 0, 32, uint32_t(png.size()), 22);
    out.insert(out.end(), png.begin(), png.end());
    return out;
}

// ---- PCX and DCX ----------------------------------------------------------------------------

TBytes PcxHeader(uint32_t W, uint32_t H) {
    TBytes out(128, 0);
    out[0] = 10, out[1] = 5, out[2] = 1, out[3] = 8;
    out[8] = uint8_t(W - 1), out[9] = uint8_t((W - 1) >> 8);
    out[10] = uint8_t(H - 1), out[11] = uint8_t((H - 1) >> 8);
    out[65] = 1, out[66] = uint8_t(W), out[67] = uint8_t(W >> 8);
    return out;
}

TBytes PcxHugeRunsFewBytes() {
    TBytes out = PcxHeader(65535, 65535);
    Repeat(out, {0xFF, 1}, 2);
    return out;
}

// A 4000 x 4000 page of 63-pixel runs.
TBytes PcxLongRuns() {
    TBytes out = PcxHeader(4000, 4000);
    for (int32_t y = 0; y < 4000; ++y) {
        Repeat(out, {0xFF, 9}, 4000 / 63);
        out.insert(out.end(), {uint8_t(0xC0 | (4000 % 63)), 9});
    }
    return out;
}

// 1,023 pages, all the same 8 x 8 page.
TBytes DcxManyPages() {
    TBytes out;
    Le32(out, 987654321);
    const uint32_t page = 4 + 4 * 1024;
    for (int32_t i = 0; i < 1023; ++i)
        Le32(out, page);
    Le32(out, 0);
    TBytes pcx = PcxHeader(8, 8);
    Repeat(pcx, {0xC8, 3}, 8);
    out.insert(out.end(), pcx.begin(), pcx.end());
    return out;
}

// ---- PNM and WBMP ---------------------------------------------------------------------------

TBytes Ascii(const std::string& S) {
    return TBytes(S.begin(), S.end());
}

TBytes PnmHugeNoData() {
    return Ascii("P6\n60000 60000\n255\nabcd");
}

// Two-byte grey samples, which the reader keeps in 16-bit bitmaps.
TBytes PnmDeepGreyHugeNoData() {
    return Ascii("P5\n60000 60000\n65535\nabcd");
}

// A plain 30000 x 30000 bitmap with 1 MiB of its pixels.
TBytes PnmPlainCutShort() {
    TBytes out = Ascii("P1\n30000 30000\n");
    out.resize(MiB, '0');
    return out;
}

// A plain 16-bit grey map of 60000 x 60000 with one sample, and a plain 16-bit colour map of
// 30000 x 30000 with 1 MiB of its samples: the text rows read at 16 bits.
TBytes PnmDeepPlainHugeNoData() {
    return Ascii("P2\n60000 60000\n65535\n1234 ");
}

TBytes PnmDeepPlainCutShort() {
    TBytes out = Ascii("P3\n30000 30000\n65535\n");
    while (out.size() + 6 <= MiB)
        for (const char c : std::string("65535 "))
            out.push_back(static_cast<uint8_t>(c));
    return out;
}

// A 4 x 4 grey map after 300,000 comment lines.
TBytes PnmManyComments() {
    TBytes out = Ascii("P5\n");
    Repeat(out, Ascii("#\n"), 300000);
    Text(out, "4 4 255\n");
    Repeat(out, {0x80}, 16);
    return out;
}

TBytes WbmpHugeNoData() {
    // Type 0, fixed header 0, then 2^27 - 1 by 2^27 - 1 in multi-byte integers.
    return {0, 0, 0xBF, 0xFF, 0xFF, 0x7F, 0xBF, 0xFF, 0xFF, 0x7F, 0xFF};
}

// ---- TIFF -----------------------------------------------------------------------------------

// The entries of a stored 8-bit grey W x H picture in one strip at Offset.
std::vector<TIfdEntry> GreyEntries(uint32_t W, uint32_t H, uint32_t Offset, uint32_t Bytes) {
    return {{256, 4, 1, W},      {257, 4, 1, H}, {258, 3, 1, 8}, {259, 3, 1, 1},    {262, 3, 1, 1},
            {273, 4, 1, Offset}, {277, 3, 1, 1}, {278, 4, 1, H}, {279, 4, 1, Bytes}};
}

TBytes TiffHeader() {
    TBytes out = {'I', 'I', 42, 0};
    Le32(out, 8);
    return out;
}

// A 1 x 1 page, then a chain of 50,000 one-entry directories.
TBytes TiffIfdChain() {
    TBytes out = TiffHeader();
    const uint32_t first = 8 + 2 + 9 * 12 + 4 + 2;
    AppendIfd(out, GreyEntries(1, 1, first - 2, 1), first);
    out.insert(out.end(), {0x80, 0});
    constexpr uint32_t count = 50000, size = 2 + 12 + 4;
    for (uint32_t i = 0; i < count; ++i)
        AppendIfd(out, {{256, 4, 1, 1}}, i + 1 < count ? first + (i + 1) * size : 0);
    return out;
}

// Two pages whose directories point at each other.
TBytes TiffIfdLoop() {
    TBytes out = TiffHeader();
    const uint32_t ifdSize = 2 + 9 * 12 + 4;
    const uint32_t second = 8 + ifdSize + 2;
    AppendIfd(out, GreyEntries(1, 1, 8 + ifdSize, 1), second);
    out.insert(out.end(), {0x80, 0});
    AppendIfd(out, GreyEntries(1, 1, 8 + ifdSize, 1), 8);
    return out;
}

TBytes TiffHugeNoData() {
    TBytes out = TiffHeader();
    AppendIfd(out, GreyEntries(60000, 60000, 8, 4), 0);
    return out;
}

// 10000 x 10000 grey pixels (100 MB) declared with 4 bytes of samples.
TBytes TiffLargeNoData() {
    TBytes out = TiffHeader();
    AppendIfd(out, GreyEntries(10000, 10000, 8, 4), 0);
    return out;
}

// A 1 x 100,000 grey picture of one-row strips; with CountsKnown false every strip's byte count
// is 0, "to the end of the data", so that each strip could read the rest of the file.
TBytes TiffStrips(bool CountsKnown) {
    constexpr uint32_t rows = 100000;
    TBytes out = TiffHeader();
    const uint32_t ifdSize = 2 + 9 * 12 + 4;
    const uint32_t offsets = 8 + ifdSize, counts = offsets + 4 * rows, data = counts + 4 * rows;
    std::vector<TIfdEntry> entries = GreyEntries(1, rows, offsets, counts);
    entries[5] = {273, 4, rows, offsets};
    entries[7] = {278, 4, 1, 1};
    entries[8] = {279, 4, rows, counts};
    AppendIfd(out, entries, 0);
    for (uint32_t i = 0; i < rows; ++i)
        Le32(out, data + i);
    for (uint32_t i = 0; i < rows; ++i)
        Le32(out, CountsKnown ? 1 : 0);
    Repeat(out, {0x80}, rows);
    return out;
}

TBytes TiffManyStrips() {
    return TiffStrips(true);
}

TBytes TiffManyStripsWithoutCounts() {
    return TiffStrips(false);
}

// A bilevel W x H fax page (Compression 3 or 4, with T4Options when given) in one strip of Data,
// white-is-zero unless Photometric says otherwise.
TBytes TiffFax(uint32_t W, uint32_t H, uint16_t Compression, const TBytes& Data,
               int64_t T4Options = -1, uint32_t Photometric = 0) {
    TBytes out = TiffHeader();
    std::vector<TIfdEntry> entries = {
        {256, 4, 1, W},           {257, 4, 1, H}, {258, 3, 1, 1},
        {259, 3, 1, Compression}, {262, 3, 1, 0}, {273, 4, 1, 0},
        {277, 3, 1, 1},           {278, 4, 1, H}, {279, 4, 1, uint32_t(Data.size())}};
    entries[4].Value = Photometric;
    if (T4Options >= 0) entries.push_back({292, 4, 1, uint32_t(T4Options)});
    entries[5].Value = uint32_t(8 + 2 + 12 * entries.size() + 4);
    AppendIfd(out, entries, 0);
    out.insert(out.end(), Data.begin(), Data.end());
    return out;
}

// 8 KB of zeros as a 60000 x 60000 Group 4 page (450 MB): no row decodes from them.
TBytes TiffFaxZeroStrip() {
    return TiffFax(60000, 60000, 4, TBytes(8192, 0));
}

// The same zeros as a 60000 x 30000 page, within the floor: the first row uses them all up.
TBytes TiffFaxZeroStripWithinFloor() {
    return TiffFax(60000, 30000, 4, TBytes(8192, 0));
}

// Group 3 rows of 285,225,473 pixels from 7 KB: 17 rows take 606 MB, 7 stay within the floor.
// The data is white make-up runs of 2560 pixels (the 12-bit code 0000 0001 1111) that fill a
// tiny part of the first row.
TBytes TiffFaxWideRows(uint32_t Rows) {
    TBytes data;
    for (int i = 0; i < 2400; ++i)
        data.insert(data.end(), {0x01, 0xF0, 0x1F});
    return TiffFax(285225473, Rows, 3, data);
}

// A white Side x Side page coded two-dimensionally (Group 4, or Group 3 with T4Options 1), each
// row one bit: the vertical code 1 says that the row is its all-white reference row. 45000 x
// 45000 takes 5.7 KB for 2 billion pixels.
TBytes TiffFaxWhitePage(uint32_t Side, uint16_t Compression) {
    return TiffFax(Side, Side, Compression, TBytes((Side + 7) / 8, 0xFF),
                   Compression == 3 ? 1 : -1);
}

// A W x H page of Bits-bit samples (grey, or a palette of black and white when Palette) in one
// strip of Data coded by Compression: pages the reader widens to 24-bit pixels.
TBytes TiffWidened(uint32_t W, uint32_t H, uint16_t Bits, bool Palette, uint16_t Compression,
                   const TBytes& Data) {
    TBytes out = TiffHeader();
    std::vector<TIfdEntry> entries = GreyEntries(W, H, 0, uint32_t(Data.size()));
    entries[2].Value = Bits;
    entries[3].Value = Compression;
    if (Palette) {
        entries[4].Value = 3;
        entries.push_back({320, 3, 3u << Bits, 0});
    }
    const uint32_t data = uint32_t(8 + 2 + 12 * entries.size() + 4);
    entries[5].Value = data;
    if (Palette) entries.back().Value = data + uint32_t(Data.size());
    AppendIfd(out, entries, 0);
    out.insert(out.end(), Data.begin(), Data.end());
    // The map's red, green and blue: the first entry black, the others white.
    if (Palette)
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < 1u << Bits; ++i)
                Le16(out, i == 0 ? 0 : 0xFFFF);
    return out;
}

// A W x H page of Samples 8-bit samples a pixel, RGB (3) or RGB with alpha (4), all zero, in one
// Deflate strip: pictures kept at their own width, which a flat colour lets Deflate describe at
// a thousand bytes a byte.
TBytes TiffColourFlat(uint32_t W, uint32_t H, uint16_t Samples) {
    const TBytes data = DeflatedZeros(uint64_t{W} * H * Samples);
    TBytes out = TiffHeader();
    std::vector<TIfdEntry> entries = GreyEntries(W, H, 0, uint32_t(data.size()));
    entries[3].Value = 8;
    entries[4].Value = 2;
    entries[6].Value = Samples;
    if (Samples == 4) entries.push_back({338, 3, 1, 2});
    entries[5].Value = uint32_t(8 + 2 + 12 * entries.size() + 4);
    AppendIfd(out, entries, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// 16000 x 16000 RGB in 747 KB: 768 MB of pixels.
TBytes TiffRgbFlatDeflate() {
    return TiffColourFlat(16000, 16000, 3);
}

// 14000 x 14000 RGBA in 762 KB: 784 MB of pixels and their alpha.
TBytes TiffRgbaFlatDeflate() {
    return TiffColourFlat(14000, 14000, 4);
}

// A Group 4 page of 12 x 50,331,904 pixels whose data ends after 128 white rows: its pixels
// (201 MB, a 32-bit word a row) fit the floor, and the bitmap adds nothing of a row's size for
// each of its rows.
TBytes TiffFaxTallNarrow() {
    return TiffFax(12, 50331904, 4, TBytes(16, 0xFF));
}

// A W x H 8-bit grey picture (a bilevel white-is-zero one in fax codings) in Tiles tiles of TileW x
// TileL, every tile the same Data coded by Compression, with Garbage tags no reader knows around
// the picture's and Garbage bytes after the data, as a fuzzer leaves them; the tiles from Present
// on lie past the file's end.
TBytes TiffTiles(uint32_t W, uint32_t H, uint32_t TileW, uint32_t TileL, uint16_t Compression,
                 uint32_t Tiles, const TBytes& Data, uint32_t Garbage = 0,
                 uint32_t Present = UINT32_MAX) {
    TBytes out = TiffHeader();
    std::vector<TIfdEntry> entries = {
        {256, 4, 1, W},     {257, 4, 1, H},    {258, 3, 1, 8},     {259, 3, 1, Compression},
        {262, 3, 1, 1},     {277, 3, 1, 1},    {322, 4, 1, TileW}, {323, 4, 1, TileL},
        {324, 4, Tiles, 0}, {325, 4, Tiles, 0}};
    if (Compression >= 2 && Compression <= 4) {
        entries[2].Value = 1;
        entries[4].Value = 0;
    }
    uint32_t noise = 7;
    const auto next = [&] { return noise = noise * 1103515245u + 12345u; };
    for (uint32_t i = 0; i < Garbage / 64; ++i)
        entries.push_back({uint16_t(40000 + i), 4, 1, next()});
    const uint32_t arrays = uint32_t(8 + 2 + 12 * entries.size() + 4);
    const uint32_t data = Tiles == 1 ? arrays : arrays + 8 * Tiles;
    entries[8].Value = Tiles == 1 ? data : arrays;
    entries[9].Value = Tiles == 1 ? uint32_t(Data.size()) : arrays + 4 * Tiles;
    AppendIfd(out, entries, 0);
    if (Tiles > 1) {
        for (uint32_t i = 0; i < Tiles; ++i)
            Le32(out, i < Present ? data : UINT32_MAX / 2);
        for (uint32_t i = 0; i < Tiles; ++i)
            Le32(out, uint32_t(Data.size()));
    }
    out.insert(out.end(), Data.begin(), Data.end());
    for (uint32_t i = 0; i < Garbage; ++i)
        out.push_back(uint8_t(next() >> 24));
    return out;
}

// A 16000 x 16 grey picture in 1,000 Deflate tiles of 16 x 65,535 (9 KB): each tile's rows
// below the picture are a megabyte of zeros that no row of the picture needs.
TBytes TiffDeepTiles() {
    const TBytes zeros(size_t{16} * 65535, 0);
    uLongf size = compressBound(uLong(zeros.size()));
    TBytes data(size);
    compress2(data.data(), &size, zeros.data(), uLong(zeros.size()), 9);
    data.resize(size);
    return TiffTiles(16000, 16, 16, 65535, 8, 1000, data);
}

// A 64 x 16 grey picture in one Deflate tile of TileW x 16 whose data is garbage, amid garbage:
// a tile row of 1.38 G pixels, or of 200 M within the storage floor.
TBytes TiffWideGarbageTile(uint32_t TileW) {
    TBytes data(8 << 10);
    uint32_t noise = 3;
    for (uint8_t& b : data)
        b = uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);
    return TiffTiles(64, 16, TileW, 16, 8, 1, data, 12 << 10);
}

// A 1,000,000 x 16 grey picture in a row of 62,500 Deflate tiles of 16 x 16 (500 KB).
TBytes TiffManyTinyTiles() {
    return TiffTiles(1000000, 16, 16, 16, 8, 62500, Deflated(TBytes(256, 0)));
}

// A 6000 x 6000 grey picture (108 MB once widened) in 375 Deflate tiles of 16 x 6000, each the
// whole height of the picture, and 48 KB of garbage: bytes enough for Deflate to describe it.
TBytes TiffTallTiles() {
    return TiffTiles(6000, 6000, 16, 6000, 8, 375, Deflated(TBytes(16 * 6000, 0)), 48 << 10);
}

// An 8192 x 8192 grey picture in Deflate tiles of 256 x 256 whose first row of tiles only is
// there: the offsets name no more (Named 32), or the later tiles lie past the file's end.
TBytes TiffTileRowsMissing(uint32_t Named, uint32_t Present) {
    return TiffTiles(8192, 8192, 256, 256, 8, Named, Deflated(TBytes(256 * 256, 0)), 0, Present);
}

// A 1-bit page of 50,397,440 x 4 in Group 4 white rows whose photometric interpretation
// (separated inks) has no conversion for one bit: 25 MB of pixels, and a colour row of 151 MB
// that no row is ever converted through.
TBytes TiffOneBitRowsOfNoKnownKind() {
    return TiffFax(50397440, 4, 4, TBytes(16, 0xFF), -1, 5);
}

// A white 65,535 x 41 Group 4 page in one tile of 2,000,000,000 x 64 pixels: a tile row of
// 250 MB, of which the picture has 8 KB.
TBytes TiffFaxTileFarWiderThanThePicture() {
    return TiffTiles(65535, 41, 2000000000, 64, 4, 1, TBytes(16, 0xFF));
}

// A white 256 x 65,535 Group 4 page in one tile of 1,000,000,000 x 65,535 pixels (8 KB): 65,535
// rows of 125 MB each, of which the picture has 32 bytes.
TBytes TiffTallFaxInAWideTile() {
    return TiffTiles(256, 65535, 1000000000, 65535, 4, 1, TBytes(8192, 0xFF));
}

// The LZW codes (TIFF's, most significant bit first, widths changing a code early) of Count
// zero bytes: after each clear code the strings grow by a zero each, 0, 00, 000 and so on, until
// the table is nearly full.
TBytes LzwZeros(uint64_t Count) {
    TBytes out;
    uint32_t acc = 0, bits = 0, width = 9;
    const auto put = [&](uint32_t Code) {
        acc = acc << width | Code;
        bits += width;
        for (; bits >= 8; bits -= 8)
            out.push_back(uint8_t(acc >> (bits - 8)));
        acc &= (1u << bits) - 1;
    };
    // The code of a string of Length zeros since the last clear code.
    const auto zeros = [](uint64_t Length) { return Length == 1 ? 0 : uint32_t(256 + Length); };
    put(256);
    uint32_t next = 258;
    uint64_t length = 1;
    while (Count > 0) {
        if (Count < length) {
            put(zeros(Count));
            break;
        }
        put(zeros(length));
        Count -= length;
        ++next;
        ++length;
        if (next == 1u << width && width < 12) ++width;
        if (next == 4093) {
            put(256);
            width = 9;
            next = 258;
            length = 1;
        }
    }
    put(257);
    if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

// 16000 x 16000 grey samples (256 MB) deflated into 248 KB, widened to 768 MB of 24-bit pixels.
TBytes TiffGreyDeflateWidened() {
    return TiffWidened(16000, 16000, 8, false, 8, DeflatedZeros(uint64_t{16000} * 16000));
}

// 9000 x 9000 grey samples in 79 KB, 243 MB of 24-bit pixels: within the floor they load.
TBytes TiffGreyDeflateWithinFloor() {
    return TiffWidened(9000, 9000, 8, false, 8, DeflatedZeros(uint64_t{9000} * 9000));
}

// Its LZW twin: 256 MB of grey samples in 220 KB.
TBytes TiffGreyLzwWidened() {
    return TiffWidened(16000, 16000, 8, false, 5, LzwZeros(uint64_t{16000} * 16000));
}

TBytes TiffGreyLzwWithinFloor() {
    return TiffWidened(9000, 9000, 8, false, 5, LzwZeros(uint64_t{9000} * 9000));
}

// A 20000 x 20000 black-and-white palette page of PackBits runs of 128 bytes (781 KB), widened
// to 1.2 GB of 24-bit pixels.
TBytes TiffBilevelPaletteRunsWidened() {
    constexpr uint32_t side = 20000, rowBytes = side / 8;
    TBytes row;
    Repeat(row, {0x81, 0}, rowBytes / 128);
    row.insert(row.end(), {uint8_t(1 - int(rowBytes % 128)), 0});
    TBytes data;
    Repeat(data, row, side);
    return TiffWidened(side, side, 1, true, 32773, data);
}

// ---- The table ------------------------------------------------------------------------------

enum class TPath {
    // The I/O component's load, parameters-only read and detection of the file.
    Component,
    // The PSD reader with layers in a load scope of the file's size (the component reads layers
    // only into an attached view).
    PsdLayers,
    // The multi-image view's thumbnail: the component's load and the scaling of the picture into
    // the cell's, as the view makes it (after the load, outside its scope); aborted means that the
    // view shows the placeholder of an unreadable file.
    Thumbnail,
    // The I/O component's load with its pixels made square (AutoAdjustDPI), as the viewer's
    // setting asks, unfiltered and then filtered.
    AdjustDpi,
};

struct THostileShape {
    const char* Name;
    const char* Extension;
    std::function<TBytes()> Make;
    bool Aborts;
    // The most the load may commit to its budget: a refused picture is refused before anything
    // is committed for it.
    int64_t MostCommitted;
    TPath Path = TPath::Component;
    // The most fresh memory the load may touch (0: not looked at): a working row made from a
    // declared width is storage too, committed first, and the picture's untouched pages cost
    // nothing.
    int64_t MostTouched = 0;
};

std::ostream& operator<<(std::ostream& Out, const THostileShape& Shape) {
    return Out << Shape.Name;
}

// One table per reader; the shapes the readers were found to fail come first.
const THostileShape BmpShapes[] = {
    {"HugeNoData", "bmp", BmpHugeNoData, true, 0},
    {"StoredCutShort", "bmp", BmpStoredCutShort, true, 0},
    // The runs end inside the first row: a picture cut short, read as far as it goes.
    {"RunsWithoutRowEnds", "bmp", BmpRunsWithoutRowEnds, true, 64 * MiB},
    {"DeltaSkips", "bmp", BmpDeltaSkips, true, 0},
};

const THostileShape TgaShapes[] = {
    {"RunsDeclaringMore", "tga", TgaRunsDeclaringMore, true, 0},
    {"StoredHugeNoData", "tga", TgaStoredHugeNoData, true, 0},
    {"LongRuns", "tga", TgaLongRuns, false, 64 * MiB},
    {"ColourMapLongerThanTheFile", "tga", TgaColourMapLongerThanTheFile, true, 0},
};

const THostileShape PsdShapes[] = {
    {"StoredCompositeCutShort", "psd", PsdStoredCompositeCutShort, true, 0},
    {"PackedRowsOfNothing", "psd", PsdPackedRowsOfNothing, true, 0},
    {"ManyLayers", "psd", PsdManyLayers, false, 16 * MiB, TPath::PsdLayers},
    // A layer that cannot be read is left out and the merged picture read.
    {"LayerOfManyEmptyChannels", "psd", PsdLayerOfManyEmptyChannels, false, MiB, TPath::PsdLayers},
    {"LayerOfManyStoredChannels", "psd", PsdLayerOfManyStoredChannels, false, MiB,
     TPath::PsdLayers},
};

const THostileShape IcoShapes[] = {
    {"ManyEntries", "ico", IcoManyEntries, false, MiB},
    {"HugeEntryNoData", "ico", IcoHugeEntryNoData, true, 0},
    {"HugePngEntry", "ico", IcoHugePngEntry, true, 0},
    {"TrueColourCursorHuge", "cur", CurTrueColourHuge, true, 0},
};

const THostileShape PcxShapes[] = {
    {"HugeRunsFewBytes", "pcx", PcxHugeRunsFewBytes, true, 0},
    {"LongRuns", "pcx", PcxLongRuns, false, 64 * MiB},
    {"ManyPages", "dcx", DcxManyPages, false, MiB},
};

const THostileShape PnmShapes[] = {
    {"HugeNoData", "ppm", PnmHugeNoData, true, 0},
    {"DeepGreyHugeNoData", "pgm", PnmDeepGreyHugeNoData, true, 0},
    {"PlainCutShort", "pbm", PnmPlainCutShort, true, 0},
    {"DeepPlainHugeNoData", "pgm", PnmDeepPlainHugeNoData, true, 0},
    {"DeepPlainCutShort", "ppm", PnmDeepPlainCutShort, true, 0},
    {"ManyComments", "pgm", PnmManyComments, false, MiB},
    {"WbmpHugeNoData", "wbmp", WbmpHugeNoData, true, 0},
};

const THostileShape TiffShapes[] = {
    {"LargeNoData", "tif", TiffLargeNoData, true, 0},
    {"HugeNoData", "tif", TiffHugeNoData, true, 0},
    {"DirectoryChain", "tif", TiffIfdChain, false, MiB},
    {"DirectoryLoop", "tif", TiffIfdLoop, false, MiB},
    {"ManyStrips", "tif", TiffManyStrips, false, MiB},
    {"ManyStripsWithoutCounts", "tif", TiffManyStripsWithoutCounts, false, MiB},
    {"GreyDeflateWidened", "tif", TiffGreyDeflateWidened, true, 0},
    {"GreyLzwWidened", "tif", TiffGreyLzwWidened, true, 0},
    {"BilevelPaletteRunsWidened", "tif", TiffBilevelPaletteRunsWidened, true, 0},
    {"GreyDeflateWithinFloor", "tif", TiffGreyDeflateWithinFloor, false, 256 * MiB},
    {"GreyLzwWithinFloor", "tif", TiffGreyLzwWithinFloor, false, 256 * MiB},
    {"FaxZeroStrip", "tif", TiffFaxZeroStrip, true, 0},
    {"FaxZeroStripWithinFloor", "tif", TiffFaxZeroStripWithinFloor, true, 256 * MiB},
    {"FaxWideRows", "tif", [] { return TiffFaxWideRows(17); }, true, 0},
    {"FaxWideRowsWithinFloor", "tif", [] { return TiffFaxWideRows(7); }, true, 256 * MiB},
    // Two billion white pixels within the storage floor go past the work allowance.
    {"FaxWhiteGroup4Page", "tif", [] { return TiffFaxWhitePage(45000, 4); }, true, 256 * MiB},
    {"FaxWhiteGroup4PageThumbnail", "tif", [] { return TiffFaxWhitePage(45000, 4); }, true, 0,
     TPath::Thumbnail},
    {"FaxWhiteGroup3Page", "tif", [] { return TiffFaxWhitePage(45000, 3); }, true, 256 * MiB},
    // A billion pixels load, and their thumbnail is made, within the bound.
    {"FaxWhitePageWithinAllowance", "tif", [] { return TiffFaxWhitePage(32000, 4); }, false,
     256 * MiB},
    {"FaxWhitePageWithinAllowanceThumbnail", "tif", [] { return TiffFaxWhitePage(32000, 4); },
     false, 0, TPath::Thumbnail},
    {"RgbFlatDeflate", "tif", TiffRgbFlatDeflate, true, 0},
    {"RgbaFlatDeflate", "tif", TiffRgbaFlatDeflate, true, 0},
    {"RgbFlatDeflateThumbnail", "tif", TiffRgbFlatDeflate, true, 0, TPath::Thumbnail},
    {"FaxTallNarrow", "tif", TiffFaxTallNarrow, true, 256 * MiB},
    // Only the tiles' rows within the picture are decoded: the picture loads.
    {"DeepTiles", "tif", TiffDeepTiles, false, MiB},
    // The working row of a tile is committed before it is allocated, and only the pixels within
    // the picture are converted.
    {"WideGarbageTile", "tif", [] { return TiffWideGarbageTile(1375862864); }, true, MiB},
    {"WideGarbageTileWithinFloor", "tif", [] { return TiffWideGarbageTile(200000000); }, true,
     256 * MiB},
    {"ManyTinyTiles", "tif", TiffManyTinyTiles, false, 64 * MiB},
    {"TallTiles", "tif", TiffTallTiles, false, 128 * MiB},
    {"TileRowsNotNamed", "tif", [] { return TiffTileRowsMissing(32, 32); }, true, 0},
    {"TileRowsPastTheEnd", "tif", [] { return TiffTileRowsMissing(1024, 32); }, true, 0},
    // Rows sized by a declared width: a colour row made for rows no kind converts, a fax tile's
    // working row and the clearing of each of its rows at the tile's width. The pixels within the
    // picture alone are decoded, and the pages load.
    {"OneBitRowsOfNoKnownKind", "tif", TiffOneBitRowsOfNoKnownKind, true, 32 * MiB,
     TPath::Component, 32 * MiB},
    {"FaxTileFarWiderThanThePicture", "tif", TiffFaxTileFarWiderThanThePicture, false, MiB,
     TPath::Component, 32 * MiB},
    {"TallFaxInAWideTile", "tif", TiffTallFaxInAWideTile, false, 16 * MiB, TPath::Component,
     32 * MiB},
};

const THostileShape PngShapes[] = {
    {"LargeNoData", "png", PngLargeNoData, true, 0},
    {"HugeNoData", "png", PngHugeNoData, true, 0},
    {"LongDeflateRun", "png", PngLongDeflateRun, false, 256 * MiB},
    {"ManyChunks", "png", PngManyChunks, false, MiB},
    {"GreyOneColour", "png", PngGreyOneColour, true, 0},
    {"RgbOneColour", "png", PngRgbOneColour, true, 0},
    {"TextsStartingWithZero", "png", PngTextsStartingWithZero, false, MiB},
    {"TransparentWithinFloorThumbnail", "png", PngTransparentWithinFloor, false, 0,
     TPath::Thumbnail},
    // The picture made square is storage of the load: one row cannot pay for 20320.
    {"OneRowMadeSquare", "png", PngOneRowNotSquare, true, MiB, TPath::AdjustDpi},
    {"FaxMadeSquare", "png", PngFaxNotSquare, false, 256 * MiB, TPath::AdjustDpi},
};

// The load of the file as the row asks, into bitmaps that keep their pixels in memory or, with
// InFile, in temporary files, as a picture too large for memory is kept; with what it committed.
// True when it ended as expected.
bool LoadsAsExpected(const THostileShape& Shape, const std::string& File, int64_t Size,
                     bool InFile) {
    bool aborted = false, inPlace = true;
    int64_t committed = 0, touched = 0;
    // A component's bitmap, its rows in a file whatever their size when InFile; a picture it
    // holds afterwards must lie there.
    const auto load = [&](TCountingIO& Io) {
        if (InFile) Io.Bitmap().MinFileSize = 0;
        Io.IO.LoadFromFile(Wide(File));
        inPlace = inPlace && (!InFile || Io.Bitmap().IsEmpty() ||
                              Io.Bitmap().GetLocation() == TVLLocation::vlFile);
        return bool(Io.IO.AbortingFlag);
    };
    if (Shape.Path == TPath::Thumbnail) {
        // The view makes its bitmaps itself (this runs in a child of its own).
        if (InFile) DefaultMinFileSize = 0;
        TVistrelMView view(nullptr);
        view.StoreType = vltThumb;
        view.OnWrongImage = [](TObject*, TVLBitmap*, int32_t, bool& Handled) { Handled = true; };
        view.InsertImage(0);
        view.SetImageFileName(0, Wide(File));
        aborted = !view.LoadImageNow(0);
    } else {
        // The component's own scope shares this one, which has the same input and limits.
        TLoadScope scope(Size);
        if (Shape.Path == TPath::Component) {
            TCountingIO io;
            // A fault is then a small page touched for the first time.
            if (Shape.MostTouched > 0) TurnOffLargePages();
            const int64_t before = ProcessTouchedBytes();
            aborted = load(io);
            touched = ProcessTouchedBytes() - before;
        } else if (Shape.Path == TPath::AdjustDpi) {
            // Both loads share the scope: what they commit together stays within the row's.
            for (const bool filtered : {false, true}) {
                TCountingIO io;
                io.IO.AutoAdjustDPI = true;
                io.IO.FilteredAdjustDPI = filtered;
                aborted = load(io) || aborted;
            }
        } else {
            TFileStream stream(Wide(File), fmOpenRead);
            TVLBitmap bitmap;
            TIOParamsVals params;
            TVLProgressRecord progress;
            progress.AbortFlag = &aborted;
            std::vector<std::unique_ptr<TVLLayer>> layers;
            ReadPSDStream(stream, &bitmap, params, progress, true, &layers);
        }
        committed = scope.Budget().CommittedBytes();
    }
    if (Shape.Path == TPath::Component) {
        TCountingIO io;
        io.IO.ParamsFromFile(Wide(File));
        DetectFileFormat(Wide(File), false);
    }
    // In a file, the rows of a row of tiles are held in memory together while the tiles across
    // write them, a copy committed beside the bitmap: as much again at most (the whole picture
    // for tiles as deep as it).
    const int64_t most = InFile ? 2 * Shape.MostCommitted : Shape.MostCommitted;
    const bool touchedTooMuch = Shape.MostTouched > 0 && touched > Shape.MostTouched;
    if (aborted != Shape.Aborts || committed > most || !inPlace || touchedTooMuch) {
        std::fprintf(stderr, "%s: aborted %d, committed %lld bytes, in place %d, touched %lld\n",
                     Shape.Name, int(aborted), static_cast<long long>(committed), int(inPlace),
                     static_cast<long long>(touched));
        return false;
    }
    return true;
}

class HostileShape : public ::testing::TestWithParam<THostileShape> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    void LoadInChild(bool InFile) {
        const THostileShape& shape = GetParam();
        const TBytes bytes = shape.Make();
        ASSERT_LE(static_cast<int64_t>(bytes.size()), MiB);
        const std::string file = Dir.File(std::string("shape.") + shape.Extension);
        WriteBytes(file, bytes);
        EXPECT_TRUE(WithinLoadBound([&] {
            return LoadsAsExpected(shape, file, static_cast<int64_t>(bytes.size()), InFile);
        }));
    }
    TScratch Dir;
};

TEST_P(HostileShape, EndsWithinTheLoadBound) {
    LoadInChild(false);
}

// The same shapes loaded into bitmaps kept in temporary files, as a picture too large for memory
// is: the same bound.
class HostileShapeInAFile : public HostileShape {};

TEST_P(HostileShapeInAFile, EndsWithinTheLoadBound) {
    LoadInChild(true);
}

std::string ShapeName(const ::testing::TestParamInfo<THostileShape>& Info) {
    return Info.param.Name;
}

// ---- Real fax pages -------------------------------------------------------------------------

// A0 drawing sheets sent as faxes, drawn by make_fax_page.py (text by ImageMagick) and coded by
// libtiff's tiffcp or by ImageMagick (whose default policy stops at 128 megapixels); each must
// load whole, within the same bound, and show the pixels of its uncompressed twin.
struct TRealFaxPage {
    const char* Name;
    int32_t Dpi;
    // tiffcp's -c argument, or ImageMagick's -compress argument after "magick:".
    std::string Coding;
    TPath Path = TPath::Component;
};

std::ostream& operator<<(std::ostream& Out, const TRealFaxPage& Page) {
    return Out << Page.Name;
}

const TRealFaxPage RealFaxPages[] = {
    {"A0At400DpiGroup4", 400, "g4"},
    {"A0At400DpiGroup3", 400, "g3:1d"},
    {"A0At400DpiGroup3TwoDimensional", 400, "g3:2d"},
    {"A0At400DpiGroup4Thumbnail", 400, "g4", TPath::Thumbnail},
    {"A0At200DpiImageMagickGroup4", 200, "magick:Group4"},
    {"A0At200DpiImageMagickFax", 200, "magick:Fax"},
};

// The uncompressed A0 sheet at Dpi, made once per program; empty when a tool failed.
std::string UncompressedSheet(int32_t Dpi) {
    static TScratch folder;
    static std::map<int32_t, std::string> sheets;
    if (auto at = sheets.find(Dpi); at != sheets.end()) return at->second;
    // A0 is 841 x 1189 mm.
    const int32_t width = int32_t(841 / 25.4 * Dpi), height = int32_t(1189 / 25.4 * Dpi);
    const std::string text = folder.File("text.pbm");
    const std::string sheet = folder.File("sheet" + std::to_string(Dpi) + ".tif");
    std::string notes;
    for (int32_t i = 1; i <= 16; ++i)
        notes += "Section " + std::to_string(i) + ": wall 240 mm, beam HE 300 B, slab C30/37, " +
                 "rebar 12 mm at 150, see note " + std::to_string(7 * i) + "\n";
    std::string log;
    const bool made =
        RunTool("convert -size 2000x700 xc:white -font DejaVu-Sans -pointsize 34 -fill black "
                "-annotate +10+40 '" +
                    notes + "' -monochrome '" + text + "'",
                log) &&
        RunTool(std::string("python3 '") + TestsDir + "/imaging/io/make_fax_page.py' '" +
                    sheet + "' " + std::to_string(width) + " " + std::to_string(height) + " '" +
                    text + "'",
                log);
    return sheets[Dpi] = made ? sheet : std::string();
}

// Page coded as the row says into File.
bool CodeSheet(const TRealFaxPage& Page, const std::string& Sheet, const std::string& File) {
    std::string log;
    const std::string magick = "magick:";
    if (Page.Coding.starts_with(magick))
        return RunTool("convert '" + Sheet + "' -compress " + Page.Coding.substr(magick.size()) +
                           " '" + File + "'",
                       log);
    return RunTool("tiffcp -c " + Page.Coding + " -r 256 '" + Sheet + "' '" + File + "'", log);
}

// The bits of a bilevel picture's rows, the padding after the last pixel left out.
std::vector<uint8_t> PageBits(TVLBitmap& Bitmap) {
    std::vector<uint8_t> bits;
    if (Bitmap.GetPixelFormat() != TVLPixelFormat::vl1g) return bits;
    const int32_t bytes = (Bitmap.GetWidth() + 7) / 8;
    const auto last = uint8_t(0xFF << ((8 - Bitmap.GetWidth() % 8) % 8));
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        bits.insert(bits.end(), row, row + bytes);
        bits.back() &= last;
    }
    return bits;
}

class RealFaxPage : public ::testing::TestWithParam<TRealFaxPage> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

TEST_P(RealFaxPage, LoadsWholeWithinTheLoadBound) {
    if (!ToolExists("convert") || !ToolExists("tiffcp") || !ToolExists("python3"))
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert, libtiff's tiffcp and python3");
    const TRealFaxPage& page = GetParam();
    const std::string sheet = UncompressedSheet(page.Dpi);
    ASSERT_FALSE(sheet.empty()) << "the sheet could not be drawn";
    const std::string file = Dir.File("page.tif");
    ASSERT_TRUE(CodeSheet(page, sheet, file));
    EXPECT_TRUE(WithinLoadBound([&] {
        if (page.Path == TPath::Thumbnail) {
            TVistrelMView view(nullptr);
            view.StoreType = vltThumb;
            view.InsertImage(0);
            view.SetImageFileName(0, Wide(file));
            return view.LoadImageNow(0);
        }
        TCountingIO coded, plain;
        coded.IO.LoadFromFile(Wide(file));
        plain.IO.LoadFromFile(Wide(sheet));
        const std::vector<uint8_t> bits = PageBits(coded.Bitmap());
        if (coded.IO.AbortingFlag || plain.IO.AbortingFlag || bits.empty() ||
            bits != PageBits(plain.Bitmap())) {
            std::fprintf(stderr, "%s: aborted %d, %d x %d\n", page.Name, int(coded.IO.AbortingFlag),
                         coded.Bitmap().GetWidth(), coded.Bitmap().GetHeight());
            return false;
        }
        return true;
    }));
}

std::string PageName(const ::testing::TestParamInfo<TRealFaxPage>& Info) {
    return Info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Tiff, RealFaxPage, ::testing::ValuesIn(RealFaxPages), PageName);

INSTANTIATE_TEST_SUITE_P(Bmp, HostileShape, ::testing::ValuesIn(BmpShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(Tga, HostileShape, ::testing::ValuesIn(TgaShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(Psd, HostileShape, ::testing::ValuesIn(PsdShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(IcoCur, HostileShape, ::testing::ValuesIn(IcoShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(PcxDcx, HostileShape, ::testing::ValuesIn(PcxShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(PnmWbmp, HostileShape, ::testing::ValuesIn(PnmShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(Tiff, HostileShape, ::testing::ValuesIn(TiffShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(Tiff, HostileShapeInAFile, ::testing::ValuesIn(TiffShapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(Png, HostileShape, ::testing::ValuesIn(PngShapes), ShapeName);

} // namespace
