// The vector view's VLV and ALL blocks: their layout checked with zlib, pngcheck and Pillow,
// byte-exact round trips, records of older versions written by vlv_writer.py, the documented
// edge cases, damaged and hostile blocks, and object undo entries.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLStreams.h"
#include "imaging/io/VLZLib.h"
#include "imaging/proc/VistrelProc.h"
#include "tests/ExternalTool.h"
#include "tests/PeakMemory.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The interpreter both external checks run through; the layout and older-version tests skip rather
// than fail when it cannot import Pillow and zlib.
const std::string Python = "/usr/bin/python3";

// An extension whose stored form is exactly four raw bytes of Value, in the host's byte order.
// Initialize only raises a flag, so the round trip can see that the loader called it on the
// rebuilt object. TVectUnit registers it as "counter", and the damaged-block test changes that
// stored name to get a class nobody registered.
class TCountingExtension : public TVLVObjectExtension {
public:
    int32_t Value = 0;
    bool Initialized = false;
    void Initialize() override { Initialized = true; }
    void WriteToStream(TStream& Stream) override { Stream.WriteBuffer(&Value, 4); }
    void ReadFromStream(TStream& Stream) override { Stream.ReadBuffer(&Value, 4); }
    // Copies Initialized along with Value, so a clone of a loaded extension still reads as
    // initialized.
    std::unique_ptr<TVLVObjectExtension> Clone() const override {
        auto copy = std::make_unique<TCountingExtension>();
        copy->Value = Value;
        copy->Initialized = Initialized;
        return copy;
    }
};

// The unit's start-up around one test, with the extension class registered.
struct TVectUnit {
    // Registration follows the unit's start-up, so records naming "counter" can be rebuilt during
    // a load. The destructor's finalization pairs with it, so each test that needs the class
    // builds one of these before its views.
    TVectUnit() {
        InitializeVectUnit();
        RegisterVectObjectClass("counter", [] { return std::make_unique<TCountingExtension>(); });
    }
    ~TVectUnit() { FinalizeVectUnit(); }
};

// Copies the whole contents from the start, whatever the stream's position, by reading the buffer
// behind Memory() up to GetSize().
std::vector<uint8_t> Bytes(TMemoryStream& Stream) {
    const auto* data = static_cast<const uint8_t*>(Stream.Memory());
    return {data, data + Stream.GetSize()};
}

std::vector<uint8_t> SavedObjects(TVistrelVect& View) {
    TMemoryStream stream;
    View.SaveObjectsToStream(stream);
    return Bytes(stream);
}

// memcpy makes unaligned offsets such as 3 in the ALL test read correctly. There is no bounds
// check, so Offset + 4 must not pass Data.size().
int32_t I32At(const std::vector<uint8_t>& Data, size_t Offset) {
    int32_t value = 0;
    std::memcpy(&value, Data.data() + Offset, 4);
    return value;
}

// Same rule as I32At: four host-order bytes overwritten in place, with Offset + 4 kept within
// Data.
void SetI32(std::vector<uint8_t>& Data, size_t Offset, int32_t Value) {
    std::memcpy(Data.data() + Offset, &Value, 4);
}

// A 24-bit picture with an alpha channel; Seed varies the pixels.
std::unique_ptr<TVLBitmap> Picture(int32_t W, int32_t H, int32_t Seed) {
    auto bitmap = std::make_unique<TVLBitmap>();
    EXPECT_TRUE(bitmap->Allocate(W, H, TVLPixelFormat::vl24RGB));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // The channels wrap modulo 256 through uint8_t. For example, Seed 1 at x = 2, y = 1
            // gives r = 41, g = 30, b = 2 + 3 = 5.
            reinterpret_cast<TVLRGB*>(bitmap->GetScanline(y))[x] = {
                uint8_t(x * 20 + Seed), uint8_t(y * 30), uint8_t(x * y + Seed * 3)};
            // The alpha varies per pixel so a dropped or flattened channel shows up. At x = 3, y =
            // 2 it is 51 + 80 + 5 = 136.
            bitmap->GetAlphaChannel()->GetScanline(y)[x] = uint8_t(x * 17 + y * 40 + 5);
        }
    bitmap->GetAlphaChannel()->Full = false;
    return bitmap;
}

// The name "n" plus the kind's number and the tag 100 + kind tell records of different kinds
// apart. The damaged-block test relies on the box's name being two bytes long and asserts it.
TVLVObject Source(TVLVObjectKind Kind, int32_t X2 = 30, int32_t Y2 = 20) {
    TVLVObject source;
    source.Kind = Kind;
    source.X1 = 3;
    source.Y1 = 4;
    source.X2 = X2;
    source.Y2 = Y2;
    source.Name = "n" + std::to_string(int(Kind));
    source.Tag = 100 + Kind;
    return source;
}

TVLMarkFont Font(const char* Face, int32_t Height) {
    TVLMarkFont font;
    font.Height = Height;
    font.Weight = 700;
    font.Italic = 1;
    // strncpy copies at most sizeof FaceName - 1 characters, so a face name longer than the field
    // is cut.
    std::strncpy(font.FaceName, Face, sizeof font.FaceName - 1);
    return font;
}

