// The PSD codec: hand-built documents for the layout's corners, ImageMagick's files read as
// ImageMagick, Pillow and psd-tools read them, exiftool's resources, our files read back by all
// of them, and damaged files that never crash.
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLICC.h"
#include "imaging/formats/VLPsdReader.h"
#include "imaging/formats/VLPsdWriter.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/view/VLLayer.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/imaging/io/IOTestSupport.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <sstream>

#include <zlib.h>

namespace {

using enum TVLPixelFormat;
using TLayers = std::vector<std::unique_ptr<TVLLayer>>;

// ---- Building documents ---------------------------------------------------------------------

struct TOut {
    // Bytes collected so far; every writer below appends in big-endian order and returns the
    // builder so calls chain.
    TBytes B;
    // The cast keeps only the low 8 bits of V, which is what lets U16 and U32 pass in shifted
    // values without masking them first.
    TOut& U8(uint32_t V) {
        B.push_back(static_cast<uint8_t>(V));
        return *this;
    }
    // High byte first: U16(0x0102) appends 1 then 2, and U8(V >> 8) drops everything above bit 15.
    TOut& U16(uint32_t V) { return U8(V >> 8).U8(V); }
    // Two halves, high first. A negative int32 passed in arrives as its two's complement, so -1
    // becomes FF FF FF FF; the negative layer rectangles in the huge-layer test rely on this.
    TOut& U32(uint32_t V) { return U16(V >> 16).U16(V); }
    // The characters go in as they are, with no length prefix and no terminator, so signatures
    // such as "8BPS" take exactly four bytes.
    TOut& Text(const std::string& T) {
        B.insert(B.end(), T.begin(), T.end());
        return *this;
    }
    TOut& Raw(const TBytes& Bytes) {
        B.insert(B.end(), Bytes.begin(), Bytes.end());
        return *this;
    }
    // A 32-bit length and the bytes it covers.
    TOut& Block(const TBytes& Bytes) { return U32(static_cast<uint32_t>(Bytes.size())).Raw(Bytes); }
};

// A is taken by value, so the caller's vector is left untouched and the joined copy is returned.
TBytes Join(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Builds the 26-byte file header: signature, version 1, six reserved zero bytes, channel count,
// height, width, depth and colour mode. Height comes before width, and the colour-mode data length
// that follows sits at offset 26, which LayoutCorners reads directly.
TBytes Header(int Channels, int H, int W, int Depth, int Mode) {
    TOut o;
    o.Text("8BPS").U16(1).Raw(TBytes(6, 0)).U16(Channels).U32(H).U32(W).U16(Depth).U16(Mode);
    return o.B;
}

// Builds an image resource: signature, 16-bit id, Pascal name, then the data as a length-prefixed
// block. The length byte plus name is padded to an even size ("abc" gives 4 bytes with no pad, an
// empty name gives 1 plus 1 pad). The data is also padded to even, while its length field keeps
// the unpadded size.
TBytes Resource(int Id, const TBytes& Data, const std::string& Name = "") {
    TOut o;
    o.Text("8BIM").U16(Id).U8(static_cast<uint32_t>(Name.size())).Text(Name);
    if ((Name.size() + 1) % 2 != 0) o.U8(0);
    o.Block(Data);
    if (Data.size() % 2 != 0) o.U8(0);
    return o.B;
}

// A stored (compression 0) composite of the given channel planes.
TBytes StoredComposite(const std::vector<TBytes>& Planes) {
    TOut o;
    o.U16(0);
    for (const TBytes& p : Planes)
        o.Raw(p);
    return o.B;
}

// One hand-built layer record. The rectangle is top, left, bottom, right as stored in the file.
// Flags go out unchanged: the tests use 2 and expect the reader to report the layer hidden. The
// mask rectangle is written only when Mask is set.
struct TLayerSpec {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    // Channel id and its stored data (compression word included).
    std::vector<std::pair<int, TBytes>> Channels;
    uint8_t Opacity = 255;
    uint8_t Flags = 0;
    std::string Name;
    bool Mask = false;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
};

// One layer channel as stored: compression word 0 followed by the samples. The length recorded for
// the channel counts these two bytes too.
TBytes Stored(const TBytes& Samples) {
    TOut o;
    o.U16(0).Raw(Samples);
    return o.B;
}

// Builds the layer and mask section. A records block comes first with the layer count, then each
// record, then the channel data of all records in record and channel order. After that comes a
// zero global-mask length, and the whole section is wrapped in one more length.
TBytes LayerSection(const std::vector<TLayerSpec>& Layers) {
    TOut info;
    // The count is written as a positive 16-bit value; nothing here writes the negative-count
    // form.
    info.U16(static_cast<uint32_t>(Layers.size()));
    for (const TLayerSpec& l : Layers) {
        // Per record: rectangle, channel count, then a 6-byte entry (id, data length) for each
        // channel. The reader uses these lengths to find each channel's data further on.
        info.U32(l.Top).U32(l.Left).U32(l.Bottom).U32(l.Right).U16(l.Channels.size());
        for (const auto& [id, data] : l.Channels)
            info.U16(static_cast<uint16_t>(id)).U32(static_cast<uint32_t>(data.size()));
        // Blend signature and "norm" key (8 bytes), then opacity, a zero clipping byte, flags and
        // a filler byte, which makes 12 bytes. LayoutCorners skips the same 12 in writer output.
        info.Text("8BIMnorm").U8(l.Opacity).U8(0).U8(l.Flags).U8(0);
        TOut extra;
        if (l.Mask) {
            TOut mask;
            // Mask data of 20 bytes: the rectangle (16), default colour 0, flags 0 and two padding
            // bytes. With no mask, only a zero length is written.
            mask.U32(l.MaskTop)
                .U32(l.MaskLeft)
                .U32(l.MaskBottom)
                .U32(l.MaskRight)
                .U8(0)
                .U8(0)
                .U16(0);
            extra.Block(mask.B);
        } else {
            extra.U32(0);
        }
        // A zero length for the blending ranges, then the Pascal name. The padding loop rounds the
        // whole extra block up to a multiple of 4: "first" gives 4 + 4 + 1 + 5 = 14, padded to 16.
        extra.U32(0).U8(static_cast<uint32_t>(l.Name.size())).Text(l.Name);
        while (extra.B.size() % 4 != 0)
            extra.U8(0);
        info.Block(extra.B);
    }
    for (const TLayerSpec& l : Layers)
        for (const auto& channel : l.Channels)
            info.Raw(channel.second);
    TOut section;
    // The records block with its own length, then a zero global-mask length; the outer Block adds
    // the section length.
    section.Block(info.B).U32(0);
    TOut out;
    out.Block(section.B);
    return out.B;
}

// Assembles a file: header, colour-mode data and resources as length-prefixed blocks, the layer
// section or a zero length, then the composite with no length of its own. An empty Composite gives
// a file that stops after the layers, which the params-only and layers-only reads use.
TBytes Document(const TBytes& Head, const TBytes& ColourData, const TBytes& Resources,
                const TBytes& Layers, const TBytes& Composite) {
    TOut o;
    o.Raw(Head).Block(ColourData).Block(Resources);
    if (Layers.empty())
        o.U32(0);
    else
        o.Raw(Layers);
    return o.Raw(Composite).B;
}

// ---- Reading --------------------------------------------------------------------------------

struct TRead {
    // Filled only when ReadBytes passes it; the same TRead can be reused across reads, as the
    // indexed test does.
    TVLBitmap Bitmap;
    TIOParamsVals Params;
    // Layers handed back by the reader, also reached only when WithBitmap is set.
    TLayers Layers;
    // Points to what the progress record's AbortFlag targets. Nothing here resets it, so it
    // reports whether any read into this TRead aborted.
    bool Aborted = false;
};

// WithBitmap false passes null for both the bitmap and the layer list, so the reader fills only
// Params; the header and resource tests use this road. LoadLayers chooses between returning the
// layers and returning the merged picture.
void ReadBytes(const TBytes& File, TRead& Out, bool LoadLayers = false, bool WithBitmap = true) {
    TMemoryStream stream;
    LoadStream(stream, File);
    TVLProgressRecord progress;
    progress.AbortFlag = &Out.Aborted;
    ReadPSDStream(stream, WithBitmap ? &Out.Bitmap : nullptr, Out.Params, progress, LoadLayers,
                  WithBitmap ? &Out.Layers : nullptr);
}

// Red, green, blue, alpha of every pixel, rows from the top.
TBytes RGBA(TVLBitmap& Bitmap) {
    TBytes out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
            const uint8_t a = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaPixel(x, y) : 255;
            out.insert(out.end(), {c.r, c.g, c.b, a});
        }
    return out;
}

// A size mismatch returns 1000, which is above every tolerance used (at most 96), so a picture of
// the wrong size fails any EXPECT_LE. Two empty vectors give 0.
int32_t MaxDiff(const TBytes& A, const TBytes& B) {
    if (A.size() != B.size()) return 1000;
    int32_t worst = 0;
    for (size_t i = 0; i < A.size(); ++i)
        worst = std::max(worst, std::abs(int32_t(A[i]) - int32_t(B[i])));
    return worst;
}

// Reads two hex digits per byte; an odd last digit is ignored, and an empty string gives no bytes.
// std::stoi throws on a non-hex pair.
TBytes FromHex(const std::string& Hex) {
    TBytes out;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return out;
}

// ---- Hand-built corners -----------------------------------------------------------------------

TEST(PsdReader, ResolutionDefaultsTo96AndFollowsResource1005) {
    // 1 channel, 2 rows by 3 columns, 8-bit, mode 1; the composite then needs 6 samples.
    const TBytes head = Header(1, 2, 3, 8, 1);
    const TBytes composite = StoredComposite({TBytes(6, 9)});
    TRead plain;
    ReadBytes(Document(head, {}, {}, {}, composite), plain);
    EXPECT_FALSE(plain.Aborted);
    EXPECT_EQ(plain.Params.DpiX, 96);
    EXPECT_EQ(plain.Params.DpiY, 96);
    TOut res;
    // Resolution resource: horizontal 72.0 as 16.16 fixed point (72 << 16), two 16-bit unit words,
    // then vertical 150.0. The reader reports only the integer parts, as DpiX and DpiY.
    res.U32(72 << 16).U16(1).U16(1).U32(150 << 16).U16(1).U16(1);
    TRead dpi;
    ReadBytes(Document(head, {}, Resource(1005, res.B), {}, composite), dpi);
    EXPECT_EQ(dpi.Params.DpiX, 72);
    EXPECT_EQ(dpi.Params.DpiY, 150);
    // A named resource ("abc") before it does not move it.
    TRead named;
    // The resource with an odd-sized data block (3 bytes, padded to 4) and a 4-byte name part
    // comes first, so the 1005 entry is found only if both paddings are skipped right.
    ReadBytes(Document(head, {}, Join(Resource(1000, {1, 2, 3}, "abc"), Resource(1005, res.B)), {},
                       composite),
              named);
    EXPECT_EQ(named.Params.DpiX, 72);
    // The header fields still come through when resources are present.
    EXPECT_EQ(named.Params.Width, 3);
    EXPECT_EQ(named.Params.BitsPerSample, 8);
    EXPECT_EQ(named.Params.SamplesPerPixel, 1);
}

TEST(PsdReader, IndexedTransparentIndexBecomesAlpha) {
    // Three planes of 256: entry i has first value i, second 255 - i and third 7.
    TBytes palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[i] = static_cast<uint8_t>(i);
        palette[256 + i] = static_cast<uint8_t>(255 - i);
        palette[512 + i] = 7;
    }
    // Six indexes fill the 2 by 3 picture; index 5 is at pixels 1 and 3.
    const TBytes indexes = {1, 5, 9, 5, 0, 255};
    // Resource 1047 holds the 16-bit index 5, which the loop below expects to read back with alpha
    // 0.
    const TBytes file = Document(Header(1, 2, 3, 8, 2), palette, Resource(1047, {0, 5}), {},
                                 StoredComposite({indexes}));
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native);
        TRead read;
        read.Params.NativePixelFormat = native;
        ReadBytes(file, read);
        ASSERT_FALSE(read.Aborted);
        // Native keeps the indexes (vl8p); otherwise the picture is expanded to vl24RGB. Either
        // way index 5 must end up transparent.
        EXPECT_EQ(read.Bitmap.GetPixelFormat(), native ? vl8p : vl24RGB);
        const TBytes px = RGBA(read.Bitmap);
        for (size_t i = 0; i < indexes.size(); ++i) {
            EXPECT_EQ(px[i * 4], indexes[i]);
            EXPECT_EQ(px[i * 4 + 1], 255 - indexes[i]);
            // Pixels 1 and 3 (index 5) get alpha 0, all others 255.
            EXPECT_EQ(px[i * 4 + 3], indexes[i] == 5 ? 0 : 255);
        }
    }
    // Without a palette in the file the indexes show as grey levels.
    const TBytes greyFile = Document(Header(1, 2, 3, 8, 2), {}, {}, {}, StoredComposite({indexes}));
    TRead grey;
    ReadBytes(greyFile, grey);
    EXPECT_FALSE(grey.Aborted);
    // Byte 4 is the first value of pixel 1 (index 5) and byte 6 its third; both are 5.
    EXPECT_EQ(RGBA(grey.Bitmap)[4], 5);
    EXPECT_EQ(RGBA(grey.Bitmap)[6], 5);

    // Files read one after another into one bitmap, which stays indexed and of their size:
    // index 5 takes each file's colour and alpha, never the file's before.
    TBytes otherPalette(768);
    // Only the first and third planes are filled, so entry 5 reads as 250, 0, 99. With no 1047
    // resource it stays opaque.
    for (int i = 0; i < 256; ++i) {
        otherPalette[i] = static_cast<uint8_t>(255 - i);
        otherPalette[512 + i] = 99;
    }
    const TBytes other =
        Document(Header(1, 2, 3, 8, 2), otherPalette, {}, {}, StoredComposite({indexes}));
    // File refers to the local vectors above, which live for the whole test.
    const struct {
        const char* Name;
        const TBytes& File;
        TBytes Index5;
    } sequence[] = {{"transparent 5", file, {5, 250, 7, 0}},
                    {"other palette", other, {250, 0, 99, 255}},
                    {"grey levels", greyFile, {5, 5, 5, 255}},
                    {"transparent 5 again", file, {5, 250, 7, 0}}};
    // One TRead for all four reads, so the bitmap and palette left by a read are what the next
    // read starts from; this is what the sequence checks.
    TRead reused;
    reused.Params.NativePixelFormat = true;
    for (const auto& step : sequence) {
        SCOPED_TRACE(step.Name);
        ReadBytes(step.File, reused);
        EXPECT_FALSE(reused.Aborted);
        EXPECT_EQ(reused.Bitmap.GetPixelFormat(), vl8p);
        const TBytes px = RGBA(reused.Bitmap);
        // Bytes 4 to 7 are pixel 1, which holds index 5 in every file.
        EXPECT_EQ(TBytes(px.begin() + 4, px.begin() + 8), step.Index5);
    }
}

