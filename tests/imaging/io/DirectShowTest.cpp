// The video graph wrapper without graph classes: its tables, the bottom-up frame copy, the idle
// graph, the new-frame messages of the grabber callback and their handling by the view.
#include "imaging/io/VLDirectShow.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/view/ViewPaint.h"
#include "tests/imaging/view/ViewTestSupport.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TGUID FourCCGuid(const char* Code) {
    // Packs the four characters little-endian, so the first character lands in the lowest byte:
    // for "YUY2", 'Y' ends up in bits 0 to 7 and '2' in bits 24 to 31.
    uint32_t d1 = 0;
    for (int i = 3; i >= 0; --i)
        d1 = d1 << 8 | static_cast<uint8_t>(Code[i]);
    // Only the first field depends on the code; every FourCC row shares the remaining fields
    // written here.
    return TGUID{d1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The RGB rows differ only in the first field; the other fields are the same for all seven names.
TGUID RGBGuid(uint32_t D1) {
    return TGUID{D1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}

TEST(DirectShowTables, EverySubtypeHasItsName) {
    std::vector<std::pair<TGUID, std::u16string>> rows;
    for (const char* code : {"CLPL", "YUYV", "IYUV", "YVU9", "Y411", "Y41P", "YUY2", "YVYU", "UYVY",
                             "Y211", "YV12", "CLJR", "IF09", "CPLA", "MJPG", "TVMJ", "WAKE", "CFCC",
                             "IJPG", "Plum", "DVCS", "DVSD", "MDVF", "AYUV", "AI44", "IA44"})
        rows.emplace_back(FourCCGuid(code), StrFromUtf8(code));
    const char16_t* rgb[] = {u"RGB1", u"RGB4", u"RGB8", u"RGB565", u"RGB555", u"RGB24", u"RGB32"};
    // The seven first-field values are consecutive, starting at 0xE436EB78, one per name in array
    // order, so the last is 0xE436EB7E.
    for (uint32_t i = 0; i < 7; ++i)
        rows.emplace_back(RGBGuid(0xE436EB78 + i), rgb[i]);
    rows.emplace_back(
        TGUID{0x297C55AF, 0xE209, 0x4CB3, {0xB7, 0x57, 0xC7, 0x6D, 0x6B, 0x9C, 0x88, 0xA8}},
        u"ARGB1555");
    rows.emplace_back(
        TGUID{0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}},
        u"ARGB4444");
    rows.emplace_back(
        TGUID{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}},
        u"ARGB32");
    // 26 FourCC rows, 7 RGB rows and 3 ARGB rows make 36; the count guards against a code being
    // dropped from the lists above.
    ASSERT_EQ(rows.size(), 36u);
    // Each known identifier must map back to its own name; the loop below then checks that one
    // below the first RGB value, one past the last, and an unlisted code all give an empty name.
    for (const auto& [guid, name] : rows)
        EXPECT_EQ(MediaSubtypeName(guid), name);
    // Neighbours of known identifiers are not known.
    for (const TGUID& unknown :
         {FourCCGuid("H264"), RGBGuid(0xE436EB77), RGBGuid(0xE436EB7F), TGUID{}})
        EXPECT_EQ(MediaSubtypeName(unknown), u"");
}

// Names come out in ascending bit order, joined by single spaces: 0x11 sets bits 0 and 4 and gives
// "NTSC_M PAL_B". A set bit with no table entry adds nothing, so 0x8 alone gives an empty string,
// and the full mask 0x1FFFF7 yields 19 names.
TEST(DirectShowTables, StandardNamesInTableOrder) {
    const struct {
        uint32_t Mask;
        const char16_t* Text;
    } cases[] = {{0x11, u"NTSC_M PAL_B"},
                 {0, u""},
                 {0x8, u""},
                 {0x100000, u"PAL_N_COMBO"},
                 {0x40000 | 0x2, u"NTSC_M_J SECAM_L"},
                 {0x1FFFF7,
                  u"NTSC_M NTSC_M_J NTSC_433 PAL_B PAL_D PAL_H PAL_I PAL_M PAL_N PAL_60 SECAM_B "
                  u"SECAM_D SECAM_G SECAM_H SECAM_K SECAM_K1 SECAM_L SECAM_L1 PAL_N_COMBO"}};
    for (const auto& c : cases)
        EXPECT_EQ(AnalogVideoStandardText(c.Mask), c.Text) << c.Mask;
}