// Every kind, with fonts, curves, shadows, user data, memo formats and a shared slot.
void FillEveryKind(TVistrelVect& View) {
    // The scale is written into the block's header; the round trip expects 2.5 back.
    View.SetMeasureScale(2.5);
    // One picture handed to both bitmap objects below; the unique_ptr keeps it alive while the
    // view takes it.
    auto picture = Picture(7, 5, 1);

    auto line = Source(vlvkLine, 1, 2);
    line.BeginShape = 1;
    line.EndShape = 2;
    line.ShapeWidth = 7;
    View.AddObject(line);

    auto box = Source(vlvkBox);
    box.Shadow = std::make_unique<TVLVSoftShadow>();
    box.Shadow->Enabled = true;
    box.Shadow->Radius = 6.5;
    box.Shadow->OffsetX = -4;
    box.Shadow->Intensity = 60;
    box.Shadow->Color = {1, 2, 3};
    box.Transparency = 99;
    box.Highlight = true;
    box.KeepAspect = true;
    box.PenStyle = psDot;
    box.BrushStyle = bsCross;
    // The box is object 1. The round trip checks its 3 user-data bytes and the radius and colour
    // of its soft shadow.
    const int32_t boxIndex = View.AddObject(box);
    View.SetObjUserData(boxIndex, "\x01\x02\x03", 3);

    View.AddObject(Source(vlvkEllipse));
    auto arc = Source(vlvkArc);
    arc.ArcStart = 0.25;
    arc.ArcEnd = 4.5;
    View.AddObject(arc);

    auto bitmap = Source(vlvkBitmap);
    bitmap.BitmapBorder = true;
    // Objects 4 and 5 get the same picture. The round trip expects them to share one slot, and
    // together with the template's slot that gives the two slots the layout test counts.
    const int32_t first = View.AddObject(bitmap);
    View.SetObjBitmap(first, picture.get());
    View.SetObjBitmap(View.AddObject(bitmap), picture.get());

    // Object 6, a curved text with three curve points; older versions come back with no curve
    // points at all.
    auto text = Source(vlvkText);
    text.Text = "curved";
    text.Font = Font("Courier New", -18);
    text.CurvePoints = {{0, 0.5}, {0.5, 0.1}, {1, 0.5}};
    text.CurveAngle = 25;
    text.Alignment = 2;
    text.AutoSize = true;
    text.TextQuality = 4;
    View.AddObject(text);

    // Object 7. The round trip reads its face name back through GetObjLogFont(7).
    auto ruler = Source(vlvkRuler);
    ruler.RulerUnit = vluMILLIMETERS;
    ruler.RulerType = 3;
    ruler.Font = Font("Verdana", -11);
    View.AddObject(ruler);

    // Object 8. The round trip checks that its three points survive.
    auto poly = Source(vlvkPolyline);
    poly.PolyPoints = {{0, 0}, {10, 5}, {3, 9}};
    poly.RefX1 = 0;
    poly.RefX2 = 10;
    poly.RefY2 = 9;
    poly.Closed = true;
    View.AddObject(poly);

    auto angle = Source(vlvkAngle);
    angle.AnglePoints = {{{1, 2}, {10, 10}, {20, 3}}};
    angle.Font = Font("Tahoma", -9);
    View.AddObject(angle);

    // Object 10. FormatIndices holds one entry per character of the nine-character text, each
    // picking one of the two Formats.
    auto memo = Source(vlvkMemo);
    memo.Text = "memo\ntext";
    memo.Font = Font("Times", -14);
    memo.Formats.resize(2);
    memo.Formats[1].FontHeight = -20;
    // FontName is length-prefixed: byte 0 holds the count 5, and the five letters follow it.
    memo.Formats[1].FontName[0] = 5;
    std::memcpy(memo.Formats[1].FontName + 1, "Arial", 5);
    memo.FormatIndices = {0, 0, 1, 1, 1, 0, 1, 0, 1};
    memo.PlainMemo = false;
    memo.MarginLeft = 1.5;
    memo.MarginBottom = 3;
    memo.MemoBackgroundStyle = bsClear;
    memo.LineSpacing = 2;
    memo.Editable = false;
    View.AddObject(memo);

    auto label = Source(vlvkLabelLine);
    label.Text = "label";
    label.LabelBrushColor = 0x102030;
    label.LabelBorder = 3;
    label.LabelAtEnd = 0;
    View.AddObject(label);

    // Object 12, the last of 13. The undo test expects that count back, and the round trip expects
    // the extension's 4242 and its 8 bytes of user data.
    auto user = Source(vlvkUserObject);
    user.Text = "user";
    auto extension = std::make_unique<TCountingExtension>();
    extension->Value = 4242;
    user.Extension = std::move(extension);
    const int32_t userIndex = View.AddObject(user);
    View.SetObjUserData(userIndex, "userdata", 8);
}

// The template's bitmap as it was built, to compare after loads.
std::vector<uint8_t> Pixels(TVLBitmap& Bitmap) {
    // Concatenates GetRowLen bytes of each scanline and leaves out any alpha channel; comparing
    // two calls shows whether the colour pixels changed.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        out.insert(out.end(), Bitmap.GetScanline(y), Bitmap.GetScanline(y) + Bitmap.GetRowLen());
    return out;
}

// ---- Layout -----------------------------------------------------------------------------------

// Splits a block with Python: its header fields, each slot's PNG (to slotN.png and, decoded by
// Pillow, slotN.rgba) and the object count at the start of the inflated tail.
constexpr const char* BlockReader = R"(
import io, struct, sys, zlib
from PIL import Image
data = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
print('head', data[:4].decode(), struct.unpack_from('<i', data, 4)[0], len(data))
n = struct.unpack_from('<i', data, 16)[0]
pos = 20
for i in range(n):
    uses = struct.unpack_from('<i', data, pos)[0]
    pos += 4
    print('slot', i, uses)
    if uses <= 0:
        continue
    start = pos
    pos += 8
    while True:
        length = struct.unpack_from('>I', data, pos)[0]
        kind = data[pos + 4:pos + 8]
        pos += 12 + length
        if kind == b'IEND':
            break
    open('%s/slot%d.png' % (out, i), 'wb').write(data[start:pos])
    im = Image.open(io.BytesIO(data[start:pos])).convert('RGBA')
    open('%s/slot%d.rgba' % (out, i), 'wb').write(im.tobytes())
    print('size', i, im.size[0], im.size[1])
print('count', struct.unpack_from('<i', zlib.decompress(data[pos:]), 0)[0])
)";