// Composite channels, modes and depths: the pixels read in RGBA.
struct TCompositeCase {
    const char* Name;
    TBytes File;
    bool Native;
    TVLPixelFormat Format;
    TBytes Expected; // RGBA of the first pixels (as many as given)
};

TEST(PsdReader, CompositeModesAndDepths) {
    // One row of two pixels; the alpha plane makes the first pixel fully transparent.
    const TBytes r = {10, 20}, g = {30, 40}, b = {50, 60}, a = {0, 128};
    // Two big-endian 16-bit samples, 0x1234 and 0xABCD; RGBA shows only the high bytes, 0x12 and
    // 0xAB.
    TBytes grey16 = {0x12, 0x34, 0xAB, 0xCD};
    // PackBits: 0x80 is skipped, then a literal of two and a run of three.
    TOut packedRows;
    // Compression 1, one 16-bit byte count per row (6), then the packed row. 0x80 is a no-op, 0x01
    // copies the next two bytes (7, 8), and 0xFE (-2) repeats 200 three times, giving five samples
    // for width 5.
    packedRows.U16(1).U16(6).Raw({0x80, 0x01, 7, 8, 0xFE, 200});
    const TCompositeCase cases[] = {
        {"RGB with alpha",
         Document(Header(4, 1, 2, 8, 3), {}, {}, {}, StoredComposite({r, g, b, a})),
         true,
         vl24RGB,
         {10, 30, 50, 0, 20, 40, 60, 128}},
        {"grey 16",
         Document(Header(1, 1, 2, 16, 1), {}, {}, {}, StoredComposite({grey16})),
         true,
         vl16g,
         {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
        // Bitmap mode: a set bit is black in the file; width 10 takes two bytes a row.
        {"bits width 10",
         Document(Header(1, 1, 10, 1, 0), {}, {}, {}, StoredComposite({{0x80, 0x40}})),
         false,
         vl1g,
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"packbits 0x80",
         Document(Header(1, 1, 5, 8, 1), {}, {}, {}, packedRows.B),
         true,
         vl8g,
         {7, 7, 7, 255, 8, 8, 8, 255, 200, 200, 200, 255, 200, 200, 200, 255}},
    };
    // Each case is read with its own NativePixelFormat, and only the first pixels listed in
    // Expected are compared.
    for (const TCompositeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead read;
        read.Params.NativePixelFormat = c.Native;
        ReadBytes(c.File, read);
        EXPECT_FALSE(read.Aborted);
        EXPECT_EQ(read.Bitmap.GetPixelFormat(), c.Format);
        const TBytes px = RGBA(read.Bitmap);
        // Guards the slice below from running past a picture that came out smaller.
        ASSERT_GE(px.size(), c.Expected.size());
        EXPECT_EQ(TBytes(px.begin(), px.begin() + static_cast<ptrdiff_t>(c.Expected.size())),
                  c.Expected);
    }
    // The last pixel of the bitmap-mode row (bit 9 set in the second byte's 0x40).
    TRead bits;
    // cases[2] is the width-10 bitmap-mode file: 0x40 in the second byte is bit 9 of the row, so
    // pixel 9 is black and pixel 8 white.
    ReadBytes(cases[2].File, bits);
    EXPECT_EQ(RGBA(bits.Bitmap)[9 * 4], 0);
    EXPECT_EQ(RGBA(bits.Bitmap)[8 * 4], 255);
}

TEST(PsdReader, ModesItCannotPlaceAbortWithoutAPicture) {
    // Depth and mode pairs the reader rejects: a full read aborts and leaves the bitmap empty.
    for (const auto& [depth, mode] : {std::pair{4, 1}, {8, 7}, {16, 2}, {8, 0}}) {
        SCOPED_TRACE(std::to_string(depth) + "/" + std::to_string(mode));
        TRead read;
        ReadBytes(
            Document(Header(1, 2, 2, depth, mode), {}, {}, {}, StoredComposite({TBytes(8, 1)})),
            read);
        EXPECT_TRUE(read.Aborted);
        EXPECT_TRUE(read.Bitmap.IsEmpty());
        // The header still tells the size.
        TRead params;
        // With no composite and WithBitmap false the header alone is parsed, and the width still
        // comes through without an abort.
        ReadBytes(Document(Header(1, 2, 2, depth, mode), {}, {}, {}, {}), params, false, false);
        EXPECT_FALSE(params.Aborted);
        EXPECT_EQ(params.Params.Width, 2);
    }
    // Headers with 0 or 25 channels, depth 17 or mode 10 abort even a params-only read of the
    // 26-byte header alone.
    for (const TBytes& head : {Header(0, 2, 2, 8, 1), Header(25, 2, 2, 8, 1),
                               Header(1, 2, 2, 17, 1), Header(1, 2, 2, 8, 10)}) {
        TRead read;
        ReadBytes(head, read, false, false);
        EXPECT_TRUE(read.Aborted);
    }
}

// Three RGB layers, the second with a user mask, the third an empty group marker.
std::vector<TLayerSpec> ThreeLayers(int MaskDepth = 8) {
    const TBytes two(2, 0);
    std::vector<TLayerSpec> layers(3);
    layers[0] = {
        0,
        0,
        1,
        2,
        {{-1, Stored({255, 100})}, {0, Stored({1, 2})}, {1, Stored({3, 4})}, {2, Stored({5, 6})}},
        255,
        0,
        "first"};
    // Aggregate order: Top 1, Left 2, Bottom 2, Right 3, channels, Opacity 128, Flags 2, Name.
    layers[1] = {1,   2, 2,       3, {{0, Stored({9})}, {1, Stored({8})}, {2, Stored({7})}},
                 128, 2, "second"};
    layers[1].Mask = true;
    layers[1].MaskTop = 0;
    layers[1].MaskLeft = 1;
    layers[1].MaskBottom = 1;
    layers[1].MaskRight = 3;
    layers[1].Channels.push_back(
        {-2, Stored(MaskDepth == 16 ? TBytes{0xAA, 0x01, 0x55, 0x02} : TBytes{0xAA, 0x55})});
    layers[2] = {0, 0, 0, 0, {{0, Stored({})}, {-1, Stored({})}}, 255, 0, "</Layer group>"};
    return layers;
}

TEST(PsdReader, LayersWithAUserMaskAndAGroupMarker) {
    // 3-channel 8-bit RGB document of 2 by 3 with a flat composite of 1, 2 and 3 per plane.
    const TBytes file = Document(Header(3, 2, 3, 8, 3), {}, {}, LayerSection(ThreeLayers()),
                                 StoredComposite({TBytes(6, 1), TBytes(6, 2), TBytes(6, 3)}));
    TRead read;
    read.Params.NativePixelFormat = true;
    // The third returned layer is the user mask of the second, placed at the mask rectangle, and
    // the group-end record does not appear: three records still give three layers.
    ReadBytes(file, read, true);
    EXPECT_FALSE(read.Aborted);
    ASSERT_EQ(read.Layers.size(), 3u);
    // The merged picture is not read when the layers are.
    EXPECT_TRUE(read.Bitmap.IsEmpty());
    TVLLayer& first = *read.Layers[0];
    EXPECT_EQ(first.Name, "first");
    // Pixel 0 is red 1, green 3, blue 5 with alpha 255; pixel 1 is 2, 4, 6 with the stored alpha
    // 100.
    EXPECT_EQ(RGBA(*first.Bitmap()), (TBytes{1, 3, 5, 255, 2, 4, 6, 100}));
    TVLLayer& second = *read.Layers[1];
    EXPECT_EQ(second.PosX, 2);
    EXPECT_EQ(second.PosY, 1);
    EXPECT_EQ(second.Transparency, 128);
    // Flags 2 in the record reads back as hidden.
    EXPECT_FALSE(second.Visible);
    EXPECT_EQ(RGBA(*second.Bitmap()), (TBytes{9, 8, 7, 255}));
    TVLLayer& mask = *read.Layers[2];
    EXPECT_TRUE(mask.IsMask);
    EXPECT_FALSE(mask.Visible);
    EXPECT_EQ(mask.PosX, 1);
    EXPECT_EQ(mask.Bitmap()->GetPixelFormat(), vl8g);
    // The mask becomes a vl8g layer at the mask's left edge (1), hidden, with the two mask samples
    // as grey.
    EXPECT_EQ(RGBA(*mask.Bitmap()), (TBytes{0xAA, 0xAA, 0xAA, 255, 0x55, 0x55, 0x55, 255}));

    // A 16-bit document's mask keeps the high byte of each sample.
    std::vector<TLayerSpec> wide = ThreeLayers(16);
    // Turns each 8-bit stored channel into 16-bit: the compression word becomes {0, 0} (the loop
    // starts at 2 to skip it) and each sample s becomes big-endian {s, 0}. The mask channel is
    // already 16-bit from ThreeLayers(16) and is left alone.
    for (TLayerSpec& l : wide)
        for (auto& [id, data] : l.Channels)
            if (id != -2) {
                TBytes words = {0, 0};
                for (size_t i = 2; i < data.size(); ++i)
                    words.insert(words.end(), {data[i], 0});
                data = words;
            }
    TRead deep;
    deep.Params.NativePixelFormat = true;
    // No composite is given: with LoadLayers the merged picture is not needed.
    ReadBytes(Document(Header(3, 2, 3, 16, 3), {}, {}, LayerSection(wide), {}), deep, true);
    ASSERT_EQ(deep.Layers.size(), 3u);
    EXPECT_EQ(RGBA(*deep.Layers[2]->Bitmap())[0], 0xAA);
    // The first layer reads as in the 8-bit file, since only the high bytes, which equal the 8-bit
    // samples, are kept.
    EXPECT_EQ(RGBA(*deep.Layers[0]->Bitmap()), (TBytes{1, 3, 5, 255, 2, 4, 6, 100}));

    // Without LoadLayers, several layers are skipped and the merged picture read.
    TRead merged;
    // Without LoadLayers a file of three layers gives the merged picture (first red sample 1) and
    // an empty layer list.
    ReadBytes(file, merged, false);
    EXPECT_TRUE(merged.Layers.empty());
    EXPECT_EQ(RGBA(merged.Bitmap)[0], 1);
}

TEST(PsdReader, ASingleLayerIsReadBesideTheMergedPicture) {
    std::vector<TLayerSpec> one = ThreeLayers();
    // Keeps only the first layer of ThreeLayers.
    one.resize(1);
    // A channel the reader does not place (compressed with ZIP) comes first: it is skipped by
    // its length, and the channels after it still land where they belong.
    one[0].Channels.insert(one[0].Channels.begin(), {0, TBytes{0, 2, 0xDE, 0xAD, 0xBE}});
    // Channel id 7 is not one the reader places; together with the ZIP channel it sits before the
    // four real channels, and the expectation shows the later id 0 channel supplies red.
    one[0].Channels.insert(one[0].Channels.begin() + 1, {7, Stored({42, 43})});
    const TBytes file = Document(Header(3, 1, 2, 8, 3), {}, {}, LayerSection(one),
                                 StoredComposite({{11, 12}, {13, 14}, {15, 16}}));
    TRead read;
    // Even with LoadLayers false, a file of a single layer returns that layer together with the
    // merged picture.
    ReadBytes(file, read, false);
    EXPECT_FALSE(read.Aborted);
    ASSERT_EQ(read.Layers.size(), 1u);
    EXPECT_EQ(RGBA(*read.Layers[0]->Bitmap()), (TBytes{1, 3, 5, 255, 2, 4, 6, 100}));
    EXPECT_EQ(RGBA(read.Bitmap), (TBytes{11, 13, 15, 255, 12, 14, 16, 255}));
}

// ---- Damaged files ------------------------------------------------------------------------------

TEST(PsdReader, DamagedFilesNeverCrash) {
    // Seed with a 1047 resource, three layers and a composite, so damage can land in every
    // section.
    const TBytes layered =
        Document(Header(3, 2, 3, 8, 3), {}, Resource(1047, {0, 1}), LayerSection(ThreeLayers()),
                 StoredComposite({TBytes(6, 1), TBytes(6, 2), TBytes(6, 3)}));
    // RLE composite for 2 channels of 2 rows: four row counts of 2, then four rows of 0xFE 9, each
    // three nines for width 3.
    TOut packed;
    packed.U16(1);
    for (int i = 0; i < 4; ++i)
        packed.U16(2);
    for (int i = 0; i < 4; ++i)
        packed.Raw({0xFE, 9});
    const TBytes rle = Document(Header(2, 2, 3, 8, 1), {}, {}, {}, packed.B);
    // The callback reads each buffer with and without layers, with NativePixelFormat set by the
    // length's parity. IsPSDStream must then leave the stream at position 0 whatever it saw.
    for (const TBytes& sample : {layered, rle})
        FuzzParser(
            sample,
            [](const uint8_t* Data, int32_t Length) {
                for (const bool layers : {false, true}) {
                    TRead read;
                    read.Params.NativePixelFormat = Length % 2 == 0;
                    ReadBytes(TBytes(Data, Data + Length), read, layers);
                }
                TMemoryStream stream;
                LoadStream(stream, TBytes(Data, Data + Length));
                IsPSDStream(stream);
                EXPECT_EQ(stream.GetPosition(), 0);
            },
            1500);
}

TEST(PsdReader, HugeDeclaredLayersAbortBeforeAllocating) {
    std::vector<TLayerSpec> huge(1);
    // The record declares a 60000 by 60000 rectangle but stores only three samples.
    huge[0] = {-30000, -30000, 30000, 30000, {{0, Stored({1, 2, 3})}}, 255, 0, "huge"};
    TRead read;
    ReadBytes(Document(Header(1, 30000, 30000, 8, 1), {}, {}, LayerSection(huge),
                       StoredComposite({{1, 2, 3}})),
              read, true);
    // The read aborts, and any layer that does come back holds an empty bitmap.
    EXPECT_TRUE(read.Aborted);
    for (auto& layer : read.Layers)
        EXPECT_TRUE(layer->Bitmap()->IsEmpty());
    TRead composite;
    // A 30000 by 30000 RGB header with a 3-byte composite must also abort and leave the bitmap
    // empty.
    ReadBytes(Document(Header(3, 30000, 30000, 8, 3), {}, {}, {}, StoredComposite({{1, 2, 3}})),
              composite);
    EXPECT_TRUE(composite.Aborted);
    EXPECT_TRUE(composite.Bitmap.IsEmpty());
}

// ---- Reference readers
// ---------------------------------------------------------------------------

struct TRefLayer {
    // Name is decoded from the hex the script prints; Pixels is RGBA.
    std::string Name;
    int32_t X = 0, Y = 0, W = 0, H = 0, Opacity = 0, Visible = 0;
    TBytes Pixels;
};

struct TReference {
    // Empty when the script prints "-" for ImageMagick.
    TBytes Magick;
    // Set only when the pillow line parsed all of width, height and hex.
    bool HasPillow = false;
    TBytes Pillow;
    std::vector<TRefLayer> Layers;
};

class PsdReferences : public ::testing::Test {
protected:
    // Every reference tool must exist: Pillow's Python, convert, exiftool and an importable
    // psd_tools.
    static bool Tools() {
        return !PillowPython().empty() && ToolExists("convert") && ToolExists("exiftool") &&
               std::system("/usr/bin/python3 -c 'import psd_tools' >/dev/null 2>&1") == 0;
    }
    // Args go first, then the quoted output path in the scratch directory; returns whether RunTool
    // succeeded.
    bool Convert(const std::string& Args, const std::string& Name) {
        std::string log;
        return RunTool("convert " + Args + " '" + Dir.File(Name) + "'", log);
    }
    // The pictures the fixtures are made of: a plasma picture and one with an alpha ramp.
    bool Pictures() {
        // picture.ppm is a 37 by 23 seeded plasma; alpha.png is the same picture with a gradient
        // copied in as opacity.
        return Convert("-size 37x23 -seed 7 plasma:fractal -depth 8", "picture.ppm") &&
               Convert("'" + Dir.File("picture.ppm") +
                           "' \\( -size 37x23 gradient: \\) -alpha off -compose CopyOpacity "
                           "-composite -depth 8",
                       "alpha.png");
    }
    // Runs psd_reference.py on the file and parses its lines: "magick hex", "pillow w h hex" and
    // "layer name x y w h opacity visible hex". The width and height on the pillow line are read
    // but not kept, and lines of any other kind are ignored.
    bool References(const std::string& Name, TReference& Out) {
        std::string text;
        if (!RunTool(std::string("/usr/bin/python3 '") + TestsDir +
                         "/imaging/formats/psd_reference.py' '" + Dir.File(Name) + "'",
                     text))
            return false;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream in(line);
            std::string kind, hex;
            in >> kind;
            if (kind == "magick") {
                in >> hex;
                Out.Magick = hex == "-" ? TBytes{} : FromHex(hex);
            } else if (kind == "pillow") {
                int32_t w = 0, h = 0;
                Out.HasPillow = static_cast<bool>(in >> w >> h >> hex);
                Out.Pillow = FromHex(hex);
            } else if (kind == "layer") {
                TRefLayer l;
                std::string name;
                in >> name >> l.X >> l.Y >> l.W >> l.H >> l.Opacity >> l.Visible >> hex;
                // The name is hex-encoded so names with spaces survive the >> parsing; "-" leaves
                // it empty.
                if (name != "-") {
                    const TBytes bytes = FromHex(name);
                    l.Name.assign(bytes.begin(), bytes.end());
                }
                l.Pixels = hex == "-" ? TBytes{} : FromHex(hex);
                Out.Layers.push_back(l);
            }
        }
        return true;
    }
    // The picture as ImageMagick reads it, in RGBA.
    TBytes MagickRGBA(const std::string& Name) {
        // The result of RunTool is not checked; a failed run gives empty bytes, which then fail
        // the size check in any comparison.
        std::string bytes;
        RunTool("convert '" + Dir.File(Name) + "' -depth 8 rgba:-", bytes);
        return TBytes(bytes.begin(), bytes.end());
    }
    void ReadFile(const std::string& Name, TRead& Out, bool LoadLayers = false) {
        ReadBytes(ReadFileBytes(Dir.File(Name)), Out, LoadLayers);
    }
    // Scratch directory holding every generated picture and PSD.
    TScratch Dir;
};

// Our CMYK pictures go to RGB through colour management, Pillow's and ImageMagick's through
// 255 - ink arithmetic: they stay this close.
constexpr int32_t CmykTolerance = 96;

struct TMagickCase {
    const char* Name;
    const char* Args; // after the source picture
    const char* Source;
    // Against ImageMagick (-1: not compared, as it un-mattes a merged picture with alpha from
    // white and cannot read its own indexed files); Pillow, where it reads the file, exactly.
    int32_t Tolerance;
};

TEST_F(PsdReferences, ImageMagickFilesReadAsTheReferencesReadThem) {
    if (!Tools() || !Pictures())
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, exiftool, Pillow, psd-tools");
    const TMagickCase cases[] = {
        {"rgb-rle", "-compress RLE", "picture.ppm", 0},
        {"rgb-stored", "-compress None", "picture.ppm", 0},
        {"grey", "-colorspace Gray -depth 8 -compress RLE", "picture.ppm", 0},
        {"grey16", "-colorspace Gray -depth 16 -compress None", "picture.ppm", 1},
        {"rgb16", "-depth 16 -compress None", "picture.ppm", 1},
        {"alpha", "-compress RLE", "alpha.png", -1},
        {"indexed", "-colors 16 -type Palette -compress RLE", "picture.ppm", -1},
    };
    for (const TMagickCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = std::string(c.Name) + ".psd";
        // The output name is the case name with ".psd", so each case writes its own file.
        ASSERT_TRUE(Convert("'" + Dir.File(c.Source) + "' " + c.Args, file));
        TReference ref;
        ASSERT_TRUE(References(file, ref));
        TRead read;
        ReadFile(file, read);
        ASSERT_FALSE(read.Aborted);
        const TBytes ours = RGBA(read.Bitmap);
        if (c.Tolerance >= 0) {
            EXPECT_LE(MaxDiff(ours, ref.Magick), c.Tolerance);
        } else {
            EXPECT_TRUE(ref.HasPillow);
        }
        if (ref.HasPillow) {
            EXPECT_EQ(MaxDiff(ours, ref.Pillow), 0);
        }
    }
}

// CMYK keeps its inks exactly under NativePixelFormat; in RGB it stays near Pillow's naive
// conversion (ours goes through colour management).
TEST_F(PsdReferences, CmykKeepsItsInks) {
    if (!Tools() || !Pictures())
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, exiftool, Pillow, psd-tools");
    ASSERT_TRUE(
        Convert("'" + Dir.File("picture.ppm") + "' -colorspace CMYK -compress RLE", "cmyk.psd"));
    std::string inks;
    // "[0]" takes the first image of the PSD; cmyk:- prints the raw ink bytes.
    ASSERT_TRUE(RunTool("convert '" + Dir.File("cmyk.psd") + "[0]' -depth 8 cmyk:-", inks));
    TRead native;
    native.Params.NativePixelFormat = true;
    ReadFile("cmyk.psd", native);
    ASSERT_EQ(native.Bitmap.GetPixelFormat(), vlCMYK);
    TBytes stored;
    // The native bytes are 255 minus ImageMagick's inks, so each is flipped back before the
    // comparison; four bytes per pixel times the width covers the used part of a row.
    for (int32_t y = 0; y < native.Bitmap.GetHeight(); ++y)
        for (int32_t i = 0; i < native.Bitmap.GetWidth() * 4; ++i)
            stored.push_back(static_cast<uint8_t>(255 - native.Bitmap.GetScanline(y)[i]));
    EXPECT_EQ(stored, TBytes(inks.begin(), inks.end()));
    TReference ref;
    ASSERT_TRUE(References("cmyk.psd", ref));
    ASSERT_TRUE(ref.HasPillow);
    TRead rgb;
    ReadFile("cmyk.psd", rgb);
    EXPECT_LE(MaxDiff(RGBA(rgb.Bitmap), ref.Pillow), CmykTolerance);
}

TEST_F(PsdReferences, LayeredFileMatchesPsdTools) {
    if (!Tools() || !Pictures())
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, exiftool, Pillow, psd-tools");
    const std::string picture = "'" + Dir.File("picture.ppm") + "'";
    // The first picture, the same picture again, alpha.png shrunk to 9 by 6 at offset 5,3, and the
    // picture shrunk to 7 by 4 at offset 11,2; the references report three layers.
    ASSERT_TRUE(Convert(picture + " " + picture + " \\( '" + Dir.File("alpha.png") +
                            "' -resize 9x6! -set page +5+3 \\) \\( " + picture +
                            " -resize 7x4! -set page +11+2 \\) -compress RLE",
                        "layers.psd"));
    TReference ref;
    ASSERT_TRUE(References("layers.psd", ref));
    ASSERT_EQ(ref.Layers.size(), 3u);
    TRead read;
    ReadFile("layers.psd", read, true);
    EXPECT_FALSE(read.Aborted);
    ASSERT_EQ(read.Layers.size(), ref.Layers.size());
    // Each layer must match psd-tools in name, position, size, opacity, visibility and RGBA
    // pixels.
    for (size_t i = 0; i < ref.Layers.size(); ++i) {
        SCOPED_TRACE(i);
        const TRefLayer& r = ref.Layers[i];
        TVLLayer& l = *read.Layers[i];
        EXPECT_EQ(l.Name, r.Name);
        EXPECT_EQ(l.PosX, r.X);
        EXPECT_EQ(l.PosY, r.Y);
        EXPECT_EQ(l.Bitmap()->GetWidth(), r.W);
        EXPECT_EQ(l.Bitmap()->GetHeight(), r.H);
        EXPECT_EQ(l.Transparency, r.Opacity);
        EXPECT_EQ(l.Visible, r.Visible != 0);
        EXPECT_EQ(RGBA(*l.Bitmap()), r.Pixels);
    }
    TRead merged;
    ReadFile("layers.psd", merged);
    // The merged picture must equal ImageMagick's exactly.
    EXPECT_EQ(RGBA(merged.Bitmap), ref.Magick);
}

// A document of 100 x 100 RGB with alpha: one layer whose four channels are ZIP-compressed,
// which the reader does not decode, and a PackBits merged picture of rows of one value each.
TBytes ZipLayerDocument(TBytes& Expected) {
    // level(c, y) = y * 2 + c * 37, truncated to a byte: green (c = 1) in row 10 gives 57. Alpha
    // (id -1) uses c = 3.
    const int32_t side = 100;
    const auto level = [](int32_t Channel, int32_t Y) { return uint8_t(Y * 2 + Channel * 37); };
    TLayerSpec layer{0, 0, side, side, {}, 255, 0, "zip"};
    for (const int32_t id : {-1, 0, 1, 2}) {
        TBytes plane;
        for (int32_t y = 0; y < side; ++y)
            plane.insert(plane.end(), side, level(id < 0 ? 3 : id, y));
        // Each 100 by 100 plane goes through zlib compress, and the result is stored after
        // compression word 2, so every channel declares ZIP data.
        uLongf size = compressBound(static_cast<uLong>(plane.size()));
        TBytes zip(size);
        EXPECT_EQ(compress(zip.data(), &size, plane.data(), static_cast<uLong>(plane.size())),
                  Z_OK);
        zip.resize(size);
        TOut data;
        data.U16(2).Raw(zip);
        layer.Channels.push_back({id, data.B});
    }
    TOut composite;
    // Merged picture in RLE: 4 channels times 100 rows, each with a byte count of 2.
    composite.U16(1);
    for (int32_t row = 0; row < 4 * side; ++row)
        composite.U16(2);
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t y = 0; y < side; ++y)
            composite.U8(257 - side).U8(level(c, y));
    // 100 * 100 pixels of four bytes: 40000, as checked further down.
    Expected.clear();
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            Expected.insert(Expected.end(), {level(0, y), level(1, y), level(2, y), level(3, y)});
    // 4-channel 8-bit RGB document whose only layer is the ZIP layer.
    return Document(Header(4, side, side, 8, 3), {}, {}, LayerSection({layer}), composite.B);
}