TEST(DirectShowTables, TimeFormatsAndTheirIdentifiers) {
    // All the time-format identifiers share every field but the first; the byte format's first
    // field is lower than the sample and field ones, so the enum order is not the identifier
    // order.
    const auto timeFormat = [](uint32_t D1) {
        return TGUID{D1, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
    };
    const struct {
        TVLDSTimeFormat Code;
        TGUID Guid;
    } cases[] = {{dstfNone, TGUID{}},
                 {dstfFrame, timeFormat(0x7B785570)},
                 {dstfSample, timeFormat(0x7B785572)},
                 {dstfField, timeFormat(0x7B785573)},
                 {dstfByte, timeFormat(0x7B785571)},
                 {dstfMediaTime, timeFormat(0x7B785574)}};
    for (const auto& c : cases) {
        // Both directions are checked for each row, so the mapping must be one to one, including
        // none and the empty identifier.
        EXPECT_TRUE(IsEqualGUID(TimeFormatGuid(c.Code), c.Guid)) << int(c.Code);
        EXPECT_EQ(TimeFormatFromGuid(c.Guid), c.Code);
    }
    // A code outside the listed ones maps to the empty identifier, and an unlisted identifier with
    // the shared tail maps back to none.
    EXPECT_TRUE(IsEqualGUID(TimeFormatGuid(6), TGUID{}));
    EXPECT_EQ(TimeFormatFromGuid(timeFormat(0x7B785575)), dstfNone);
}

// A 24-bit bottom-up DIB whose every byte (padding included) tells its offset.
std::vector<uint8_t> NumberedDIB(size_t Bytes) {
    std::vector<uint8_t> dib(Bytes);
    // Adding i / 251 breaks the 256-byte period of i * 7, so rows at different offsets hold
    // different bytes: byte 1 is 7 and byte 251 is 222.
    for (size_t i = 0; i < Bytes; ++i)
        dib[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return dib;
}

TEST(GrabbedFrame, A321By240FrameCopiesItsRowsOf964Bytes) {
    // A row of 321 pixels at 3 bytes is 963 bytes, and DIB rows are padded to a multiple of 4, so
    // each source row is 964 bytes.
    constexpr int32_t W = 321, H = 240, DibRow = 964;
    const std::vector<uint8_t> dib = NumberedDIB(size_t{DibRow} * H);
    // Changing the bitmap's own scanline alignment changes its stride, so the copy has to honour
    // the destination stride rather than the source's.
    for (const int32_t alignment : {32, 8, 16, 64}) {
        SCOPED_TRACE(alignment);
        TVLBitmap bitmap;
        bitmap.SetBitAlignment(alignment);
        ASSERT_TRUE(bitmap.Allocate(W, H, TVLPixelFormat::vl24RGB));
        bitmap.Fill(0);
        ASSERT_TRUE(CopyBottomUpDIB(dib.data(), static_cast<int64_t>(dib.size()), bitmap));
        for (int32_t y = 0; y < H; ++y) {
            // DIB row 0 is the bottom of the picture, so bitmap row y comes from DIB row H - 1 -
            // y; row 0 starts at 239 * 964 = 230396.
            const uint8_t* expected = dib.data() + size_t(H - 1 - y) * DibRow;
            // Only the 963 pixel bytes are compared, so neither side's padding takes part.
            ASSERT_EQ(std::vector<uint8_t>(bitmap.GetScanline(y), bitmap.GetScanline(y) + W * 3),
                      std::vector<uint8_t>(expected, expected + W * 3))
                << "row " << y;
        }
    }
}

TEST(GrabbedFrame, NothingIsCopiedFromAShortBufferOrIntoAnotherFormat) {
    // Five pixels take 15 bytes, padded to a 16-byte DIB row, so the exact length is 64.
    constexpr int32_t W = 5, H = 4, DibRow = 16;
    const std::vector<uint8_t> dib = NumberedDIB(size_t{DibRow} * H);
    const struct {
        int64_t Length;
        TVLPixelFormat Format;
        bool Copied;
    } cases[] = {{DibRow * H, TVLPixelFormat::vl24RGB, true},
                 {DibRow * H - 1, TVLPixelFormat::vl24RGB, false},
                 {0, TVLPixelFormat::vl24RGB, false},
                 {-1, TVLPixelFormat::vl24RGB, false},
                 {DibRow * H, TVLPixelFormat::vl32RGB, false},
                 {DibRow * H, TVLPixelFormat::vl8g, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Length << " " << int(c.Format));
        TVLBitmap bitmap(W, H, c.Format);
        bitmap.Fill(0);
        EXPECT_EQ(CopyBottomUpDIB(dib.data(), c.Length, bitmap), c.Copied);
        // The bitmap was zero-filled and the source bytes are mostly non-zero, so an all-zero
        // result means nothing was written.
        EXPECT_EQ(bitmap.IsAllZero(), !c.Copied);
    }
    TVLBitmap empty;
    EXPECT_FALSE(CopyBottomUpDIB(dib.data(), DibRow * H, empty));
    TVLBitmap bitmap(W, H, TVLPixelFormat::vl24RGB);
    EXPECT_FALSE(CopyBottomUpDIB(nullptr, DibRow * H, bitmap));
}

TEST(DirectShowGraph, WithoutGraphClassesEveryCallAnswersAsAnIdleGraph) {
    TVLDirectShow graph;
    graph.FileInput = "clip.avi";
    graph.SampleGrabberEnabled = true;
    graph.SetAcceptNextFrame(false);
    // With no graph classes, connecting fails quietly and every later call answers as an idle
    // graph: setters have no effect and getters return none or zero.
    graph.Connect();
    EXPECT_FALSE(graph.Connected());
    EXPECT_TRUE(graph.AcceptNextFrame());
    graph.Run();
    graph.Pause();
    EXPECT_EQ(graph.GetState(), 0);
    graph.SetTimeFormat(dstfMediaTime);
    EXPECT_EQ(graph.GetTimeFormat(), dstfNone);
    EXPECT_EQ(graph.GetDuration(), 0);
    EXPECT_EQ(graph.GetPosition(), 0);
    graph.SetPosition(4000000);
    EXPECT_EQ(graph.GetAverageTimePerFrame(), 0);
    int32_t w = -1, h = -1;
    String subtype = u"x";
    // The outputs start at -1 and "x", so the checks below show the call resets them to zero and
    // empty instead of leaving them as they were.
    graph.GetVideoFormat(w, h, subtype);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(subtype.empty());
    TVLBitmap frame(3, 2, TVLPixelFormat::vl8g);
    frame.Fill(9);
    graph.GetFrame(frame);
    const std::vector<uint8_t> dib(8 * 2, 0xAB);
    graph.CopyGrabbedFrame(dib.data(), static_cast<int64_t>(dib.size()), frame);
    EXPECT_EQ(frame.GetPixelFormat(), TVLPixelFormat::vl8g);
    EXPECT_EQ(frame.GetPixel8(2, 1), 9);
    // Disconnecting keeps the configured input fields; a DVD path fails to connect just as a file
    // input does.
    graph.Disconnect();
    EXPECT_EQ(graph.FileInput, "clip.avi");
    EXPECT_TRUE(graph.SampleGrabberEnabled);
    graph.DVDInputPath = u"/media/dvd";
    graph.Connect();
    EXPECT_FALSE(graph.Connected());
}

// Records the new-frame messages it receives.
class TFrameRecorder : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<LPARAM> Frames;
    bool Done = false;
    void Dispatch(TMessage& Message) override {
        // LParam carries the source graph's address, so the recorder can check which graph posted.
        if (Message.Msg == VLM_DSHOWNEWFRAME) Frames.push_back(Message.LParam);
        // The finish message is posted last, and posted messages are taken in order, so once Done
        // is set every earlier frame message has been dispatched.
        if (Message.Msg == VLM_FINISHWORK) Done = true;
        TCustomControl::Dispatch(Message);
    }
};

TEST(GrabberCallback, BuffersPostFramesOnlyWhileTheOwnerAccepts) {
    TFrameRecorder window(nullptr);
    TVLDirectShow graph;
    graph.SetNotifyWindow(window.Handle(), VLM_DSHOWNEWFRAME, VLM_DSHOWEVENT);
    TVLSampleGrabberCB callback(&graph);
    uint8_t sample[4] = {};
    // SampleCB answers S_OK but posts nothing; only BufferCB posts, so the three expected entries
    // come from the three accepted buffers.
    EXPECT_EQ(callback.SampleCB(0, sample), S_OK);
    const bool accepted[] = {true, true, false, true};
    for (const bool accept : accepted) {
        graph.SetAcceptNextFrame(accept);
        EXPECT_EQ(callback.BufferCB(0.04, sample, 4), S_OK);
    }
    PostMessage(window.Handle(), VLM_FINISHWORK, 0, 0);
    PumpUntil([&] { return window.Done; });
    const auto self = reinterpret_cast<LPARAM>(&graph);
    EXPECT_EQ(window.Frames, (std::vector<LPARAM>{self, self, self}));
}

TEST(DirectShowView, FramesAndEventsOfASourceNotConnectedFireNothing) {
    TViewOnForm on(20, 20);
    TVistrelView& view = *on.View;
    TVLDirectShow graph;
    int frames = 0, events = 0;
    view.OnDShowNewFrame = [&](TObject*) { ++frames; };
    view.OnDShowEvent = [&](TObject*) { ++events; };
    bool finished = false;
    view.SetOnFinishWork([&](TObject*) { finished = true; });
    graph.SetAcceptNextFrame(false);
    const auto source = reinterpret_cast<LPARAM>(&graph);
    // Both a graph that is not connected and a null source are posted, and neither may reach the
    // frame or event handlers.
    for (const LPARAM lParam : {source, LPARAM{0}}) {
        PostMessage(view.Handle(), VLM_DSHOWNEWFRAME, 0, lParam);
        PostMessage(view.Handle(), VLM_DSHOWEVENT, 0, lParam);
    }
    PostMessage(view.Handle(), VLM_FINISHWORK, 0, 0);
    PumpUntil([&] { return finished; });
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(graph.AcceptNextFrame());
}

TEST(DirectShowView, TheIOComponentsGraphPostsToTheViewsWindow) {
    TViewOnForm on(20, 20);
    TVistrelView& view = *on.View;
    TVistrelIO& io = *view.GetIO();
    TVLDirectShow* graph = io.GetDirectShow();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(io.GetDirectShow(), graph);
    EXPECT_EQ(graph->NotifyWindow(), view.Handle());
    EXPECT_EQ(graph->NewFrameMessage(), VLM_DSHOWNEWFRAME);
    EXPECT_EQ(graph->EventMessage(), VLM_DSHOWEVENT);
    // The notify target is overwritten, then UpdateDShowNotifyWindow restores the view's window
    // and both message ids.
    graph->SetNotifyWindow(nullptr, 1, 2);
    io.UpdateDShowNotifyWindow();
    EXPECT_EQ(graph->NotifyWindow(), view.Handle());
    EXPECT_EQ(graph->NewFrameMessage(), VLM_DSHOWNEWFRAME);
    EXPECT_EQ(graph->EventMessage(), VLM_DSHOWEVENT);

    // A component with no owner has no window, so its graph's target stays null even after an
    // update.
    TVistrelIO alone(nullptr);
    EXPECT_EQ(alone.GetDirectShow()->NotifyWindow(), nullptr);
    alone.UpdateDShowNotifyWindow();
    EXPECT_EQ(alone.GetDirectShow()->NotifyWindow(), nullptr);
}

} // namespace