// The reader script walks the layout the saver is expected to keep: a magic of four bytes, an int
// at 4 equal to the block's length, the scale, a slot count at 16, and the slots from 20. Each
// slot is a use count followed by a PNG only when that count is positive. The zlib tail then
// starts with the object count.
TEST(VectIO, BlockLayoutMatchesZlibPngcheckAndPillow) {
    if (!ToolExists("pngcheck")) SV_SKIP_WITHOUT_REFERENCE("pngcheck is not installed");
    std::string probe;
    if (!RunTool(Python + " -c 'import PIL, zlib'", probe))
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow is not installed");
    // The unit must be set up before FillEveryKind, because the user object's extension has to be
    // a registered class for the save and load.
    TVectUnit unit;
    TVistrelVect view(nullptr);
    FillEveryKind(view);
    const auto block = SavedObjects(view);
    ScratchFolder folder;
    folder.Write("block.vlv", block);
    folder.Write("reader.py", {BlockReader, BlockReader + std::strlen(BlockReader)});
    std::string output;
    ASSERT_TRUE(RunTool(Python + " '" + folder.File("reader.py") + "' '" +
                            folder.File("block.vlv") + "' '" + folder.Path().string() + "'",
                        output));
    std::istringstream lines(output);
    std::string word;
    int32_t slots = 0;
    // The script prints words and numbers; each keyword decides how many values follow it in the
    // stream.
    while (lines >> word) {
        if (word == "head") {
            std::string magic;
            int32_t length = 0, size = 0;
            lines >> magic >> length >> size;
            EXPECT_EQ(magic, "VLVQ");
            EXPECT_EQ(length, size);
            EXPECT_EQ(size_t(size), block.size());
        } else if (word == "slot") {
            int32_t index = 0, uses = 0;
            lines >> index >> uses;
            // The template's slot (the error icon) is stored without its own use.
            const int32_t expected = view.BitmapSlot(index).UseCount -
                                     (index == view.GetObjectRecord(VLV_TEMPLATE)->BitmapSlot);
            EXPECT_EQ(uses, expected) << "slot " << index;
            ++slots;
        } else if (word == "size") {
            int32_t index = 0, w = 0, h = 0;
            lines >> index >> w >> h;
            SCOPED_TRACE("slot " + std::to_string(index));
            std::string check;
            EXPECT_TRUE(RunTool("pngcheck -q '" +
                                    folder.File("slot" + std::to_string(index) + ".png") + "'",
                                check))
                << check;
            TVLBitmap& bitmap = *view.BitmapSlot(index).Bitmap;
            ASSERT_EQ(w, bitmap.GetWidth());
            ASSERT_EQ(h, bitmap.GetHeight());
            const auto rgba = folder.Read("slot" + std::to_string(index) + ".rgba");
            ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
            // Pillow's RGBA bytes are compared pixel by pixel with the slot's bitmap. A bitmap
            // without an alpha channel counts as opaque 255.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                    const TVLRGB c = reinterpret_cast<TVLRGB*>(bitmap.GetScanline(y))[x];
                    const uint8_t a = bitmap.HasAlphaChannel()
                                          ? bitmap.GetAlphaChannel()->GetScanline(y)[x]
                                          : 255;
                    ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                              (std::vector<int>{c.r, c.g, c.b, a}))
                        << x << "," << y;
                }
        } else if (word == "count") {
            int32_t count = 0;
            lines >> count;
            EXPECT_EQ(count, view.ObjectsCount());
        }
    }
    // Two slots: the template's and the one shared by objects 4 and 5.
    EXPECT_EQ(slots, view.BitmapSlotCount());
    EXPECT_EQ(slots, 2);
}

TEST(VectIO, SaveLoadSaveIsByteIdenticalAndKeepsTheFields) {
    TVectUnit unit;
    TVistrelVect view(nullptr);
    FillEveryKind(view);
    const auto first = SavedObjects(view);
    TVistrelVect loaded(nullptr);
    TMemoryStream stream;
    stream.WriteBuffer(first.data(), int64_t(first.size()));
    stream.SetPosition(0);
    ASSERT_TRUE(loaded.LoadObjectsFromStream(stream));
    // Saving the loaded view must give back the first block byte for byte, so any field the loader
    // drops or defaults shows up here.
    EXPECT_EQ(SavedObjects(loaded), first);

    ASSERT_EQ(loaded.ObjectsCount(), view.ObjectsCount());
    EXPECT_DOUBLE_EQ(loaded.MeasureScale(), 2.5);
    const TVLVObject& box = *loaded.GetObjectRecord(1);
    EXPECT_EQ(box.UserDataLength, 3);
    EXPECT_EQ(std::memcmp(box.UserData, "\x01\x02\x03", 3), 0);
    EXPECT_DOUBLE_EQ(box.Shadow->Radius, 6.5);
    EXPECT_EQ(box.Shadow->Color, (TVLRGB{1, 2, 3}));
    // Both bitmap objects come back on one slot rather than two copies.
    EXPECT_EQ(loaded.GetObjectRecord(4)->BitmapSlot, loaded.GetObjectRecord(5)->BitmapSlot);
    const TVLVObject& memo = *loaded.GetObjectRecord(10);
    EXPECT_EQ(memo.FormatIndices, (std::vector<int32_t>{0, 0, 1, 1, 1, 0, 1, 0, 1}));
    ASSERT_EQ(memo.Formats.size(), 2u);
    EXPECT_EQ(memo.Formats[1].FontHeight, -20);
    const TVLVObject& user = *loaded.GetObjectRecord(12);
    auto* extension = dynamic_cast<TCountingExtension*>(user.Extension.get());
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->Value, 4242);
    EXPECT_TRUE(extension->Initialized);
    // The loader hands the rebuilt extension to the view that loaded it and calls Initialize,
    // besides reading its four bytes.
    EXPECT_EQ(extension->Owner, &loaded);
    EXPECT_EQ(loaded.GetObjectRecord(8)->PolyPoints.size(), 3u);
    EXPECT_STREQ(loaded.GetObjLogFont(7)->FaceName, "Verdana");
}