// Layer channels the reader cannot decode (ZIP) neither allocate nor fail the load: their layer
// is left out and the merged picture is read. The generated file reads as Pillow reads it;
// ImageMagick writes such files from any PNG (Pillow cannot open them), and they read as the PNG.
TEST_F(PsdReferences, ZipCompressedLayersAreLeftOutAndTheMergedPictureRead) {
    // Only Tools is needed: this test makes its own pictures rather than using Pictures.
    if (!Tools()) SV_SKIP_WITHOUT_REFERENCE("ImageMagick, exiftool, Pillow, psd-tools");
    TBytes generated;
    const TBytes document = ZipLayerDocument(generated);
    WriteFileBytes(Dir.File("zip-layer.psd"), std::string(document.begin(), document.end()));
    TReference ref;
    ASSERT_TRUE(References("zip-layer.psd", ref));
    ASSERT_TRUE(ref.HasPillow);
    EXPECT_EQ(ref.Pillow, generated);
    ASSERT_TRUE(Convert("-size 200x100 gradient:red-blue -depth 8", "opaque.png"));
    ASSERT_TRUE(Convert("'" + Dir.File("opaque.png") +
                            "' \\( -size 200x100 gradient: \\) -alpha off -compose CopyOpacity "
                            "-composite -depth 8",
                        "alpha.png"));
    // Expected sizes: 100 * 100 * 4 = 40000 for the generated file, 200 * 100 * 4 = 80000 for the
    // two ImageMagick files.
    const struct {
        const char* File;
        TBytes Expected;
    } cases[] = {{"zip-layer.psd", generated},
                 {"opaque.psd", MagickRGBA("opaque.png")},
                 {"alpha.psd", MagickRGBA("alpha.png")}};
    // The PSDs are made after the table because only the PNGs, which exist already, are read for
    // the expected pixels.
    ASSERT_TRUE(Convert("'" + Dir.File("opaque.png") + "'", "opaque.psd"));
    ASSERT_TRUE(Convert("'" + Dir.File("alpha.png") + "'", "alpha.psd"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ASSERT_EQ(c.Expected.size(), std::string(c.File) == "zip-layer.psd" ? 40000u : 80000u);
        for (const bool layers : {false, true}) {
            TRead read;
            ReadFile(c.File, read, layers);
            EXPECT_FALSE(read.Aborted);
            // With or without LoadLayers no layer comes back, and the merged picture is read in
            // full.
            EXPECT_TRUE(read.Layers.empty());
            EXPECT_EQ(RGBA(read.Bitmap), c.Expected);
        }
    }
}

TEST_F(PsdReferences, ResourcesMatchExiftool) {
    if (!Tools() || !Pictures())
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, exiftool, Pillow, psd-tools");
    ASSERT_TRUE(Convert("'" + Dir.File("picture.ppm") + "' -compress RLE", "meta.psd"));
    // An 8 by 6 flat-colour JPEG to embed as the Photoshop thumbnail.
    ASSERT_TRUE(Convert("-size 8x6 xc:'#2040c0'", "thumb.jpg"));
    std::string log;
    // Writes an sRGB profile from Pillow's ImageCms to s.icc, for exiftool to embed.
    ASSERT_TRUE(Dir.Python("from PIL import ImageCms\nopen('" + Dir.File("s.icc") +
                               "', 'wb').write(ImageCms.ImageCmsProfile("
                               "ImageCms.createProfile('sRGB')).tobytes())\n",
                           "", log));
    // exiftool adds resolution, IPTC, XMP, the ICC profile and the thumbnail to the PSD in place.
    ASSERT_TRUE(RunTool("exiftool -overwrite_original -Photoshop:XResolution=72 "
                        "-Photoshop:YResolution=72 -IPTC:ObjectName=title -IPTC:Keywords=kw "
                        "-XMP:Title=hello '-ICC_Profile<=" +
                            Dir.File("s.icc") + "' '-PhotoshopThumbnail<=" + Dir.File("thumb.jpg") +
                            "' '" + Dir.File("meta.psd") + "'",
                        log));
    std::string xmp;
    // The XMP packet exactly as exiftool stored it, for a byte-for-byte comparison.
    ASSERT_TRUE(RunTool("exiftool -b -XMP '" + Dir.File("meta.psd") + "'", xmp));
    // A params-only read (no bitmap) must fill every one of these fields as a full read does.
    for (const bool paramsOnly : {false, true}) {
        SCOPED_TRACE(paramsOnly);
        TRead read;
        ReadBytes(ReadFileBytes(Dir.File("meta.psd")), read, false, !paramsOnly);
        EXPECT_FALSE(read.Aborted);
        EXPECT_EQ(read.Params.DpiX, 72);
        EXPECT_EQ(read.Params.DpiY, 72);
        // exiftool adds the record version; the object name is there as written.
        std::string title;
        const TVLIPTCInfoList& iptc = read.Params.IPTCInfo;
        // IIM record 2, dataset 5 is where exiftool puts ObjectName.
        for (int32_t i = 0; i < iptc.GetCount(); ++i)
            if (iptc.GetRecord(i) == 2 && iptc.GetDataSet(i) == 5)
                title.assign(reinterpret_cast<const char*>(iptc.GetItemData(i)),
                             static_cast<size_t>(iptc.GetItemLength(i)));
        EXPECT_EQ(title, "title");
        EXPECT_EQ(read.Params.XmpInfo, xmp);
        const TBytes icc = ReadFileBytes(Dir.File("s.icc"));
        TVLICC* profile = read.Params.GetEmbeddedICCProfile();
        ASSERT_EQ(profile->GetRawLength(), static_cast<int32_t>(icc.size()));
        EXPECT_TRUE(std::equal(icc.begin(), icc.end(), profile->GetRaw()));
        ASSERT_NE(read.Params.ExifThumbnail, nullptr);
        EXPECT_EQ(read.Params.ExifThumbnail->GetWidth(), 8);
        EXPECT_EQ(read.Params.ExifThumbnail->GetHeight(), 6);
    }
    // The thumbnail road: the picture is the thumbnail.
    TRead thumb;
    // With LoadThumbnail the bitmap is the embedded thumbnail. Its third RGBA byte is checked
    // within 8 of 0xc0, since the JPEG thumbnail is lossy.
    thumb.Params.LoadThumbnail = true;
    ReadFile("meta.psd", thumb);
    EXPECT_EQ(thumb.Bitmap.GetWidth(), 8);
    const TBytes px = RGBA(thumb.Bitmap);
    EXPECT_NEAR(px[2], 0xc0, 8);
}

// ---- Writing ----------------------------------------------------------------------------------

// A picture with distinct samples in every byte, a 256-entry palette for vl8p.
void Fill(TVLBitmap& Bitmap, int32_t W, int32_t H, TVLPixelFormat Format, bool Alpha) {
    // Every byte of every row, padding included, gets i * 37 + y * 11 + 3 truncated to a byte: row
    // 0 byte 1 is 40. Neighbouring samples therefore differ and a misplaced byte shows.
    ASSERT_TRUE(Bitmap.Allocate(W, H, Format));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t i = 0; i < Bitmap.GetRowLen(); ++i)
            Bitmap.GetScanline(y)[i] = static_cast<uint8_t>(i * 37 + y * 11 + 3);
    // Entry i gets i, i * 3 truncated and 255 - i, so all 256 entries are filled.
    if (Format == vl8p)
        for (int32_t i = 0; i < 256; ++i)
            Bitmap.SetPaletteColor(i, TVLRGB{uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
    // Alpha x * 40 + y, truncated: x = 7 in row 0 gives 24. Full is cleared once the samples are
    // written.
    if (Alpha) {
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                Bitmap.GetAlphaChannel()->GetScanline(y)[x] = static_cast<uint8_t>(x * 40 + y);
        Bitmap.GetAlphaChannel()->Full = false;
    }
}

// The layer takes ownership of a freshly filled bitmap; it is created with null as its first
// argument.
std::unique_ptr<TVLLayer> MakeLayer(TVLPixelFormat Format, int32_t W, int32_t H, bool Alpha) {
    auto bitmap = std::make_unique<TVLBitmap>();
    Fill(*bitmap, W, H, Format, Alpha);
    return std::make_unique<TVLLayer>(nullptr, std::move(bitmap));
}

// Returns the written stream's bytes; Aborted is set through the progress record's AbortFlag.
TBytes Write(TVLBitmap& Bitmap, const std::vector<TVLLayer*>& Layers, TIOParamsVals& Params,
             bool& Aborted) {
    TMemoryStream stream;
    TVLProgressRecord progress;
    progress.AbortFlag = &Aborted;
    WritePSDStream(stream, Params, progress, Bitmap, Layers);
    return StreamBytes(stream);
}

// The used bytes of every row, and of the alpha channel when asked.
TBytes Rows(TVLBitmap& Bitmap, bool WithAlpha = true) {
    TBytes out;
    const auto used =
        static_cast<size_t>((int64_t{Bitmap.GetWidth()} * Bitmap.GetBitCount() + 7) / 8);
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        out.insert(out.end(), Bitmap.GetScanline(y), Bitmap.GetScanline(y) + used);
    if (WithAlpha && Bitmap.HasAlphaChannel()) {
        const TBytes alpha = Rows(*Bitmap.GetAlphaChannel());
        out.insert(out.end(), alpha.begin(), alpha.end());
    }
    return out;
}

// Reads a big-endian 32-bit value at byte offset At.
uint32_t Big32At(const TBytes& B, size_t At) {
    return (uint32_t{B[At]} << 24) | (uint32_t{B[At + 1]} << 16) | (uint32_t{B[At + 2]} << 8) |
           B[At + 3];
}

TEST(PsdWriter, EveryFormatReadsBackWithAndWithoutLayers) {
    const TVLPixelFormat formats[] = {vl1g,    vl8p,   vl8g,    vl16g,   vl24RGB,
                                      vl32RGB, vlCMYK, vlRGB48, vlCIELab};
    // Each format is written once alone and once with three layers: a full-size one, a 5 by 3 one
    // with alpha moved to 4,-1, hidden, at opacity 99, and a vl8g mask at x 6.
    for (const TVLPixelFormat format : formats)
        for (const bool layered : {false, true}) {
            SCOPED_TRACE(std::to_string(int(format)) + (layered ? " layered" : ""));
            TVLBitmap merged;
            Fill(merged, 13, 7, format, false);
            std::vector<std::unique_ptr<TVLLayer>> owned;
            std::vector<TVLLayer*> layers;
            if (layered) {
                owned.push_back(MakeLayer(format, 13, 7, false));
                owned.push_back(MakeLayer(format, 5, 3, true));
                owned[1]->PosX = 4;
                owned[1]->PosY = -1;
                owned[1]->Name = "second";
                owned[1]->Transparency = 99;
                owned[1]->Visible = false;
                owned.push_back(MakeLayer(vl8g, 3, 2, false));
                owned[2]->IsMask = true;
                owned[2]->PosX = 6;
                for (auto& l : owned)
                    layers.push_back(l.get());
            }
            TIOParamsVals params;
            bool aborted = false;
            const TBytes file = Write(merged, layers, params, aborted);
            ASSERT_FALSE(aborted);
            TRead read;
            read.Params.NativePixelFormat = true;
            ReadBytes(file, read, false);
            ASSERT_FALSE(read.Aborted);
            // vl32RGB reads back as vl24RGB, so it is compared through RGBA rather than raw rows.
            const TVLPixelFormat back = format == vl32RGB ? vl24RGB : format;
            ASSERT_EQ(read.Bitmap.GetPixelFormat(), back);
            if (format == vl32RGB) {
                EXPECT_EQ(RGBA(read.Bitmap), RGBA(merged));
            } else {
                // An indexed merged picture gets an opaque alpha from its transparent index.
                EXPECT_EQ(Rows(read.Bitmap, false), Rows(merged));
            }
            // The merged picture is written alongside the layers, so the layered file was already
            // checked above through a read without LoadLayers.
            if (!layered) continue;
            TRead withLayers;
            withLayers.Params.NativePixelFormat = true;
            ReadBytes(file, withLayers, true);
            ASSERT_EQ(withLayers.Layers.size(), 3u);
            TVLLayer& second = *withLayers.Layers[1];
            EXPECT_EQ(second.Name, "second");
            EXPECT_EQ(second.PosX, 4);
            EXPECT_EQ(second.PosY, -1);
            EXPECT_EQ(second.Transparency, 99);
            EXPECT_FALSE(second.Visible);
            // Bitmap-mode layers carry no transparency.
            if (format == vl32RGB) {
                EXPECT_EQ(RGBA(*second.Bitmap()), RGBA(*owned[1]->Bitmap()));
            } else if (format != vl1g) {
                EXPECT_EQ(Rows(*second.Bitmap()), Rows(*owned[1]->Bitmap()));
            }
            EXPECT_TRUE(withLayers.Layers[2]->IsMask);
            EXPECT_EQ(withLayers.Layers[2]->PosX, 6);
            EXPECT_EQ(Rows(*withLayers.Layers[2]->Bitmap()), Rows(*owned[2]->Bitmap()));
        }
}

TEST(PsdWriter, LayoutCorners) {
    TVLBitmap merged;
    // A 4 by 2 indexed picture whose pixels use indexes derived from Fill's formula, plus an
    // unnamed indexed layer and a 2 by 2 mask.
    Fill(merged, 4, 2, vl8p, false);
    auto unnamed = MakeLayer(vl8p, 4, 2, false);
    auto mask = MakeLayer(vl8g, 2, 2, false);
    mask->IsMask = true;
    TIOParamsVals params;
    bool aborted = false;
    const TBytes file = Write(merged, {unnamed.get(), mask.get()}, params, aborted);
    ASSERT_FALSE(aborted);
    // Colour-mode data of 768 bytes: the palette as planes.
    ASSERT_EQ(Big32At(file, 26), 768u);
    EXPECT_EQ(file[30 + 5], 250);
    EXPECT_EQ(file[30 + 256 + 5], 15);
    // The index 255 is used by no pixel: resource 1047 declares it transparent.
    const size_t resources = 30 + 768;
    const TBytes res(file.begin() + resources + 4,
                     file.begin() + resources + 4 + Big32At(file, resources));
    // Signature, id 0x0417 (1047), an empty name padded to two bytes, data length 2, and index
    // 255.
    const TBytes marker = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0, 0, 0, 0, 2, 0, 255};
    EXPECT_NE(std::search(res.begin(), res.end(), marker.begin(), marker.end()), res.end());
    // Layer info: one record (the mask is the layer's channel -2), its extra data 20-byte mask
    // block, empty blending ranges and an empty name padded with bytes of 1.
    const size_t layers = resources + 4 + res.size();
    size_t at = layers + 8;
    EXPECT_EQ((file[at] << 8) | file[at + 1], 1);
    // Past the count (2) and the rectangle (16) lies the channel count.
    at += 2 + 16;
    const int channels = (file[at] << 8) | file[at + 1];
    EXPECT_EQ(channels, 2); // index, user mask: the layer has no alpha channel
    // Past the channel count, the 6-byte channel entries and the 12 bytes of blend data lies the
    // extra-data length: 4 + 20 for the mask, 4 for empty blending ranges and 4 for the name.
    at += 2 + channels * 6 + 12;
    EXPECT_EQ(Big32At(file, at), 4u + 20 + 4 + 4);
    EXPECT_EQ(Big32At(file, at + 4), 20u);
    // The name byte follows the extra length (4), the mask length and mask (24) and the
    // blending-ranges length (4).
    const size_t name = at + 4 + 24 + 4;
    EXPECT_EQ(file[name], 0);
    EXPECT_EQ(TBytes(file.begin() + name + 1, file.begin() + name + 4), TBytes(3, 1));

    // A picture that uses index 255 keeps that colour: no transparent index is declared.
    for (int32_t x = 0; x < 4; ++x)
        merged.GetScanline(0)[x] = 255;
    const TBytes full = Write(merged, {}, params, aborted);
    TRead read;
    read.Params.NativePixelFormat = true;
    ReadBytes(full, read);
    EXPECT_EQ(read.Bitmap.GetAlphaPixel(0, 0), 255);
    EXPECT_EQ(RGBA(read.Bitmap)[2], 255);

    // Nothing is written for a format without a colour mode.
    TVLBitmap grey;
    // vl32f has no colour mode: the writer writes nothing and sets the abort flag.
    ASSERT_TRUE(grey.Allocate(2, 2, vl32f));
    EXPECT_TRUE(Write(grey, {}, params, aborted).empty());
    EXPECT_TRUE(aborted);
}

TEST(PsdWriter, LayersStayAsTheyWereAndIndexedLayersTakeThePalette) {
    TVLBitmap merged;
    Fill(merged, 6, 4, vl8p, false);
    // Layers in true colour drawn from the palette, one shown larger than it is stored; the
    // alpha of an indexed layer is its transparency channel.
    std::vector<std::unique_ptr<TVLLayer>> owned;
    // Three 6 by 4 true-colour layers whose pixels are all palette entries of merged: (x * 7 + y *
    // 3 + i * 50) & 255. Only layer 1 gets alpha.
    for (int i = 0; i < 3; ++i) {
        auto layer = MakeLayer(vl24RGB, 6, 4, i == 1);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                TVLRGB c;
                merged.GetPaletteColor((x * 7 + y * 3 + i * 50) & 255, c);
                layer->Bitmap()->SetPixelRGB(x, y, c);
            }
        owned.push_back(std::move(layer));
    }
    // Layer 2 claims 12 by 8 while its bitmap is 6 by 4; the read-back width follows OwnWidth.
    owned[2]->OwnWidth = 12;
    owned[2]->OwnHeight = 8;
    std::vector<TVLLayer*> layers;
    std::vector<TBytes> before;
    for (auto& l : owned) {
        layers.push_back(l.get());
        before.push_back(Rows(*l->Bitmap()));
    }
    TIOParamsVals params;
    bool aborted = false;
    const TBytes file = Write(merged, layers, params, aborted);
    ASSERT_FALSE(aborted);
    // Writing must leave each layer's bitmap unchanged in pixels and format.
    for (size_t i = 0; i < owned.size(); ++i) {
        EXPECT_EQ(Rows(*owned[i]->Bitmap()), before[i]);
        EXPECT_EQ(owned[i]->Bitmap()->GetPixelFormat(), vl24RGB);
    }
    TRead read;
    read.Params.NativePixelFormat = true;
    ReadBytes(file, read, true);
    ASSERT_EQ(read.Layers.size(), 3u);
    EXPECT_EQ(read.Layers[2]->Bitmap()->GetWidth(), 12);
    // Only the first two are compared pixel by pixel, since layer 2 comes back at another size.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TVLBitmap& back = *read.Layers[i]->Bitmap();
        // Layers drawn from the palette come back indexed, and RGBA shows the same colours and
        // alpha.
        EXPECT_EQ(back.GetPixelFormat(), vl8p);
        EXPECT_EQ(RGBA(back), RGBA(*owned[i]->Bitmap()));
    }
}