TEST(VectIO, AllBlockPutsTheLayersFirstAndPointsAtTheObjects) {
    TVectUnit unit;
    TVistrelVect view(nullptr);
    FillEveryKind(view);
    ASSERT_TRUE(view.GetVLBitmap()->Allocate(9, 6, TVLPixelFormat::vl24RGB));
    view.AddLayer();
    // The second Allocate sizes the layer added by AddLayer; the load below finds that layer,
    // layer 1, 4 pixels wide.
    ASSERT_TRUE(view.GetVLBitmap()->Allocate(4, 3, TVLPixelFormat::vl24RGB));
    TMemoryStream stream;
    // The three-byte prefix moves the ALL block off the stream's start, so the positions below
    // show where offsets are counted from.
    stream.WriteBuffer("pre", 3);
    view.SaveLayersAndObjectsToStream(stream, -1);
    const auto all = Bytes(stream);
    // The int at the block's start is the objects' position counted from the stream's start, not
    // the block's: it indexes `all` directly, with the three-byte prefix included.
    const int32_t objects = I32At(all, 3);
    // The position must lie past the 4-byte field and the signature right after it, and leave room
    // for the objects' header before the end.
    ASSERT_GT(objects, 7);
    ASSERT_LT(size_t(objects) + 8, all.size());
    EXPECT_EQ(std::string(all.begin() + objects, all.begin() + objects + 3), "VLV");
    EXPECT_EQ(std::string(all.begin() + 7, all.begin() + 20), "DEROZEVEVOVAR");
    std::vector<uint8_t> vlv(all.begin() + objects, all.end());
    EXPECT_EQ(vlv, SavedObjects(view));

    // Detection from offset 3 must leave the position where it found it, so the load that follows
    // starts at the block.
    stream.SetPosition(3);
    EXPECT_TRUE(IsLayersAndObjectsStream(stream));
    EXPECT_EQ(stream.GetPosition(), 3);
    TVistrelVect loaded(nullptr);
    ASSERT_TRUE(loaded.LoadLayersAndObjectsFromStream(stream));
    EXPECT_EQ(loaded.GetLayerCount(), 2);
    EXPECT_EQ(loaded.GetLayer(1)->Bitmap()->GetWidth(), 4);
    EXPECT_EQ(SavedObjects(loaded), SavedObjects(view));
}

// ---- Older versions ---------------------------------------------------------------------------

TEST(VectIO, OlderVersionsLoadWithTheirDefaults) {
    std::string probe;
    if (!RunTool(Python + " -c 'import PIL, zlib'", probe))
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow is not installed");
    ScratchFolder folder;
    std::string output;
    ASSERT_TRUE(RunTool(Python + " '" + std::string(TestsDir) + "/imaging/views/vlv_writer.py' '" +
                            folder.Path().string() + "'",
                        output));
    // Each character is a format version, and ASCII order sets the thresholds below. For '@', for
    // example: a shadow (>= '='), intensity 100 (< 'O'), highlight on, editable (< 'J'), no user
    // data (< 'I') and no KeepAspect (< 'M').
    for (const char version : std::string("127<=@JQ")) {
        SCOPED_TRACE(std::string("version ") + version);
        char name[8];
        // The writer names each file by the version character in hex, so '1' is read from
        // "31.vlv".
        std::snprintf(name, sizeof name, "%02x.vlv", version);
        const auto block = folder.Read(name);
        ASSERT_FALSE(block.empty());
        TVistrelVect view(nullptr);
        TMemoryStream stream;
        stream.WriteBuffer(block.data(), int64_t(block.size()));
        stream.SetPosition(0);
        ASSERT_TRUE(IsVectObjectsStream(stream));
        ASSERT_TRUE(view.LoadObjectsFromStream(stream));
        EXPECT_DOUBLE_EQ(view.MeasureScale(), 2.0);
        ASSERT_EQ(view.ObjectsCount(), 6);

        const TVLVObject& box = *view.GetObjectRecord(0);
        EXPECT_EQ(box.Kind, vlvkBox);
        EXPECT_EQ((std::vector<int32_t>{box.X1, box.Y1, box.X2, box.Y2}),
                  (std::vector<int32_t>{1, 2, 30, 20}));
        EXPECT_EQ(box.Name, "box");
        EXPECT_EQ(box.Tag, 77);
        EXPECT_EQ(box.PenColor, TColor(0x0000FF));
        EXPECT_EQ(box.PenWidth, 3);
        EXPECT_EQ(box.Flags, 9);
        const bool shadow = version >= '=';
        EXPECT_EQ(box.Shadow->Enabled, shadow);
        EXPECT_DOUBLE_EQ(box.Shadow->Radius, shadow ? 4.5 : 3.0);
        EXPECT_EQ(box.Shadow->OffsetX, shadow ? 5 : 2);
        EXPECT_EQ(box.Shadow->OffsetY, shadow ? 6 : 2);
        EXPECT_EQ(box.Shadow->Intensity, version >= 'O' ? 70 : 100);
        EXPECT_EQ(box.Transparency, shadow ? 128 : 255);
        EXPECT_EQ(box.Highlight, version >= '@');
        EXPECT_EQ(box.TextQuality, version >= 'Q' ? 3 : 0);
        EXPECT_EQ(box.Editable, version < 'J');
        EXPECT_EQ(box.UserDataLength, version >= 'I' ? 3 : 0);
        EXPECT_EQ(box.KeepAspect, version >= 'M');

        TVLBitmap* picture = view.GetObjBitmap(1);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetWidth(), 4);
        EXPECT_EQ(picture->GetHeight(), 3);
        // The writer's pattern at row 1, column 2: (200 - 60, 60 + 5, 80 + 10) = (140, 65, 90).
        const TVLRGB expected{uint8_t(200 - 30 * 2), uint8_t(60 * 1 + 5), uint8_t(40 * 2 + 10)};
        EXPECT_EQ(reinterpret_cast<TVLRGB*>(picture->GetScanline(1))[2], expected);
        // Among the tested versions, only '7' and '<' store an alpha channel with the picture.
        const bool alpha = version >= '7' && version <= '<';
        ASSERT_EQ(picture->HasAlphaChannel(), alpha);
        if (alpha) {
            // The alpha pattern at x = 3, y = 2: 100 + 30 + 7 = 137.
            EXPECT_EQ(picture->GetAlphaChannel()->GetScanline(2)[3], 50 * 2 + 10 * 3 + 7);
        }
        EXPECT_EQ(view.GetObjectRecord(1)->BitmapBorder, version >= 'B');

        const TVLVObject& text = *view.GetObjectRecord(2);
        EXPECT_EQ(text.Text, "Hello");
        EXPECT_STREQ(text.Font->FaceName, "Courier");
        EXPECT_EQ(text.CurveAngle, -10);
        EXPECT_TRUE(text.CurvePoints.empty());

        const TVLVObject& memo = *view.GetObjectRecord(3);
        EXPECT_EQ(memo.Text, "ab");
        EXPECT_EQ(memo.FormatIndices, (std::vector<int32_t>{1, 0}));
        ASSERT_EQ(memo.Formats.size(), 2u);
        EXPECT_EQ(memo.Formats[0].FontHeight, -13);
        EXPECT_EQ(memo.LineSpacing, 4);
        EXPECT_DOUBLE_EQ(memo.MarginRight, version >= 'H' ? 3 : 0);

        const TVLVObject& ruler = *view.GetObjectRecord(4);
        ASSERT_TRUE(ruler.Font);
        EXPECT_STREQ(ruler.Font->FaceName, version >= 'A' ? "Verdana" : "Arial");
        EXPECT_EQ(ruler.Font->Height, version >= 'A' ? -15 : 12);
        const TVLVObject& angle = *view.GetObjectRecord(5);
        ASSERT_TRUE(angle.Font);
        EXPECT_STREQ(angle.Font->FaceName, version >= 'K' ? "Tahoma" : "Arial");
        EXPECT_EQ(angle.Font->Height, version >= 'K' ? -16 : 10);
        // The angle's third point is checked only from ':' on, which among the tested versions
        // means '<' and later.
        if (version >= ':') {
            EXPECT_EQ(angle.AnglePoints[2].Y, 6);
        }
    }
}

// ---- Edge cases -------------------------------------------------------------------------------

TEST(VectIO, TemplateSlotIsStoredEmptyAndKeptByTheTemplate) {
    TVistrelVect view(nullptr);
    const auto icon = Pixels(*view.GetObjBitmap(VLV_TEMPLATE));
    const auto block = SavedObjects(view);
    // A view with only the template stores one slot, and that slot has 0 uses, so no PNG follows
    // it.
    EXPECT_EQ(I32At(block, 16), 1);
    EXPECT_EQ(I32At(block, 20), 0);

    TVistrelVect loaded(nullptr);
    TVLBitmap other;
    ASSERT_TRUE(other.Allocate(3, 3, TVLPixelFormat::vl24RGB));
    // The target view's own 3 x 3 template bitmap survives the load, since the block carries no
    // image for the template.
    loaded.SetObjBitmap(VLV_TEMPLATE, &other);
    TVLMemStream stream(const_cast<uint8_t*>(block.data()), int64_t(block.size()));
    ASSERT_TRUE(loaded.LoadObjectsFromStream(stream));
    EXPECT_EQ(loaded.BitmapSlotCount(), 1);
    ASSERT_NE(loaded.GetObjBitmap(VLV_TEMPLATE), nullptr);
    EXPECT_EQ(loaded.GetObjBitmap(VLV_TEMPLATE)->GetWidth(), 3);
    EXPECT_EQ(Pixels(*view.GetObjBitmap(VLV_TEMPLATE)), icon);
}

TEST(VectIO, SharedSlotIsStoredOnceAndSharedAgain) {
    TVistrelVect view(nullptr);
    // With sharing off, the first object takes a new slot. With sharing turned on before the
    // second call, the same picture finds that slot, so the block holds two slots: the template's
    // with 0 uses and one with 2.
    view.ShareBitmaps = false;
    auto picture = Picture(5, 4, 9);
    TVLVObject bitmap = Source(vlvkBitmap);
    view.SetObjBitmap(view.AddObject(bitmap), picture.get());
    view.ShareBitmaps = true;
    view.SetObjBitmap(view.AddObject(bitmap), picture.get());
    const auto block = SavedObjects(view);
    ASSERT_EQ(I32At(block, 16), 2);
    EXPECT_EQ(I32At(block, 20), 0);
    EXPECT_EQ(I32At(block, 24), 2);

    TVistrelVect loaded(nullptr);
    // The load shares the slot because the block says so and leaves the view's flag at false.
    loaded.ShareBitmaps = false;
    TVLMemStream stream(const_cast<uint8_t*>(block.data()), int64_t(block.size()));
    ASSERT_TRUE(loaded.LoadObjectsFromStream(stream));
    EXPECT_FALSE(loaded.ShareBitmaps);
    const int32_t slot = loaded.GetObjectRecord(0)->BitmapSlot;
    ASSERT_GE(slot, 0);
    EXPECT_EQ(loaded.GetObjectRecord(1)->BitmapSlot, slot);
    EXPECT_EQ(loaded.BitmapSlot(slot).UseCount, 2);
}