TEST(PsdWriter, LabReadsBackEqualInPillow) {
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    TScratch dir;
    TVLBitmap lab;
    // 5 by 3 Lab picture, three bytes per pixel, so 15 used bytes a row.
    Fill(lab, 5, 3, vlCIELab, false);
    TIOParamsVals params;
    bool aborted = false;
    WriteBytes(dir.File("lab.psd"), Write(lab, {}, params, aborted));
    std::string text;
    ASSERT_TRUE(dir.Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                           "print(im.mode, im.tobytes().hex())\n",
                           "'" + dir.File("lab.psd") + "'", text));
    std::istringstream in(text);
    std::string mode, hex;
    in >> mode >> hex;
    EXPECT_EQ(mode, "LAB");
    // Pillow gives a and b signed, as the bitmap keeps them.
    TBytes signedLab;
    // The raw Lab rows, a and b left as the bitmap holds them, must equal Pillow's bytes.
    for (int32_t y = 0; y < 3; ++y)
        signedLab.insert(signedLab.end(), lab.GetScanline(y), lab.GetScanline(y) + 15);
    EXPECT_EQ(FromHex(hex), signedLab);
}

// What the reference readers make of our files: A has a layer with alpha and a user mask, B only
// opaque layers. Each reader is asked where it can: ImageMagick reads no indexed file (its own
// neither), Pillow no layer with alpha but in RGB and no user mask, and it shows bitmap mode's
// set bits white where ImageMagick and the format have them black; psd-tools reads no 1-bit or
// indexed layer.
TEST(PsdWriter, OtherReadersReadOurLayersAndComposite) {
    if (PillowPython().empty() || !ToolExists("convert") ||
        std::system("/usr/bin/python3 -c 'import psd_tools' >/dev/null 2>&1") != 0)
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, Pillow, psd-tools");
    TScratch dir;
    for (const TVLPixelFormat format : {vl24RGB, vl8g, vl8p, vl1g, vlCMYK}) {
        SCOPED_TRACE(int(format));
        TVLBitmap merged;
        Fill(merged, 17, 9, format, false);
        std::vector<std::unique_ptr<TVLLayer>> owned;
        owned.push_back(MakeLayer(format, 17, 9, false));
        // The top layer gets alpha except in vl1g, where Fill would otherwise add alpha to a
        // bitmap-mode layer.
        owned.push_back(MakeLayer(format, 6, 4, format != vl1g));
        owned[1]->PosX = 3;
        owned[1]->PosY = 2;
        owned[1]->Name = "top";
        owned[1]->Transparency = 200;
        owned.push_back(MakeLayer(vl8g, 4, 4, false));
        owned[2]->IsMask = true;
        TIOParamsVals params;
        bool aborted = false;
        // a holds all three layers including the mask and layer 1's alpha; b is written after the
        // alpha is removed and without the mask.
        const std::string a = dir.File("a.psd"), b = dir.File("b.psd");
        WriteBytes(
            a, Write(merged, {owned[0].get(), owned[1].get(), owned[2].get()}, params, aborted));
        // Removed only after a is written, so the two files differ just as the comment above the
        // test says.
        owned[1]->Bitmap()->RemoveAlphaChannel(false, 0);
        WriteBytes(b, Write(merged, {owned[0].get(), owned[1].get()}, params, aborted));
        // aborted is shared by both writes, so an abort in either is caught here.
        ASSERT_FALSE(aborted);
        TRead ours, layered;
        ReadBytes(ReadFileBytes(a), ours);
        ReadBytes(ReadFileBytes(a), layered, true);
        ASSERT_EQ(layered.Layers.size(), 3u);
        // CMYK pictures are converted differently by us and by the references, so only they get a
        // tolerance.
        const int32_t tolerance = format == vlCMYK ? CmykTolerance : 0;
        for (const std::string& file : {a, b}) {
            std::string text;
            ASSERT_TRUE(RunTool(std::string("/usr/bin/python3 '") + TestsDir +
                                    "/imaging/formats/psd_reference.py' '" + file + "'",
                                text));
            std::istringstream lines(text);
            std::string line;
            int32_t layerLines = 0;
            while (std::getline(lines, line)) {
                std::istringstream in(line);
                std::string kind, name, w, h, hex;
                in >> kind;
                // ImageMagick is compared on a except for indexed files, Pillow on b except for
                // bitmap mode, as listed above the test.
                if (kind == "magick" && file == a && format != vl8p) {
                    in >> hex;
                    EXPECT_LE(MaxDiff(FromHex(hex), RGBA(ours.Bitmap)), tolerance);
                } else if (kind == "pillow" && file == b && format != vl1g) {
                    in >> w >> h >> hex;
                    EXPECT_LE(MaxDiff(FromHex(hex), RGBA(ours.Bitmap)), tolerance);
                } else if (kind == "layer" && file == a) {
                    ++layerLines;
                    int32_t x = 0, y = 0, lw = 0, lh = 0, opacity = 0, visible = 0;
                    in >> name >> x >> y >> lw >> lh >> opacity >> visible >> hex;
                    // Only the second layer line, the "top" layer, is checked; its name is the hex
                    // the script prints.
                    if (layerLines != 2) continue;
                    EXPECT_EQ(name, "746f70");
                    EXPECT_EQ(x, 3);
                    EXPECT_EQ(y, 2);
                    EXPECT_EQ(opacity, 200);
                    // CMYK layer pixels are not compared, since the references convert inks to RGB
                    // differently from us.
                    if (format != vlCMYK) {
                        EXPECT_EQ(FromHex(hex), RGBA(*layered.Layers[1]->Bitmap()));
                    }
                }
            }
            // For these formats psd-tools must report exactly two layers for a, with no separate
            // line for the user mask.
            if (file == a && format != vl8p && format != vl1g) {
                EXPECT_EQ(layerLines, 2);
            }
        }
    }
}

} // namespace