TEST(VectIO, StreamTestsAndTheirLimits) {
    struct TCase {
        const char* Head;
        bool Vect;
    };
    // Only the versions '1' through 'Q' count, and a head shorter than four bytes fails. Each test
    // leaves the position at 0.
    for (const TCase& c : {TCase{"VLV1", true}, TCase{"VLVQ", true}, TCase{"VLVR", false},
                           TCase{"VLV0", false}, TCase{"VLW1", false}, TCase{"VLV", false}}) {
        SCOPED_TRACE(c.Head);
        std::vector<uint8_t> data(c.Head, c.Head + std::strlen(c.Head));
        TVLMemStream stream(data.data(), int64_t(data.size()));
        EXPECT_EQ(IsVectObjectsStream(stream), c.Vect);
        EXPECT_EQ(stream.GetPosition(), 0);
    }
    std::vector<uint8_t> r = {'V', 'L', 'V', 'R', 0, 0, 0, 0};
    TVLMemStream rStream(r.data(), int64_t(r.size()));
    TVistrelVect view(nullptr);
    view.AddObject(Source(vlvkBox));
    // A refused version leaves the view's existing object in place.
    EXPECT_FALSE(view.LoadObjectsFromStream(rStream));
    EXPECT_EQ(view.ObjectsCount(), 1);

    // An ALL block whose stored position is the stream's size (or anywhere the objects' header
    // cannot fit) is not one, and loading it changes nothing.
    TVistrelVect source(nullptr);
    TMemoryStream all;
    source.SaveLayersAndObjectsToStream(all, -1);
    auto bytes = Bytes(all);
    // The positions tried are the stream's size, three bytes before it, 3 (inside the position
    // field itself) and -1.
    for (const int32_t objects : {int32_t(bytes.size()), int32_t(bytes.size()) - 3, 3, -1}) {
        SCOPED_TRACE(objects);
        SetI32(bytes, 0, objects);
        TVLMemStream stream(bytes.data(), int64_t(bytes.size()));
        EXPECT_FALSE(IsLayersAndObjectsStream(stream));
        EXPECT_EQ(stream.GetPosition(), 0);
        EXPECT_FALSE(view.LoadLayersAndObjectsFromStream(stream));
        EXPECT_EQ(view.ObjectsCount(), 1);
    }
}

// ---- Damaged and hostile blocks ---------------------------------------------------------------

// A block of version "Q" with the given slot entries and the deflated Tail.
std::vector<uint8_t> Block(const std::vector<uint8_t>& Slots, const std::vector<uint8_t>& Tail) {
    // The fields the loader reads ahead of the slots: the magic, a zero length field, and the
    // scale 1.0 at offset 8. Slots supplies the raw slot count and its entries, so the tests can
    // write counts the saver never would.
    TMemoryStream stream;
    stream.WriteBuffer("VLVQ\0\0\0\0", 8);
    const double scale = 1;
    stream.WriteBuffer(&scale, 8);
    stream.WriteBuffer(Slots.data(), int64_t(Slots.size()));
    {
        TZCompressionStream deflated(stream, zcDefault);
        deflated.WriteBuffer(Tail.data(), int64_t(Tail.size()));
        deflated.Finish();
    }
    return Bytes(stream);
}

// Host-order bytes of each value, back to back.
std::vector<uint8_t> Ints(std::initializer_list<int32_t> Values) {
    std::vector<uint8_t> out(Values.size() * 4);
    std::memcpy(out.data(), Values.begin(), out.size());
    return out;
}

// The record of one object as the writer makes it.
std::vector<uint8_t> Record(const TVLVObject& Object) {
    // One object's record alone, without the block's header or count, made by the view's own
    // writer.
    TVistrelVect view(nullptr);
    view.AddObject(Object);
    TMemoryStream stream;
    view.SaveObjectRecord(stream, 0);
    return Bytes(stream);
}

// The object count followed by the records, the form Block deflates.
std::vector<uint8_t> Tail(int32_t Count, const std::vector<uint8_t>& Records) {
    auto out = Ints({Count});
    out.insert(out.end(), Records.begin(), Records.end());
    return out;
}

// In a record of version "Q" the kind sits at 20 and the name length at 46; the fields after it
// move by the name's length.
constexpr size_t KindField = 20;
constexpr size_t NameLength = 46;
// Valid only for an empty name: 46 plus 4 for the name length, then tag, pen colour, pen style,
// pen width, brush colour, brush style, flags, a four-byte and a two-byte field, 29 bytes in all.
// The tests clear names before using this.
constexpr size_t UserDataLength = 75;
// The user-data length's 4 bytes with no user data after them; a bitmap record keeps its slot
// number here.
constexpr size_t KindFieldsStart = 79;

// A view holding one box and a template with a 3 x 3 bitmap, to see that a failed load keeps
// them and the sharing flag.
struct TLoaded {
    // ExpectUnchanged checks each value set up here: one ellipse, the 3 x 3 template, sharing off
    // and scale 7.
    TVistrelVect View{nullptr};
    TLoaded() {
        View.AddObject(Source(vlvkEllipse));
        TVLBitmap own;
        EXPECT_TRUE(own.Allocate(3, 3, TVLPixelFormat::vl24RGB));
        View.SetObjBitmap(VLV_TEMPLATE, &own);
        View.ShareBitmaps = false;
        View.SetMeasureScale(7);
    }
    // Loads Data; true when it loaded. A raised read or inflation error counts as a failure.
    bool Load(const uint8_t* Data, int32_t Length) {
        TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
        // Only stream and zlib errors count as a failed load; any other exception escapes and
        // fails the test.
        try {
            return View.LoadObjectsFromStream(stream);
        } catch (const EStreamError&) {
        } catch (const EZLibError&) {
        }
        return false;
    }
    // The length is narrowed to int32_t, which the test blocks fit.
    bool Load(const std::vector<uint8_t>& Data) { return Load(Data.data(), int32_t(Data.size())); }
    void ExpectUnchanged() {
        EXPECT_EQ(View.ObjectsCount(), 1);
        EXPECT_EQ(View.GetObjectRecord(0)->Kind, vlvkEllipse);
        ASSERT_NE(View.GetObjBitmap(VLV_TEMPLATE), nullptr);
        EXPECT_EQ(View.GetObjBitmap(VLV_TEMPLATE)->GetWidth(), 3);
        EXPECT_FALSE(View.ShareBitmaps);
        EXPECT_DOUBLE_EQ(View.MeasureScale(), 7);
    }
};

TEST(VectIO, DamagedLengthsAndCountsFailWithNothingChanged) {
    TVectUnit unit;
    const auto box = Record(Source(vlvkBox));
    ASSERT_EQ(I32At(box, NameLength), 2);
    auto unnamedSource = Source(vlvkBox);
    unnamedSource.Name.clear();
    const auto unnamed = Record(unnamedSource);
    ASSERT_EQ(I32At(unnamed, UserDataLength), 0);

    auto patched = [](std::vector<uint8_t> Data, size_t Offset, int32_t Value) {
        SetI32(Data, Offset, Value);
        return Data;
    };
    auto user = Source(vlvkUserObject);
    user.Name.clear();
    user.Extension = std::make_unique<TCountingExtension>();
    auto unknown = Record(user);
    const std::string counter = "counter";
    // Turning "counter" into "kounter" gives a class name nobody registered, keeping the record's
    // length unchanged.
    const auto at = std::search(unknown.begin(), unknown.end(), counter.begin(), counter.end());
    ASSERT_NE(at, unknown.end());
    *at = 'k';
    // A one-record group: the unnamed box's head with kind none and a nested count of 1 inserted
    // where the kind's fields begin. The box's trailing byte stays after it, and the nested record
    // has to be appended.
    auto group = patched(unnamed, 0, 0);
    group[KindField] = vlvkNone;
    group.insert(group.begin() + KindFieldsStart, {1, 0, 0, 0});

    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
    };
    const std::vector<TCase> cases = {
        {"negative slot count", Block(Ints({-1}), Tail(0, {}))},
        {"slot count beyond the data", Block(Ints({1000000}), Tail(0, {}))},
        {"negative object count", Block(Ints({0}), Tail(-1, {}))},
        {"object count beyond the data", Block(Ints({0}), Tail(1 << 28, box))},
        {"negative name length", Block(Ints({0}), Tail(1, patched(box, NameLength, -2)))},
        {"name longer than the data",
         Block(Ints({0}), Tail(1, patched(box, NameLength, 0x7FFFFFF0)))},
        {"user data longer than the data",
         Block(Ints({0}), Tail(1, patched(unnamed, UserDataLength, 1 << 30)))},
        {"truncated record", Block(Ints({0}), Tail(1, {box.begin(), box.begin() + 30}))},
        {"kind out of range", Block(Ints({0}), [&] {
             auto data = box;
             data[KindField] = 13;
             return Tail(1, data);
         }())},
        {"group inside a group", Block(Ints({0}), [&] {
             // Complete but for the nesting: group, group, box.
             auto nested = group;
             nested.insert(nested.end(), group.begin(), group.end());
             nested.insert(nested.end(), box.begin(), box.end());
             return Tail(1, nested);
         }())},
        {"unknown extension class", Block(Ints({0}), Tail(1, unknown))},
        {"slot image that is not one", Block(Ints({1, 0x474E5089, 0}), Tail(0, {}))},
        {"tail that is not zlib", [] {
             auto data = Block(Ints({0}), Tail(0, {}));
             data[data.size() - 6] ^= 0x55;
             data[21] = 0x33;
             return data;
         }()},
    };
    // The implausible lengths, up to nearly 2 GiB for the name, must fail before their memory is
    // reserved: all the cases together may raise the peak by less than 256 MiB.
    const int64_t peakBefore = PeakAddressSpaceBytes();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoaded loaded;
        EXPECT_FALSE(loaded.Load(c.Data));
        loaded.ExpectUnchanged();
    }
    EXPECT_LT(PeakAddressSpaceBytes() - peakBefore, int64_t{256} << 20);

    // The same records undamaged load.
    TLoaded loaded;
    // Two objects from box, group, box: the group contributes only its nested box.
    EXPECT_TRUE(loaded.Load(Block(Ints({0}), Tail(2, [&] {
                                      auto data = box;
                                      data.insert(data.end(), group.begin(), group.end());
                                      data.insert(data.end(), box.begin(), box.end());
                                      return data;
                                  }()))));
    EXPECT_EQ(loaded.View.ObjectsCount(), 2);
    EXPECT_FALSE(loaded.View.ShareBitmaps);
    EXPECT_EQ(loaded.View.GetObjBitmap(VLV_TEMPLATE)->GetWidth(), 3);
}

TEST(VectIO, OneRecordAtATime) {
    TVistrelVect view(nullptr);
    auto picture = Picture(3, 2, 0);
    const int32_t index = view.AddObject(Source(vlvkBitmap));
    view.SetObjBitmap(index, picture.get());
    TMemoryStream stream;
    view.SaveObjectRecord(stream, index);
    // The same bitmap record twice, then a group wrapping a third copy, read back one record at a
    // time below.
    view.SaveObjectRecord(stream, index);
    auto unnamed = Source(vlvkBox);
    unnamed.Name.clear();
    auto group = Record(unnamed);
    group[KindField] = vlvkNone;
    group.insert(group.begin() + KindFieldsStart, {1, 0, 0, 0});
    stream.WriteBuffer(group.data(), int64_t(group.size()));
    view.SaveObjectRecord(stream, index);
    stream.SetPosition(0);

    // The view already holds object 0, so the first read lands at 1. With true it shares object
    // 0's slot; with false it keeps no slot at all.
    EXPECT_EQ(view.LoadObjectRecord(stream, 'Q', true), 1);
    EXPECT_EQ(view.GetObjectRecord(1)->BitmapSlot, view.GetObjectRecord(0)->BitmapSlot);
    EXPECT_EQ(view.LoadObjectRecord(stream, 'Q', false), 2);
    EXPECT_EQ(view.GetObjectRecord(2)->BitmapSlot, -1);
    // A group adds its nested record and names no object.
    EXPECT_EQ(view.LoadObjectRecord(stream, 'Q', true), VLV_NONE);
    ASSERT_EQ(view.ObjectsCount(), 4);
    EXPECT_EQ(view.GetObjectRecord(3)->Kind, vlvkBitmap);
    // Each read consumed exactly what SaveObjectRecord wrote, including the record read with
    // false.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST(VectIO, SlotNumbersAndFormatIndicesOutOfRangeAreMended) {
    auto bitmap = Source(vlvkBitmap);
    bitmap.Name.clear();
    auto bitmapRecord = Record(bitmap);
    ASSERT_EQ(I32At(bitmapRecord, KindFieldsStart), -1);
    auto memo = Source(vlvkMemo);
    memo.Name.clear();
    memo.Text = "abc";
    memo.Formats.resize(2);
    memo.FormatIndices = {1, 1, 1};
    auto memoRecord = Record(memo);
    // Text length, text, no font, the indices' flag, then the indices.
    const size_t indices = KindFieldsStart + 4 + 3 + 1 + 1;
    ASSERT_EQ(I32At(memoRecord, indices), 1);
    // Index 2 is past the two formats and -5 is negative; the load mends both to 0, giving {0, 0,
    // 1}.
    SetI32(memoRecord, indices, 2);
    SetI32(memoRecord, indices + 4, -5);

    // -7 is negative, 1 is a slot without an image, and 2 and 1000 lie past the block's two slots;
    // each one comes back as -1.
    for (const int32_t slot : {-7, 1, 2, 1000}) {
        SCOPED_TRACE(slot);
        SetI32(bitmapRecord, KindFieldsStart, slot);
        auto records = bitmapRecord;
        records.insert(records.end(), memoRecord.begin(), memoRecord.end());
        // Slot 0 is empty, slot 1 holds no image either.
        TLoaded loaded;
        ASSERT_TRUE(loaded.Load(Block(Ints({2, 0, 0}), Tail(2, records))));
        EXPECT_EQ(loaded.View.GetObjectRecord(0)->BitmapSlot, -1);
        EXPECT_EQ(loaded.View.GetObjectRecord(1)->FormatIndices, (std::vector<int32_t>{0, 0, 1}));
    }
}

TEST(VectIO, FuzzedBlocksNeverCrashAndFailedLoadsChangeNothing) {
    TVectUnit unit;
    TVistrelVect view(nullptr);
    FillEveryKind(view);
    const auto vlv = SavedObjects(view);
    TMemoryStream all;
    view.SaveLayersAndObjectsToStream(all, -1);
    const int64_t peakBefore = PeakAddressSpaceBytes();
    // A view is made afresh only after a load that succeeded.
    auto loaded = std::make_unique<TLoaded>();
    FuzzParser(
        vlv,
        [&](const uint8_t* Data, int32_t Length) {
            if (loaded->Load(Data, Length))
                loaded = std::make_unique<TLoaded>();
            else
                loaded->ExpectUnchanged();
        },
        1000);
    // Each ALL mutation gets a fresh view with one box, and a failed load must leave that box
    // alone.
    FuzzParser(
        Bytes(all),
        [](const uint8_t* Data, int32_t Length) {
            TVistrelVect loaded(nullptr);
            loaded.AddObject(Source(vlvkBox));
            TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
            bool ok = false;
            try {
                ok = loaded.LoadLayersAndObjectsFromStream(stream);
            } catch (const EStreamError&) {
            } catch (const EZLibError&) {
            }
            if (!ok) {
                EXPECT_EQ(loaded.ObjectsCount(), 1);
            }
        },
        1000);
    // Across both fuzz runs, the peak address space may grow by less than 512 MiB.
    EXPECT_LT(PeakAddressSpaceBytes() - peakBefore, int64_t{512} << 20);
}

// ---- Object undo ------------------------------------------------------------------------------

TEST(VectIO, ObjectUndoEntriesRestoreTheObjects) {
    TVectUnit unit;
    for (const TVLUndoSource source : {vluObject, vluObjectsAndLayers}) {
        SCOPED_TRACE(int(source));
        TVistrelVect view(nullptr);
        ASSERT_TRUE(view.GetVLBitmap()->Allocate(8, 8, TVLPixelFormat::vl24RGB));
        FillEveryKind(view);
        const auto before = SavedObjects(view);
        TVistrelProc* proc = view.GetProc();
        proc->SetUndoLimit(2);
        // The entry is taken before the objects are replaced, so Undo must bring back all 13 and
        // the exact saved bytes.
        proc->SaveUndo(source);
        ASSERT_EQ(proc->GetUndoCount(), 1);
        view.RemoveAllObjects();
        view.AddObject(Source(vlvkLine));
        proc->Undo(false);
        EXPECT_EQ(view.ObjectsCount(), 13);
        EXPECT_EQ(SavedObjects(view), before);
    }
    // A view without objects gives no entry.
    TVistrelView plain(nullptr);
    ASSERT_TRUE(plain.GetVLBitmap()->Allocate(8, 8, TVLPixelFormat::vl24RGB));
    // With no objects to hold, the request adds no entry at all.
    plain.GetProc()->SaveUndo(vluObject);
    EXPECT_EQ(plain.GetProc()->GetUndoCount(), 0);
}

} // namespace
