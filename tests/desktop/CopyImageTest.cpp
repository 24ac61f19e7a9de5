// The viewer's Copy Image on the X11 clipboard, read back by xclip as image/png, before and after
// quarter turns, compared with ImageMagick's reading and Pillow's turns of the same file, and the
// message loop going on while another program takes a large copied picture; no paste has the
// main thread make a picture file, and a paste waiting for the PNG is answered when the contents
// go first; a key right after the copy of a large picture is handled before its bitmap is made,
// a second copy never waits for the first one's thread, a turn right after a copy leaves what
// was copied, and copies of a large picture followed by a step copy no rows on the main thread
// and let the picture's memory go once made; two answers to one window both come whole, a
// requestor gone at once holds no transfer, a paste cut by the program's end is never taken for
// whole, every paste asked at the program's end is answered, and the PRIMARY selection is not
// answered with the picture; a MULTIPLE request for the PNG and the BMP file gets each as it is
// made, and one naming one property for both gets the first alone; a paste lets its bytes go once
// taken, has few made ahead of a reader that waits, goes in chunks of all that is made, and one
// whose reader ends stops the making of its picture. Runs on the Xvfb display the X11 clipboard
// tests start for this program.
#include "app/FileCommands.h"
#include "app/formMain.h"
#include "app/formMessage.h"

#include "imaging/core/VLLargeBlocks.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/view/VistrelView.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/GlobalMemory.h"
#include "platform/ui/Clipbrd.h"
#include "platform/ui/Menus.h"
#include "platform/ui/MimeFormats.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/desktop/XcbPaste.h"
#include "tests/desktop/XclipTool.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/system/ThreadWork.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>
#include <png.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

using enum TVLPixelFormat;

// The clipboard's PNGs made: the writer computes its header's CRC in one call.
std::atomic<int64_t> PngWriters{0};

// While armed, holds every PNG writer that comes to it (once its gate is open, when it has one)
// until the test lets it go: the clipboard's PNG is then still being made when a request or a key
// comes, however fast or busy the machine.
class TPngHold {
public:
    explicit TPngHold(bool Gated = false) : FGated(Gated) {}
    void Arm() {
        const std::lock_guard lock(FLock);
        FArmed = true;
        FLetGo = false;
        FOpen = !FGated;
    }
    void LetGo() {
        const std::lock_guard lock(FLock);
        FArmed = false;
        FLetGo = true;
        FChanged.notify_all();
    }
    void OpenGate() {
        const std::lock_guard lock(FLock);
        FOpen = true;
    }
    // On the writer's thread. A give-up limit lets a writer that nobody lets go on all the same:
    // the hold is over then.
    void Wait() {
        std::unique_lock lock(FLock);
        if (!FArmed || !FOpen) return;
        FHolding = true;
        FChanged.wait_for(lock, std::chrono::minutes(1), [this] { return FLetGo; });
        FHolding = false;
        FArmed = false;
    }
    // True while a writer waits.
    bool Holding() {
        const std::lock_guard lock(FLock);
        return FHolding;
    }

private:
    const bool FGated;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FArmed = false;
    bool FLetGo = false;
    bool FHolding = false;
    bool FOpen = false;
};

// Holds a PNG writer before its header goes anywhere.
TPngHold PngHold;
// Holds a PNG writer before it deflates a band of rows after its header's: the writer deflates the
// first band of 64 rows in one call before it writes the header, which goes with that band, and
// the other bands after. Its gate opens at the header, so that the writing of a PNG stopped
// before the hold was armed is not taken for this one.
TPngHold RowHold(true);
// Bands of rows deflated.
std::atomic<int64_t> PngBands{0};

// Arms the hold for its lifetime.
struct TPngHeld {
    TPngHeld() { PngHold.Arm(); }
    ~TPngHeld() { PngHold.LetGo(); }
    TPngHeld(const TPngHeld&) = delete;
    TPngHeld& operator=(const TPngHeld&) = delete;
};

extern "C" uLong crc32(uLong Crc, const Bytef* Bytes, uInt Length) {
    using TCrc = uLong (*)(uLong, const Bytef*, uInt);
    static const auto crc = reinterpret_cast<TCrc>(dlsym(RTLD_NEXT, "crc32"));
    if (Length == 17 && std::memcmp(Bytes, "IHDR", 4) == 0) {
        ++PngWriters;
        PngHold.Wait();
        RowHold.OpenGate();
    }
    return crc(Crc, Bytes, Length);
}

extern "C" int deflate(z_streamp Stream, int Flush) {
    using TDeflate = int (*)(z_streamp, int);
    static const auto pack = reinterpret_cast<TDeflate>(dlsym(RTLD_NEXT, "deflate"));
    ++PngBands;
    RowHold.Wait();
    return pack(Stream, Flush);
}

namespace {

// The clipboard's image/png, written to Png, read by xclip while the message loop serves it;
// xclip is stopped after Seconds, a give-up limit.
bool ClipboardPng(const std::string& Png, int Seconds = 120) {
    auto run = std::async(std::launch::async, [Seconds] {
        std::string bytes;
        const bool done = RunTool("timeout " + std::to_string(Seconds) +
                                      " xclip -selection clipboard -o -t image/png",
                                  bytes);
        return done ? bytes : std::string();
    });
    PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const std::string bytes = run.get();
    WriteFileBytes(Png, bytes);
    return !bytes.empty();
}

std::string Pixels(const std::string& Command) {
    std::string pixels;
    EXPECT_TRUE(RunTool(Command, pixels)) << Command;
    return pixels;
}

std::string MagickRgb(const std::string& File) {
    return Pixels("convert '" + File + "' -depth 8 rgb:-");
}

// The size ("WIDTH x HEIGHT") and the pixels (red, green, blue) of File as ImageMagick reads it,
// from one run of it: a large picture takes it seconds to read.
struct TMagickPicture {
    std::string Size;
    std::string Rgb;
};

TMagickPicture MagickPicture(const std::string& File) {
    const std::string ppm = Pixels("convert '" + File + "' -depth 8 ppm:-");
    // "P6", the width, height and largest level, each after white space or a comment line,
    // then one white space before the rows.
    size_t at = 2;
    int64_t numbers[3] = {};
    for (int64_t& number : numbers) {
        while (at < ppm.size() && (std::isspace(uint8_t(ppm[at])) || ppm[at] == '#'))
            at = ppm[at] == '#' ? ppm.find('\n', at) : at + 1;
        for (; at < ppm.size() && std::isdigit(uint8_t(ppm[at])) && number < 100000; ++at)
            number = number * 10 + (ppm[at] - '0');
    }
    if (!ppm.starts_with("P6") || numbers[2] != 255 || at >= ppm.size()) return {};
    return {std::to_string(numbers[0]) + " x " + std::to_string(numbers[1]), ppm.substr(at + 1)};
}

std::string PillowTurned(const std::string& File, const char* Turn) {
    return Pixels(std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "sys.stdout.buffer.write(Image.open(sys.argv[1]).transpose(Image.") +
                  Turn + ").convert('RGB').tobytes())\" '" + File + "'");
}

// File's pixels (red, green, blue) as Pillow reads them: ImageMagick's policy here refuses a
// picture wider than 16,000 pixels.
std::string PillowRgb(const std::string& File) {
    return Pixels("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                  "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                  File + "'");
}

// A 37 x 23 PNG of seeded random pixels.
void WritePicture(const std::string& Path) {
    TVistrelIO writer(nullptr);
    TVLBitmap& bitmap = *writer.GetBitmap();
    bitmap.Allocate(37, 23, vl24RGB);
    std::mt19937 random(37);
    for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37 * 3; ++x)
            bitmap.GetScanline(y)[x] = static_cast<uint8_t>(random());
    writer.SaveToFilePNG(StrFromUtf8(Path));
    ASSERT_FALSE(writer.AbortingFlag);
}

// Watches the main thread's message loop while another program pastes: at the first request for
// the clipboard's Target (image/png, or MULTIPLE) it sends a key press to Window, a window of ours,
// and it notes when the loop handles that key, whether the paste had ended then, and the fresh
// memory the main thread had touched at both.
class TPasteWatch final : public QAbstractNativeEventFilter {
public:
    TPasteWatch(xcb_connection_t* Connection, xcb_window_t Window, xcb_atom_t Target,
                const std::atomic<bool>& Pasted)
        : FConnection(Connection), FWindow(Window), FTarget(Target), FPasted(Pasted) {}

    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        if (Type != "xcb_generic_event_t") return false;
        const uint8_t type = static_cast<const xcb_generic_event_t*>(Message)->response_type & 0x7F;
        if (type == XCB_SELECTION_REQUEST && !Requested &&
            static_cast<const xcb_selection_request_event_t*>(Message)->target == FTarget) {
            Requested = true;
            TouchedAtRequest = TouchedBytes(CurrentThreadId());
            xcb_key_press_event_t key{};
            key.response_type = XCB_KEY_PRESS;
            key.detail = 38;
            key.event = FWindow;
            key.same_screen = 1;
            char event[32] = {};
            std::memcpy(event, &key, sizeof key);
            xcb_send_event(FConnection, 0, FWindow, XCB_EVENT_MASK_NO_EVENT, event);
            xcb_flush(FConnection);
            return false;
        }
        if (type != XCB_KEY_PRESS || !Requested || KeyHandled) return false;
        KeyHandled = true;
        PastedAtKey = FPasted;
        const auto* mime = dynamic_cast<const platform::detail::TDesktopMimeData*>(
            QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
        MakingAtKey = mime != nullptr && mime->MakingPicture();
        TouchedAtKey = TouchedBytes(CurrentThreadId());
        // The PNG, held at its start until now, may be made.
        PngHold.LetGo();
        return true;
    }

    bool Requested = false;
    bool KeyHandled = false;
    bool PastedAtKey = false;
    bool MakingAtKey = false; // the PNG was still being made when the key was handled
    int64_t TouchedAtRequest = -1;
    int64_t TouchedAtKey = -1;

private:
    xcb_connection_t* FConnection;
    xcb_window_t FWindow;
    xcb_atom_t FTarget;
    const std::atomic<bool>& FPasted;
};

class CopyImage : public testing::Test {
protected:
    void SetUp() override {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (platform == nullptr || std::string(platform) != "xcb")
            GTEST_SKIP() << "the Xvfb display did not start";
        for (const char* tool : {"xclip", "convert"})
            if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
        if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
            SV_SKIP_WITHOUT_REFERENCE("/usr/bin/python3 with Pillow missing");
    }
    ScratchFolder Folder;
};

} // namespace

TEST_F(CopyImage, TheClipboardHoldsThePictureAndItsTurns) {
    const std::string source = Folder.File("picture.png");
    ASSERT_NO_FATAL_FAILURE(WritePicture(source));
    const std::vector<uint8_t> file = Folder.Read("picture.png");
    TVistrelView view(nullptr);
    view.GetIO()->LoadFromFile(StrFromUtf8(source));
    ASSERT_FALSE(view.GetVLBitmap()->IsEmpty());

    struct Step {
        int Turns; // quarter turns before the copy: 1 left, -1 right
        const char* PillowTurn;
    };
    for (const Step& step : {Step{0, nullptr}, Step{1, "ROTATE_90"}, Step{-2, "ROTATE_270"}}) {
        SCOPED_TRACE(step.Turns);
        for (int i = 0; i < std::abs(step.Turns); ++i)
            ASSERT_TRUE(RotatePicture(view, step.Turns > 0));
        const TVLLocation location = view.GetVLBitmap()->GetLocation();
        ASSERT_TRUE(CopyPictureToClipboard(*view.GetVLBitmap()));
        // The view's own bitmap stays where it was: only a copy went to a device bitmap.
        EXPECT_EQ(view.GetVLBitmap()->GetLocation(), location);
        const std::string png = Folder.File("clip" + std::to_string(step.Turns) + ".png");
        ASSERT_TRUE(ClipboardPng(png));
        const std::string expected =
            step.PillowTurn == nullptr ? MagickRgb(source) : PillowTurned(source, step.PillowTurn);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(MagickRgb(png) == expected) << "the clipboard's picture differs";
    }
    EXPECT_TRUE(Folder.Read("picture.png") == file) << "the file changed";
}

// The same through the main window's menu items: Ctrl+C after Rotate Left and Rotate Right.
TEST_F(CopyImage, TheWindowsCommandsCopyThePictureAsTurned) {
    const std::string source = Folder.File("picture.png");
    ASSERT_NO_FATAL_FAILURE(WritePicture(source));
    const std::vector<uint8_t> file = Folder.Read("picture.png");
    raster::InitializeRasterLibrary();
    fMessage = new TfMessage(nullptr);
    auto main = std::make_unique<TfMain>(nullptr);
    main->OpenPath(StrFromUtf8(source));
    ASSERT_EQ(main->CurrentIndex, 0);

    struct Step {
        TMenuItem* Turn;        // the item clicked before the copy, if any
        const char* PillowTurn; // the picture on the clipboard then; nil: as in the file
    };
    for (const Step& step :
         {Step{nullptr, nullptr}, Step{main->miRotateLeft, "ROTATE_90"},
          Step{main->miRotateRight, nullptr}, Step{main->miRotateRight, "ROTATE_270"}}) {
        SCOPED_TRACE(step.PillowTurn == nullptr ? "as in the file" : step.PillowTurn);
        if (step.Turn != nullptr) step.Turn->Click();
        fMessage->HideNow();
        main->miCopyImage->Click();
        EXPECT_TRUE(fMessage->Visible());
        const std::string png = Folder.File("window.png");
        ASSERT_TRUE(ClipboardPng(png));
        const std::string expected =
            step.PillowTurn == nullptr ? MagickRgb(source) : PillowTurned(source, step.PillowTurn);
        EXPECT_TRUE(MagickRgb(png) == expected) << "the clipboard's picture differs";
    }
    EXPECT_TRUE(Folder.Read("picture.png") == file) << "the file changed";

    main.reset();
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}

// A picture whose 32-bit image is beyond the toolkit's image-reader limit (128 MiB) reaches the
// clipboard whole, every pixel in its place.
TEST_F(CopyImage, APictureBeyondTheImageReadersLimitReachesTheClipboard) {
    constexpr int32_t size = 6000;
    TVLBitmap picture(size, size, vl24RGB);
    // Rows in memory are blue, green, red; the expected picture is red, green, blue.
    std::string expected(size_t{size} * size * 3, '\0');
    char* out = expected.data();
    for (int32_t y = 0; y < size; ++y) {
        uint8_t* row = picture.GetScanline(y);
        for (int32_t x = 0; x < size; ++x, row += 3, out += 3) {
            row[0] = static_cast<uint8_t>(x * 3 + y);
            row[1] = static_cast<uint8_t>(x + y * 5);
            row[2] = static_cast<uint8_t>(x ^ y);
            out[0] = static_cast<char>(row[2]);
            out[1] = static_cast<char>(row[1]);
            out[2] = static_cast<char>(row[0]);
        }
    }
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    const std::string png = Folder.File("big.png");
    ASSERT_TRUE(ClipboardPng(png, 300));
    const TMagickPicture pasted = MagickPicture(png);
    EXPECT_EQ(pasted.Size, "6000 x 6000");
    EXPECT_TRUE(pasted.Rgb == expected) << "the clipboard's picture differs";
}

// Another program takes a large copied picture as image/png while a key comes, asking for that
// type alone (xclip) or among the targets of a MULTIPLE request (as clipboard managers do): the
// message loop handles the key while the PNG is still being made (its writer is held at its start
// until the key has been handled), and the main thread has not made the PNG meanwhile (the fresh
// memory it touched from the request to the key holds no picture of 36 MB); the picture pasted is
// the one copied.
TEST_F(CopyImage, TheWindowHandlesKeysWhileAnotherProgramPastesALargePicture) {
    TurnOffLargePages();
    constexpr int32_t width = 4000, height = 3000;
    TVLBitmap picture(width, height, vl24RGB);
    std::string expected(size_t{width} * height * 3, '\0');
    char* out = expected.data();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = picture.GetScanline(y);
        for (int32_t x = 0; x < width; ++x, row += 3, out += 3) {
            row[0] = static_cast<uint8_t>(x * 7 + y * 3);
            row[1] = static_cast<uint8_t>((x ^ y) + (x >> 4));
            row[2] = static_cast<uint8_t>(x * y >> 5);
            out[0] = static_cast<char>(row[2]);
            out[1] = static_cast<char>(row[1]);
            out[2] = static_cast<char>(row[0]);
        }
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* Name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name),
            nullptr);
        const xcb_atom_t found = reply == nullptr ? xcb_atom_t{XCB_ATOM_NONE} : reply->atom;
        std::free(reply);
        return found;
    };
    for (const bool multiple : {false, true}) {
        SCOPED_TRACE(multiple ? "MULTIPLE" : "image/png alone");
        // A new copy each time: its PNG is made only once asked for.
        const TPngHeld pngHeld;
        ASSERT_TRUE(CopyPictureToClipboard(picture));
        QWindow window;
        window.create();
        std::atomic<bool> pasted{false};
        TPasteWatch watch(connection, static_cast<xcb_window_t>(window.winId()),
                          atom(multiple ? "MULTIPLE" : "image/png"), pasted);
        qGuiApp->installNativeEventFilter(&watch);
        auto run = std::async(std::launch::async, [&pasted, multiple] {
            std::string bytes;
            if (multiple) {
                bytes = sv_test::XcbPaste("image/png", {.Multiple = true}).value_or("");
            } else if (!RunTool("timeout 600 xclip -selection clipboard -o -t image/png", bytes)) {
                bytes.clear();
            }
            pasted = true;
            return bytes;
        });
        PumpUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        qGuiApp->removeNativeEventFilter(&watch);

        ASSERT_TRUE(watch.Requested) << "no request came";
        ASSERT_TRUE(watch.KeyHandled) << "the key was never handled";
        EXPECT_FALSE(watch.PastedAtKey) << "the key waited for the paste";
        EXPECT_TRUE(watch.MakingAtKey) << "the key waited for the PNG";
        EXPECT_LT(watch.TouchedAtKey - watch.TouchedAtRequest, int64_t{16} << 20)
            << "the main thread made the PNG before it handled the key";
        const std::string file = Folder.File(multiple ? "multiple.png" : "pasted.png");
        WriteFileBytes(file, run.get());
        const TMagickPicture read = MagickPicture(file);
        EXPECT_EQ(read.Size, "4000 x 3000");
        EXPECT_TRUE(read.Rgb == expected) << "the pasted picture differs";
    }
}

namespace {

// A 24-bit picture of seeded noise, which no compression makes small or fast. Its rows are
// copied from one 4 MB run of noise made once, each from an offset far from its neighbours':
// noise drawn afresh for each pixel of the large pictures took more time than the pastes tested.
void FillWithNoise(TVLBitmap& Picture) {
    static const std::vector<uint8_t> noise = [] {
        std::vector<uint8_t> bytes(size_t{4} << 20);
        std::mt19937 random(7);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            const uint32_t bits = random();
            std::memcpy(bytes.data() + i, &bits, 4);
        }
        return bytes;
    }();
    const auto rowBytes = static_cast<size_t>(Picture.GetWidth()) * 3;
    for (int32_t y = 0; y < Picture.GetHeight(); ++y)
        std::memcpy(Picture.GetScanline(y),
                    noise.data() + static_cast<size_t>(y) * 1000003 % (noise.size() - rowBytes),
                    rowBytes);
}

// The picture's pixels as red, green, blue.
std::string RgbOf(TVLBitmap& Picture) {
    std::string rgb(static_cast<size_t>(Picture.GetWidth()) * Picture.GetHeight() * 3, '\0');
    char* out = rgb.data();
    for (int32_t y = 0; y < Picture.GetHeight(); ++y) {
        const uint8_t* row = Picture.GetScanline(y);
        for (int32_t x = 0; x < Picture.GetWidth(); ++x, row += 3, out += 3) {
            out[0] = static_cast<char>(row[2]);
            out[1] = static_cast<char>(row[1]);
            out[2] = static_cast<char>(row[0]);
        }
    }
    return rgb;
}

} // namespace

// Other programs ask a copied 12-megapixel picture for the types the toolkit would make on the
// main thread (a JPEG, a portable pixmap, a TIFF): none is offered, each request is refused, and
// the main thread touched no fresh memory of a picture's size while it answered. The PNG and the
// BMP file are offered, made elsewhere: the main thread touches no such memory either while it
// sends the BMP file, which holds the picture.
TEST_F(CopyImage, NoPasteHasTheMainThreadMakeAPictureFile) {
    TurnOffLargePages();
    TVLBitmap picture(4000, 3000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    const std::string targets = sv_test::Xclip("-o -t TARGETS");
    for (const char* type : {"image/png", "image/bmp"})
        EXPECT_NE(targets.find(type), std::string::npos) << type << " missing: " << targets;
    for (const char* type : {"image/jpeg", "image/x-portable-pixmap", "image/tiff"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(targets.find(type), std::string::npos) << targets;
        const int64_t before = TouchedBytes(CurrentThreadId());
        const std::string pasted = sv_test::Xclip(std::string("-o -t ") + type);
        EXPECT_TRUE(pasted.empty()) << pasted.size() << " bytes pasted";
        EXPECT_LT(TouchedBytes(CurrentThreadId()) - before, int64_t{16} << 20)
            << "the main thread made the picture file";
    }
    const int64_t before = TouchedBytes(CurrentThreadId());
    const std::string bmp = sv_test::Xclip("-o -t image/bmp");
    EXPECT_LT(TouchedBytes(CurrentThreadId()) - before, int64_t{16} << 20)
        << "the main thread made the BMP file";
    const std::string file = Folder.File("pasted.bmp");
    WriteFileBytes(file, bmp);
    EXPECT_TRUE(MagickRgb(file) == RgbOf(picture)) << "the pasted BMP file differs";
}

// A slow reader pastes a copied 12-megapixel picture of noise (a PNG of some 36 MB, sent in
// pieces by the INCR protocol): it reads each piece in parts of 64 KiB with a pause after each,
// so that one piece takes it far longer than a fast reader needs for the whole. It gets all of
// it, the same bytes a fast paste (xclip) gets, the picture copied.
TEST_F(CopyImage, ASlowReaderOfALargePasteGetsAllOfIt) {
    TurnOffLargePages();
    TVLBitmap picture(4000, 3000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    auto run = std::async(std::launch::async, [] {
        return sv_test::XcbPaste("image/png",
                                 {.PartBytes = 64 << 10, .Pause = std::chrono::milliseconds(25)});
    });
    PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const std::optional<std::string> slow = run.get();
    ASSERT_TRUE(slow.has_value()) << "the slow paste was given up";
    const std::string fast = sv_test::Xclip("-o -t image/png");
    ASSERT_FALSE(fast.empty());
    EXPECT_EQ(slow->size(), fast.size());
    EXPECT_TRUE(*slow == fast) << "the slow paste differs";
    const std::string file = Folder.File("slow.png");
    WriteFileBytes(file, *slow);
    EXPECT_TRUE(MagickRgb(file) == RgbOf(picture)) << "the pasted picture differs";
}

// A paste of a 48-megapixel picture asks for its PNG while the PNG is being made (its writer held
// at its start), and the clipboard's contents go before it is made, as at the program's end: the
// paste is refused at once, while the message loop, which would have handed the request back,
// runs no more.
TEST_F(CopyImage, APasteWaitingForThePngIsRefusedWhenTheContentsGo) {
    TVLBitmap picture(8000, 6000, vl24RGB);
    FillWithNoise(picture);
    std::optional<TPngHeld> pngHeld;
    pngHeld.emplace();
    ASSERT_TRUE(CopyPictureToClipboard(picture));

    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    xcb_intern_atom_reply_t* png =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 9, "image/png"), nullptr);
    ASSERT_NE(png, nullptr);
    const xcb_atom_t pngAtom = png->atom;
    std::free(png);
    // Sees the request before the clipboard's filter holds it back.
    struct TRequestSeen final : QAbstractNativeEventFilter {
        explicit TRequestSeen(xcb_atom_t Png) : FPng(Png) {}
        bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
            const auto* event = static_cast<const xcb_generic_event_t*>(Message);
            if (Type == "xcb_generic_event_t" &&
                (event->response_type & 0x7F) == XCB_SELECTION_REQUEST &&
                static_cast<const xcb_selection_request_event_t*>(Message)->target == FPng)
                Seen = true;
            return false;
        }
        xcb_atom_t FPng;
        bool Seen = false;
    } watch(pngAtom);
    qGuiApp->installNativeEventFilter(&watch);
    auto run = std::async(std::launch::async, [] {
        std::string status;
        RunTool("timeout 120 xclip -selection clipboard -o -t image/png > /dev/null; echo $?",
                status);
        return status;
    });
    PumpUntil([&] { return watch.Seen; });
    qGuiApp->removeNativeEventFilter(&watch);
    const auto* held = dynamic_cast<const platform::detail::TDesktopMimeData*>(
        QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
    ASSERT_NE(held, nullptr);
    const bool making = held->MakingPicture();
    QGuiApplication::clipboard()->setText(QStringLiteral("other contents"));
    pngHeld.reset();
    ASSERT_TRUE(making) << "the PNG was made before the contents went";
    const std::string status = run.get();
    EXPECT_EQ(status, "1\n") << "xclip was not refused (124: it waited until it was stopped)";
}

namespace {

// Notes when the main thread's message loop handles a key press sent to Window, and the fresh
// memory the main thread had touched then.
class TKeyWatch final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        if (Type != "xcb_generic_event_t" || KeyHandled) return false;
        if ((static_cast<const xcb_generic_event_t*>(Message)->response_type & 0x7F) !=
            XCB_KEY_PRESS)
            return false;
        KeyHandled = true;
        TouchedAtKey = TouchedBytes(CurrentThreadId());
        return true;
    }

    bool KeyHandled = false;
    int64_t TouchedAtKey = -1;
};

void SendKey(xcb_connection_t* Connection, xcb_window_t Window) {
    xcb_key_press_event_t key{};
    key.response_type = XCB_KEY_PRESS;
    key.detail = 38;
    key.event = Window;
    key.same_screen = 1;
    char event[32] = {};
    std::memcpy(event, &key, sizeof key);
    xcb_send_event(Connection, 0, Window, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(Connection);
}

// The rows of a 24-bit picture as a packed bitmap holds them: bottom-up, each padded to 4 bytes.
std::string PackedRows(TVLBitmap& Picture) {
    const auto stride = static_cast<size_t>((Picture.GetWidth() * 3 + 3) / 4 * 4);
    std::string rows(stride * static_cast<size_t>(Picture.GetHeight()), '\0');
    for (int32_t y = 0; y < Picture.GetHeight(); ++y)
        std::memcpy(rows.data() + stride * static_cast<size_t>(Picture.GetHeight() - 1 - y),
                    Picture.GetScanline(y), static_cast<size_t>(Picture.GetWidth()) * 3);
    return rows;
}

} // namespace

// Ctrl+C of a 48-megapixel picture, and a key right after it: the message loop handles the key
// having touched no more fresh memory than one copy of the picture's rows (the bitmap for the
// clipboard and its PNG are made elsewhere). The clipboard offers the bitmap and its PNG at once,
// and a paste into our own window right after the copy gets the picture.
TEST_F(CopyImage, TheWindowHandlesAKeyRightAfterALargePictureIsCopied) {
    TurnOffLargePages();
    TVLBitmap picture(8000, 6000, vl24RGB);
    FillWithNoise(picture);
    const int64_t pictureBytes = int64_t{8000} * 6000 * 3;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    QWindow window;
    window.create();
    TKeyWatch watch;
    qGuiApp->installNativeEventFilter(&watch);

    const int64_t before = TouchedBytes(CurrentThreadId());
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    SendKey(x11->connection(), static_cast<xcb_window_t>(window.winId()));
    PumpUntil([&] { return watch.KeyHandled; });
    qGuiApp->removeNativeEventFilter(&watch);
    ASSERT_TRUE(watch.KeyHandled) << "the key was never handled";
    EXPECT_LT(watch.TouchedAtKey - before, pictureBytes + pictureBytes / 2)
        << "the main thread made the clipboard's bitmap before it handled the key";

    const std::string targets = sv_test::Xclip("-o -t TARGETS");
    for (const char* type : {"image/png", "application/x-solvaneview-cf-8"})
        EXPECT_NE(targets.find(type), std::string::npos) << type << " missing: " << targets;

    TBitmap pasted;
    Clipboard()->AssignTo(&pasted);
    ASSERT_EQ(pasted.Width(), 8000);
    ASSERT_EQ(pasted.Height(), 6000);
    for (int32_t y = 0; y < 6000; ++y)
        ASSERT_EQ(std::memcmp(pasted.ScanLine(y), picture.GetScanline(y), 8000 * 3), 0) << y;
}

// A quarter turn, and an edit of the turned picture, right after Ctrl+C: another program takes
// the picture as it was copied, as its PNG and as its bitmap.
TEST_F(CopyImage, ATurnRightAfterTheCopyLeavesTheCopiedPicture) {
    TVistrelView view(nullptr);
    TVLBitmap& shown = *view.GetVLBitmap();
    ASSERT_TRUE(shown.Allocate(2000, 1500, vl24RGB));
    FillWithNoise(shown);
    const std::string expected = RgbOf(shown);
    const std::string rows = PackedRows(shown);

    ASSERT_TRUE(CopyPictureToClipboard(shown));
    ASSERT_TRUE(RotatePicture(view, true));
    view.GetVLBitmap()->Fill(0);

    const std::string png = Folder.File("turned.png");
    ASSERT_TRUE(ClipboardPng(png));
    const TMagickPicture pasted = MagickPicture(png);
    EXPECT_EQ(pasted.Size, "2000 x 1500");
    EXPECT_TRUE(pasted.Rgb == expected) << "the clipboard's picture differs";
    const std::string dib = sv_test::Xclip("-o -t application/x-solvaneview-cf-8");
    ASSERT_GE(dib.size(), rows.size());
    EXPECT_TRUE(dib.substr(dib.size() - rows.size()) == rows) << "the clipboard's bitmap differs";
}

// Another program asks for the bitmap of a 48-megapixel picture right after Ctrl+C, before it is
// made: the request is held, so that a key sent when it comes is handled while the bitmap is
// still being made (a main thread that made or waited for the bitmap to answer would handle the
// key only once it is made), and the program gets the bitmap as copied.
TEST_F(CopyImage, ARequestForTheBitmapBeforeItIsMadeLeavesTheWindowServingKeys) {
    TVLBitmap picture(8000, 6000, vl24RGB);
    FillWithNoise(picture);
    const int64_t pictureBytes = int64_t{8000} * 6000 * 3;
    const std::string rows = Folder.File("rows");
    WriteFileBytes(rows, PackedRows(picture));
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    static constexpr char dibType[] = "application/x-solvaneview-cf-8";
    xcb_intern_atom_reply_t* dib = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof dibType - 1, dibType), nullptr);
    ASSERT_NE(dib, nullptr);
    QWindow window;
    window.create();
    // Sees the request before the clipboard's filter holds it back.
    struct TRequestWatch final : QAbstractNativeEventFilter {
        bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
            if (Type != "xcb_generic_event_t") return false;
            const uint8_t type =
                static_cast<const xcb_generic_event_t*>(Message)->response_type & 0x7F;
            const auto* mime = dynamic_cast<const platform::detail::TDesktopMimeData*>(
                QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
            if (type == XCB_SELECTION_REQUEST && !Requested &&
                static_cast<const xcb_selection_request_event_t*>(Message)->target == Dib) {
                Requested = true;
                MadeBeforeRequest = mime == nullptr || !mime->MakingBitmap();
                SendKey(Connection, Window);
                return false;
            }
            if (type != XCB_KEY_PRESS || !Requested || KeyHandled) return false;
            KeyHandled = true;
            MakingAtKey = mime != nullptr && mime->MakingBitmap();
            return true;
        }
        xcb_connection_t* Connection = nullptr;
        xcb_window_t Window = 0;
        xcb_atom_t Dib = 0;
        bool Requested = false;
        bool MadeBeforeRequest = false;
        bool KeyHandled = false;
        bool MakingAtKey = false;
    } watch;
    watch.Connection = connection;
    watch.Window = static_cast<xcb_window_t>(window.winId());
    watch.Dib = dib->atom;
    std::free(dib);
    qGuiApp->installNativeEventFilter(&watch);

    ASSERT_TRUE(CopyPictureToClipboard(picture));
    auto run = std::async(std::launch::async, [&rows] {
        std::string answer;
        RunTool(std::string("timeout 300 xclip -selection clipboard -o -t ") + dibType +
                    " | tail -c " + std::to_string(pictureBytes) + " | cmp -s - '" + rows +
                    "' && echo same",
                answer);
        return answer;
    });
    PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    qGuiApp->removeNativeEventFilter(&watch);
    EXPECT_EQ(run.get(), "same\n") << "another program got another bitmap";
    ASSERT_TRUE(watch.Requested) << "no request for the bitmap came";
    if (watch.MadeBeforeRequest) GTEST_SKIP() << "the bitmap was made before the request came";
    ASSERT_TRUE(watch.KeyHandled) << "the key was never handled";
    EXPECT_TRUE(watch.MakingAtKey) << "the key waited for the bitmap";
}

namespace {

// A packed bitmap of Count black rows of Width pixels, 24 bits each.
HGLOBAL BlackBand(int32_t Width, int32_t Count) {
    const auto stride = static_cast<uint32_t>((Width * 3 + 3) / 4 * 4);
    uint32_t header[10] = {40, static_cast<uint32_t>(Width), static_cast<uint32_t>(Count)};
    header[3] = 1 | 24 << 16; // one plane, 24 bits a pixel; uncompressed (BI_RGB)
    header[5] = stride * header[2];
    HGLOBAL block = GlobalAlloc(GHND, sizeof header + stride * static_cast<size_t>(Count));
    std::memcpy(GlobalLock(block), header, sizeof header);
    GlobalUnlock(block);
    return block;
}

} // namespace

// Ctrl+C twice in a row: the second copy replaces the first while another program's paste has
// the first's PNG being made. The first copy's bands are held in the first one until the test lets
// them go on: the second copy returns, and a key sent then is handled, while that band still runs
// (a main thread that waited for the first copy's thread would do neither before it ends), and the
// paste waiting for the first copy is refused. Let go, the first copy's thread takes no further
// band and ends, letting its picture go; the clipboard holds the second picture.
TEST_F(CopyImage, ASecondCopyNeverWaitsForTheFirstCopysThread) {
    struct TBands {
        std::mutex Lock;
        std::condition_variable Changed;
        bool InFirstBand = false;
        bool LetGo = false;
        bool FirstBandEnded = false;
        int BandsAfterLetGo = 0;
    };
    auto bands = std::make_shared<TBands>();
    Clipboard()->Open();
    Clipboard()->SetBitmapLater(1000, [bands](int32_t, int32_t Count) -> HGLOBAL {
        std::unique_lock lock(bands->Lock);
        if (bands->InFirstBand) {
            ++bands->BandsAfterLetGo;
        } else {
            bands->InFirstBand = true;
            bands->Changed.notify_all();
            bands->Changed.wait_for(lock, std::chrono::minutes(1), [&] { return bands->LetGo; });
            bands->FirstBandEnded = true;
        }
        return BlackBand(16, Count);
    });
    Clipboard()->Close();
    auto paste = std::async(std::launch::async, [] {
        std::string status;
        RunTool("timeout 120 xclip -selection clipboard -o -t image/png > /dev/null; echo $?",
                status);
        return status;
    });
    const auto inFirstBand = [&] {
        const std::lock_guard lock(bands->Lock);
        return bands->InFirstBand;
    };
    const auto firstBandEnded = [&] {
        const std::lock_guard lock(bands->Lock);
        return bands->FirstBandEnded;
    };
    PumpUntil(inFirstBand);
    ASSERT_TRUE(inFirstBand()) << "the first copy's bitmap was never begun";

    TVLBitmap picture(300, 200, vl24RGB);
    FillWithNoise(picture);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    QWindow window;
    window.create();
    TKeyWatch watch;
    qGuiApp->installNativeEventFilter(&watch);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    const bool endedAtCopy = firstBandEnded();
    SendKey(x11->connection(), static_cast<xcb_window_t>(window.winId()));
    PumpUntil([&] { return watch.KeyHandled; });
    const bool endedAtKey = firstBandEnded();
    qGuiApp->removeNativeEventFilter(&watch);
    EXPECT_FALSE(endedAtCopy) << "the second copy waited for the first copy's thread";
    ASSERT_TRUE(watch.KeyHandled) << "the key was never handled";
    EXPECT_FALSE(endedAtKey) << "the key waited for the first copy's thread";
    PumpUntil([&] { return paste.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(paste.get(), "1\n") << "the paste of the first copy was not refused";
    {
        const std::lock_guard lock(bands->Lock);
        bands->LetGo = true;
        bands->Changed.notify_all();
    }
    // Only the test holds the first copy's bands once its thread has ended.
    PumpUntil([&] { return bands.use_count() == 1; });
    EXPECT_EQ(bands->BandsAfterLetGo, 0) << "the first copy's thread went on past its band";
    TBitmap pasted;
    Clipboard()->AssignTo(&pasted);
    ASSERT_EQ(pasted.Width(), 300);
    ASSERT_EQ(pasted.Height(), 200);
    for (int32_t y = 0; y < 200; ++y)
        ASSERT_EQ(std::memcmp(pasted.ScanLine(y), picture.GetScanline(y), 300 * 3), 0) << y;
}

// Ctrl+C two and three times on a 12-megapixel picture, then a step to the next picture: the main
// thread copies none of the picture's rows (the fresh memory it touched from the first copy to the
// end of the step is not a quarter of one copy, where each copy of the rows would be fresh memory
// of its own), another program then takes the picture as it was copied, and once the clipboard's
// contents go no pixel block of the copied pictures is held any more. The copies are the
// command's own call: its on-screen message touches memory for its text, whatever the picture.
TEST_F(CopyImage, CopiesOfALargePictureAndAStepCopyNoRowsOnTheMainThread) {
    TurnOffLargePages();
    constexpr int32_t width = 4000, height = 3000;
    const int64_t pictureBytes = int64_t{width} * height * 3;
    const std::string large = Folder.File("a.bmp");
    {
        TVistrelIO writer(nullptr);
        TVLBitmap& bitmap = *writer.GetBitmap();
        ASSERT_TRUE(bitmap.Allocate(width, height, vl24RGB));
        FillWithNoise(bitmap);
        writer.SaveToFileBMP(StrFromUtf8(large));
        ASSERT_FALSE(writer.AbortingFlag);
    }
    ASSERT_NO_FATAL_FAILURE(WritePicture(Folder.File("b.png")));
    const std::string expected = MagickRgb(large);
    ASSERT_EQ(expected.size(), size_t(pictureBytes));
    raster::InitializeRasterLibrary();
    fMessage = new TfMessage(nullptr);
    for (const int copies : {2, 3}) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        auto main = std::make_unique<TfMain>(nullptr);
        main->OpenPath(StrFromUtf8(large));
        ASSERT_EQ(main->CurrentIndex, 0);
        TVLBitmap& shown = *main->View->GetVLBitmap();
        ASSERT_EQ(shown.GetWidth(), width);
        // Contents made before go at the next copy, a small one, and the blocks kept go now, not
        // during the copies measured (the sanitizer marks what is freed); no kept block then
        // serves a copy of the rows, which is fresh memory.
        ASSERT_TRUE(CopyPictureToClipboard(*std::make_unique<TVLBitmap>(8, 8, vl24RGB)));
        ReleaseKeptLargeBlocks();
        const int64_t before = TouchedBytes(CurrentThreadId());
        for (int i = 0; i < copies; ++i)
            ASSERT_TRUE(CopyPictureToClipboard(shown));
        main->miNextImage->Click();
        ASSERT_EQ(main->CurrentIndex, 1);
        EXPECT_LT(TouchedBytes(CurrentThreadId()) - before, pictureBytes / 4)
            << "the main thread copied the picture's rows";

        const std::string png = Folder.File("pasted" + std::to_string(copies) + ".png");
        ASSERT_TRUE(ClipboardPng(png, 300));
        EXPECT_TRUE(MagickRgb(png) == expected) << "the clipboard's picture differs";
        // The copies replaced, and the last one once the contents go, let the picture's block go.
        QGuiApplication::clipboard()->setText(QStringLiteral("other contents"));
        PumpUntil([] { return TVLBitmap::JointBlockCount() == 0; });
        main.reset();
    }
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}

// Three Ctrl+C of a 12-megapixel picture that nobody pastes make nothing: the clipboard offers
// the bitmap, the PNG and the BMP file at once, no PNG is encoded, and the process touched no
// fresh memory of a quarter of the picture's size (a bitmap made is a picture's size of it). A
// paste of the PNG after them makes that PNG alone, of the picture as copied: the bitmap is still
// not made.
TEST_F(CopyImage, CopiesNobodyPastesMakeNothing) {
    TurnOffLargePages();
    TVLBitmap picture(4000, 3000, vl24RGB);
    FillWithNoise(picture);
    const int64_t pictureBytes = int64_t{4000} * 3000 * 3;
    const int64_t writers = PngWriters;
    const int64_t before = ProcessTouchedBytes();
    for (int copy = 0; copy < 3; ++copy)
        ASSERT_TRUE(CopyPictureToClipboard(picture));
    // Another program asks which types the clipboard offers.
    const std::string targets = sv_test::Xclip("-o -t TARGETS");
    EXPECT_LT(ProcessTouchedBytes() - before, pictureBytes / 4) << "copies nobody pasted were made";
    for (const char* type : {"image/png", "image/bmp", "application/x-solvaneview-cf-8"})
        EXPECT_NE(targets.find(type), std::string::npos) << type << " missing: " << targets;
    EXPECT_EQ(PngWriters - writers, 0) << "copies nobody pasted were encoded as PNG";
    const auto* held = dynamic_cast<const platform::detail::TDesktopMimeData*>(
        QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
    ASSERT_NE(held, nullptr);

    const std::string png = Folder.File("pasted.png");
    ASSERT_TRUE(ClipboardPng(png));
    EXPECT_EQ(PngWriters - writers, 1);
    EXPECT_TRUE(held->MakingBitmap()) << "the bitmap was made though only the PNG was asked for";
    EXPECT_TRUE(MagickRgb(png) == RgbOf(picture)) << "the pasted picture differs";
}

// Another program pastes a copied picture as image/bmp, and then as image/png: it gets the PNG's
// first piece while the PNG's writer is held before its second band of rows (as soon as the first
// band is written, not once the whole PNG is). The clipboard's contents are replaced then: the
// transfer begun goes on to its end all the same. The BMP file and the PNG hold the picture.
TEST_F(CopyImage, AnotherProgramGetsThePngAsItIsWritten) {
    TVLBitmap picture(1500, 1000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    const std::string bmpFile = Folder.File("pasted.bmp");
    WriteFileBytes(bmpFile, sv_test::Xclip("-o -t image/bmp"));
    EXPECT_TRUE(MagickRgb(bmpFile) == RgbOf(picture)) << "the pasted BMP file differs";

    RowHold.Arm();
    std::atomic<size_t> received{0};
    auto run = std::async(std::launch::async, [&received] {
        return sv_test::XcbPaste("image/png", {.Received = &received});
    });
    const auto ended = [&] {
        return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // The first band's bytes may reach the paste before its writer has come to the hold at the
    // second band: the verdict waits for both (the writer never passes the hold on its own).
    PumpUntil([&] { return (received > 0 && RowHold.Holding()) || ended(); });
    const size_t receivedHeld = received;
    const bool held = RowHold.Holding();
    QGuiApplication::clipboard()->setText(QStringLiteral("other contents"));
    RowHold.LetGo();
    PumpUntil(ended);
    EXPECT_GT(receivedHeld, 0u) << "the paste got nothing before the PNG was written whole";
    EXPECT_TRUE(held) << "the PNG's writer went past its first band before the paste got a byte";
    const std::optional<std::string> png = run.get();
    ASSERT_TRUE(png.has_value()) << "the paste was refused or cut short";
    const std::string pngFile = Folder.File("pasted.png");
    WriteFileBytes(pngFile, *png);
    EXPECT_TRUE(MagickRgb(pngFile) == RgbOf(picture)) << "the pasted PNG differs";
}

// Another program asks for a copied 12-megapixel picture's PNG and BMP file by one MULTIPLE
// request, with a target that is no picture among them. It gets its first pieces while the PNG's
// writer is held before its second band of rows (each picture goes by INCR pieces as it is made,
// not once both are made whole), the other target is refused, both pictures come whole, and the
// main thread touched no fresh memory of a quarter of a picture's size while it answered (it
// joined no picture's pieces).
TEST_F(CopyImage, AMultipleRequestGetsEachPictureAsItIsMade) {
    TurnOffLargePages();
    TVLBitmap picture(4000, 3000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    RowHold.Arm();
    std::atomic<size_t> received{0};
    const int64_t before = TouchedBytes(CurrentThreadId());
    auto run = std::async(std::launch::async, [&received] {
        return sv_test::XcbPasteAll({"image/png", "image/bmp", "TARGETS"},
                                    {.Multiple = true, .Received = &received});
    });
    const auto ended = [&] {
        return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    PumpUntil([&] { return (received > 0 && RowHold.Holding()) || ended(); });
    const bool answeredWhileHeld = received > 0 && RowHold.Holding();
    RowHold.LetGo();
    PumpUntil(ended);
    const int64_t touched = TouchedBytes(CurrentThreadId()) - before;
    EXPECT_TRUE(answeredWhileHeld) << "the paste got nothing before the PNG was written whole";
    EXPECT_LT(touched, int64_t{4000} * 3000 * 3 / 4) << "the main thread joined a picture's data";
    const std::vector<std::optional<std::string>> pasted = run.get();
    EXPECT_FALSE(pasted[2].has_value()) << "the target that is no picture was answered";
    const std::string rgb = RgbOf(picture);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pasted[i].has_value()) << "the picture was refused or cut short";
        const std::string file = Folder.File("multiple" + std::to_string(i));
        WriteFileBytes(file, *pasted[i]);
        EXPECT_TRUE(MagickRgb(file) == rgb) << "the pasted picture differs";
    }
}

// Another program asks one MULTIPLE request naming the copied picture's PNG twelve times, more
// makings than the viewer runs at once for other programs' pastes (each holds its band, its
// pieces and a thread): the request is refused whole, nothing made for it; a paste within the
// bound still gets the picture.
TEST_F(CopyImage, AMultipleNamingThePicturePastWhatIsMadeAtOnceIsRefused) {
    TVLBitmap picture(400, 300, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    const auto paste = [](const std::vector<std::string>& Targets) {
        auto run = std::async(std::launch::async, [Targets] {
            return sv_test::XcbPasteAll(Targets, {.Multiple = true});
        });
        PumpUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return run.get();
    };
    for (const std::optional<std::string>& pasted :
         paste(std::vector<std::string>(12, "image/png")))
        EXPECT_FALSE(pasted.has_value()) << "a picture was made for a request past the bound";
    EXPECT_EQ(platform::detail::PasteBytesHeld(), 0);
    const std::vector<std::optional<std::string>> within = paste({"image/png", "image/bmp"});
    EXPECT_TRUE(within[0].has_value() && within[1].has_value()) << "a paste within it was refused";
}

// Another program asks by one MULTIPLE request for a copied picture's PNG and its BMP file, both
// in one property of its window: the first pair gets the PNG there, whole, by INCR pieces; the
// second is refused (its property named None in the list) rather than written over the first's
// answer, and no transfer or byte made for it is left once the paste is over.
TEST_F(CopyImage, AMultipleWhosePairsShareAPropertyAnswersTheFirstAlone) {
    TVLBitmap picture(1000, 1000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    auto run = std::async(std::launch::async, [] {
        return sv_test::XcbPasteAll(
            {"image/png", "image/bmp"},
            {.Multiple = true, .Properties = {"SV_TEST_SHARED", "SV_TEST_SHARED"}});
    });
    PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const std::vector<std::optional<std::string>> pasted = run.get();
    ASSERT_TRUE(pasted[0].has_value()) << "the first pair was refused or cut short";
    EXPECT_EQ(pasted[0]->substr(0, 4), "\x89PNG") << "the first pair got another picture";
    const std::string file = Folder.File("shared.png");
    WriteFileBytes(file, *pasted[0]);
    EXPECT_TRUE(MagickRgb(file) == RgbOf(picture)) << "the pasted PNG differs";
    EXPECT_FALSE(pasted[1].has_value()) << "the second pair was answered in the first's property";
    PumpUntil([] {
        return platform::detail::PasteTransfers() == 0 && platform::detail::PasteBytesHeld() == 0;
    });
}

// Another program pastes a copied 12-megapixel picture as image/png, as image/bmp and as image/png
// again: once each paste is over, no byte made for it is held any more (its pieces went as they
// were taken), and the second PNG, made again as the first was, is the same; both pictures are
// the one copied.
TEST_F(CopyImage, EachPasteLetsItsBytesGoOnceTaken) {
    TVLBitmap picture(4000, 3000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    std::vector<std::string> pasted;
    for (const char* type : {"image/png", "image/bmp", "image/png"}) {
        SCOPED_TRACE(type);
        auto run = std::async(std::launch::async, [type] { return sv_test::XcbPaste(type); });
        PumpUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const std::optional<std::string> bytes = run.get();
        ASSERT_TRUE(bytes.has_value()) << "the paste was refused or cut short";
        pasted.push_back(*bytes);
        PumpUntil([] { return platform::detail::PasteBytesHeld() == 0; });
        ASSERT_EQ(platform::detail::PasteBytesHeld(), 0) << "the paste's bytes are held after it";
    }
    EXPECT_TRUE(pasted[2] == pasted[0]) << "the PNG made again differs";
    const std::string rgb = RgbOf(picture);
    for (size_t i = 0; i < 2; ++i) {
        const std::string file = Folder.File("pasted" + std::to_string(i));
        WriteFileBytes(file, pasted[i]);
        EXPECT_TRUE(MagickRgb(file) == rgb) << "the pasted picture differs";
    }
}

// A slow reader pastes a copied picture as image/bmp (a 12-megapixel one of 36 MB, and one of
// 60,000 x 300 whose 64 rows are 11 MB) and, once it has taken the first piece, takes no other
// until the bytes held for it pass 16 MB, or for 10 s at most: the bitmap is made no further
// ahead of the reader than a few pieces, however wide its rows, so those bytes never pass that
// mark, and the reader gets the whole file, the picture copied (as Pillow reads it).
TEST_F(CopyImage, AReaderThatWaitsHasFewPiecesMadeAheadOfIt) {
    for (const auto& [width, height] : {std::pair{4000, 3000}, std::pair{60000, 300}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TVLBitmap picture(width, height, vl24RGB);
        FillWithNoise(picture);
        ASSERT_TRUE(CopyPictureToClipboard(picture));
        constexpr int64_t mark = int64_t{16} << 20;
        std::atomic<int64_t> heldAtFirst{-1};
        const auto waitAtFirst = [&heldAtFirst] {
            if (heldAtFirst >= 0) return true;
            for (int i = 0; i < 100 && platform::detail::PasteBytesHeld() <= mark; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            heldAtFirst = platform::detail::PasteBytesHeld();
            return true;
        };
        auto run = std::async(std::launch::async, [waitAtFirst] {
            return sv_test::XcbPaste("image/bmp", {.AfterPiece = waitAtFirst});
        });
        PumpUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_LE(heldAtFirst, mark) << "the bitmap was made far ahead of its reader";
        const std::optional<std::string> bmp = run.get();
        ASSERT_TRUE(bmp.has_value()) << "the paste was refused or cut short";
        const std::string file = Folder.File("pasted.bmp");
        WriteFileBytes(file, *bmp);
        EXPECT_TRUE(PillowRgb(file) == RgbOf(picture)) << "the pasted BMP file differs";
    }
}

// Another program pastes a copied 12-megapixel picture as image/bmp (36 MB), holding each INCR
// chunk until the bitmap is made as far ahead of it as it may be (8 MB held, the chunk taken
// included, or all of it made), however slowly the machine makes it: each chunk it is sent is all
// that is made, 4 MB at most, across the file's header and the bands of rows the bitmap is made in,
// so that it takes the file in ten chunks or so, each a round trip through the X server, rather
// than in one for the header, one for the first row and one for each band of 64 rows; and it gets
// the picture copied.
TEST_F(CopyImage, APasteGoesInChunksOfAllThatIsMade) {
    TVLBitmap picture(4000, 3000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    constexpr int64_t fileBytes = 54 + int64_t{4000} * 3 * 3000, ahead = int64_t{8} << 20;
    std::atomic<int> chunks{0};
    std::atomic<size_t> received{0};
    // Waits until the bytes held for the paste (those of the chunk in the property among them) pass
    // how far the making runs ahead of its reader, or make the file with those taken before.
    const auto madeAhead = [&received] {
        for (int i = 0; i < 6000; ++i) {
            const int64_t held = platform::detail::PasteBytesHeld();
            if (held > ahead || held + int64_t(received) >= fileBytes) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    auto run = std::async(std::launch::async, [&] {
        return sv_test::XcbPaste("image/bmp", {.Received = &received,
                                               .AfterPiece =
                                                   [&chunks] {
                                                       ++chunks;
                                                       return true;
                                                   },
                                               .BeforeDelete = madeAhead});
    });
    PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const std::optional<std::string> bmp = run.get();
    ASSERT_TRUE(bmp.has_value()) << "the paste was refused or cut short";
    // 9 chunks of 4 MB hold the file; the first two go before much is made.
    EXPECT_LE(chunks, 14) << "the file went in chunks smaller than what was made";
    const std::string file = Folder.File("pasted.bmp");
    WriteFileBytes(file, *bmp);
    EXPECT_TRUE(PillowRgb(file) == RgbOf(picture)) << "the pasted BMP file differs";
}

// Another program pastes a copied 12-megapixel picture as image/png and ends once it has taken
// the first piece, while the PNG's writer is held before its second band of rows: let go, the
// writer stops within a few bands (nobody reads the PNG any more) rather than write the 3000 rows,
// and nothing made for the paste is held then.
TEST_F(CopyImage, APasteWhoseReaderEndsStopsItsPicture) {
    TVLBitmap picture(4000, 3000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    RowHold.Arm();
    const int64_t bands = PngBands;
    std::atomic<size_t> received{0};
    auto run = std::async(std::launch::async, [&received] {
        return sv_test::XcbPaste("image/png",
                                 {.Received = &received, .AfterPiece = [] { return false; }});
    });
    PumpUntil([&] {
        return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               platform::detail::PasteTransfers() == 0;
    });
    EXPECT_FALSE(run.get().has_value()) << "the paste took part of the PNG for the whole";
    ASSERT_GT(received, 0u) << "the paste got no piece";
    RowHold.LetGo();
    PumpUntil([] { return platform::detail::PasteBytesHeld() == 0; });
    EXPECT_LT((PngBands - bands) * 64, 3000 / 2) << "the PNG was made on for nobody";
}

// Copy Image of a picture in each pixel format the viewer shows: the BMP file another program
// pastes is a file header before the packed bitmap our own paste gets, and the PNG it pastes holds
// the same pixels (ImageMagick reads both), whatever the format of the bitmap's rows (1, 8, 24 or
// 32 bits, a colour table or none).
TEST_F(CopyImage, EveryFormatPastesAsTheSamePictureInEachType) {
    for (const TVLPixelFormat format : {vl1g, vl8p, vl8g, vl16g, vlRGB48, vlCMYK, vl32RGB}) {
        SCOPED_TRACE(static_cast<int>(format));
        TVLBitmap picture(37, 70, format);
        if (format == vl8p)
            for (int32_t i = 0; i < 256; ++i)
                picture.SetPaletteColor(i, TVLRGB{static_cast<uint8_t>(i),
                                                  static_cast<uint8_t>(255 - i),
                                                  static_cast<uint8_t>(i * 7)});
        for (int32_t y = 0; y < 70; ++y)
            for (int32_t x = 0; x < picture.GetRowLen(); ++x)
                picture.GetScanline(y)[x] = static_cast<uint8_t>(x * 13 + y * 7 + (x * y >> 3));
        ASSERT_TRUE(CopyPictureToClipboard(picture));
        const std::string bmp = sv_test::Xclip("-o -t image/bmp");
        const std::string dib = sv_test::Xclip("-o -t application/x-solvaneview-cf-8");
        ASSERT_GT(dib.size(), 40u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_TRUE(bmp.size() == dib.size() + 14 && bmp.substr(14) == dib)
            << "the BMP file holds another bitmap";
        const std::string bmpFile = Folder.File("pasted.bmp");
        WriteFileBytes(bmpFile, bmp);
        const std::string png = Folder.File("pasted.png");
        ASSERT_TRUE(ClipboardPng(png));
        const std::string expected = MagickRgb(bmpFile);
        ASSERT_EQ(expected.size(), size_t{37} * 70 * 3);
        EXPECT_TRUE(MagickRgb(png) == expected) << "the PNG differs from the BMP file";
    }
}

// Another program pastes copied pictures of 24 and 32 bits a pixel, of widths and heights at and
// around the edges of the bands the PNG is made of (each band deflated on its own, on one of a few
// threads), as image/png and image/bmp: libpng reads the PNG as the picture's pixels, and the BMP
// file's rows are the picture's, bottom-up, each padded to four bytes.
TEST_F(CopyImage, PastedPicturesHoldEveryPixelAtTheBandsEdges) {
    const struct {
        int32_t Width, Height;
    } sizes[] = {{1, 1}, {37, 63}, {37, 64}, {38, 65}, {1001, 129}, {3, 320}};
    for (const TVLPixelFormat format : {vl24RGB, vl32RGB})
        for (const auto [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " +
                         (format == vl24RGB ? "24" : "32") + " bits");
            TVLBitmap picture(width, height, format);
            const int step = format == vl24RGB ? 3 : 4;
            std::mt19937 random(uint32_t(width * height));
            std::string rgb;
            for (int32_t y = 0; y < height; ++y) {
                uint8_t* row = picture.GetScanline(y);
                for (int32_t x = 0; x < width * step; ++x)
                    row[x] = static_cast<uint8_t>(random());
                for (int32_t x = 0; x < width; ++x)
                    rgb += {char(row[step * x + 2]), char(row[step * x + 1]), char(row[step * x])};
            }
            ASSERT_TRUE(CopyPictureToClipboard(picture));
            auto run = std::async(std::launch::async, [] {
                return sv_test::XcbPasteAll({"image/png", "image/bmp"});
            });
            PumpUntil(
                [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
            const std::vector<std::optional<std::string>> pasted = run.get();
            ASSERT_TRUE(pasted[0].has_value() && pasted[1].has_value()) << "a paste was refused";

            png_image png{};
            png.version = PNG_IMAGE_VERSION;
            ASSERT_TRUE(
                png_image_begin_read_from_memory(&png, pasted[0]->data(), pasted[0]->size()))
                << png.message;
            png.format = PNG_FORMAT_RGB;
            std::string decoded(PNG_IMAGE_SIZE(png), '\0');
            const bool read = png_image_finish_read(&png, nullptr, decoded.data(), 0, nullptr);
            ASSERT_TRUE(read) << png.message;
            EXPECT_EQ(png.width, uint32_t(width));
            EXPECT_EQ(png.height, uint32_t(height));
            EXPECT_TRUE(decoded == rgb) << "the PNG holds other pixels";

            const std::string& bmp = *pasted[1];
            ASSERT_GT(bmp.size(), 54u);
            uint32_t offset = 0;
            std::memcpy(&offset, bmp.data() + 10, 4);
            const int32_t bits = uint8_t(bmp[28]) | uint8_t(bmp[29]) << 8;
            const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
            ASSERT_EQ(bmp.size(), offset + stride * size_t(height));
            std::string rows;
            for (int32_t y = height - 1; y >= 0; --y) {
                const char* row = bmp.data() + offset + stride * size_t(y);
                for (int32_t x = 0; x < width; ++x)
                    rows += {row[bits / 8 * x + 2], row[bits / 8 * x + 1], row[bits / 8 * x]};
                EXPECT_TRUE(std::all_of(row + width * bits / 8, row + stride, [](char Byte) {
                    return Byte == 0;
                })) << "a row's padding is not zero";
            }
            EXPECT_TRUE(rows == rgb) << "the BMP file holds other pixels";
        }
}

namespace {

// A copied picture of 1500 x 1000 noise, whose PNG (some 4.5 MB) and BMP file are made whole
// by a first paste of each, so that another program's request for either is answered by INCR
// at once; the PNG as pasted.
std::string CopyANoisePictureAndMakeItsFiles(TVLBitmap& Picture) {
    FillWithNoise(Picture);
    EXPECT_TRUE(CopyPictureToClipboard(Picture));
    EXPECT_GT(sv_test::Xclip("-o -t image/bmp").size(), size_t{2} << 20);
    return sv_test::Xclip("-o -t image/png");
}

// Counts the requests for the clipboard's data that reach the window, seen before the clipboard's
// own filter handles them.
struct TRequestCount final : QAbstractNativeEventFilter {
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        if (Type == "xcb_generic_event_t" &&
            (static_cast<const xcb_generic_event_t*>(Message)->response_type & 0x7F) ==
                XCB_SELECTION_REQUEST)
            ++Seen;
        return false;
    }
    int Seen = 0;
};

} // namespace

// Another program asks for the PNG and the BMP file of a copied picture at once, each answered in
// a property of its own on one window, and then for the PNG twice so: the end of one transfer
// leaves the window watched for the other, which goes to its end too.
TEST_F(CopyImage, TwoAnswersToOneWindowBothComeWhole) {
    TVLBitmap picture(1500, 1000, vl24RGB);
    const std::string png = CopyANoisePictureAndMakeItsFiles(picture);
    ASSERT_GT(png.size(), size_t{2} << 20);
    const std::string rgb = RgbOf(picture);
    for (const auto& targets : {std::vector<std::string>{"image/bmp", "image/png"},
                                std::vector<std::string>{"image/png", "image/png"}}) {
        SCOPED_TRACE(targets.front());
        auto run = std::async(std::launch::async, [&targets] {
            return sv_test::XcbPasteAll(
                targets, {.PartBytes = 256 << 10, .GiveUp = std::chrono::seconds(30)});
        });
        PumpUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const std::vector<std::optional<std::string>> pasted = run.get();
        for (size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(pasted[i].has_value()) << "the transfer stalled";
            const std::string file = Folder.File("pasted" + std::to_string(i));
            WriteFileBytes(file, *pasted[i]);
            EXPECT_TRUE(MagickRgb(file) == rgb) << "the pasted picture differs";
        }
    }
}

// Another program asks for a copied picture's PNG and BMP file and ends at once, its window gone
// before the window handles the requests: no transfer is kept for it (each would hold the
// picture's data for the life of the process).
TEST_F(CopyImage, ARequestorGoneRightAfterAskingHoldsNoTransfer) {
    TVLBitmap picture(1500, 1000, vl24RGB);
    CopyANoisePictureAndMakeItsFiles(picture);
    TRequestCount requests;
    qGuiApp->installNativeEventFilter(&requests);
    sv_test::XcbPasteAll({"image/png", "image/bmp"}, {.QuitAfterAsking = true});
    PumpUntil([&] { return requests.Seen >= 2; });
    qGuiApp->removeNativeEventFilter(&requests);
    EXPECT_EQ(platform::detail::PasteTransfers(), 0u);
}

// The program ends while another program pastes a copied picture's PNG: when the end begins, the
// paste has taken the first piece and the PNG's writer is held before its second band of rows;
// the paste then takes no other piece until the end is over, so that the end, once it has sent
// the next piece, finds a reader that takes nothing and cuts its transfer short. The reader never
// gets the piece that ends the data before it has all of it, nor finds the piece it was told of
// gone (a reader takes that for the end, as it takes an empty piece), so it never takes a cut PNG
// for the whole (it gets either the whole PNG or nothing). A second paste asked once the end has
// begun gets no data: each new paste served whole during the end kept the program from ending.
TEST_F(CopyImage, APasteCutByTheProgramsEndIsNeverTakenForWhole) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    TVLBitmap picture(1500, 1000, vl24RGB);
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    RowHold.Arm();
    std::atomic<size_t> received{0};
    size_t firstPiece = 0;
    std::promise<void> endOver;
    const std::shared_future<void> endOverSeen = endOver.get_future().share();
    // After its first piece the paste takes no other until the program's end is over (a give-up
    // limit lets it go on should the end never be over); then it takes only what it was told of.
    const auto waitForTheEnd = [endOverSeen, &received, &firstPiece] {
        if (firstPiece == 0) firstPiece = received;
        return endOverSeen.wait_for(std::chrono::minutes(2)) != std::future_status::ready;
    };
    auto run = std::async(std::launch::async, [&received, waitForTheEnd] {
        std::optional<std::string> png =
            sv_test::XcbPaste("image/png", {.GiveUp = std::chrono::minutes(1),
                                            .Received = &received,
                                            .AfterPiece = waitForTheEnd});
        RowHold.LetGo(); // the writer goes on all the same
        return png;
    });
    const auto ended = [&] {
        return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // The first band's bytes may reach the paste before its writer has come to the hold at the
    // second band: the end begins once both have come (the writer never passes the hold on its
    // own).
    PumpUntil([&] { return (received > 0 && RowHold.Holding()) || ended(); });
    const bool held = received > 0 && RowHold.Holding();
    RowHold.LetGo();
    // The main thread takes no event before the end begins: the second paste's request is
    // answered inside the end, which waits for the held reader meanwhile.
    auto second = std::async(std::launch::async, [] {
        return sv_test::XcbPaste("image/png", {.GiveUp = std::chrono::minutes(1)});
    });
    platform::detail::EndPictureCoding();
    // The end is over once the X server has done what the program asked of it (a round trip),
    // before the paste, a client of its own, looks at its window again.
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    endOver.set_value();
    const std::optional<std::string> pasted = run.get();
    EXPECT_FALSE(second.get().has_value()) << "a paste asked during the end was served";
    ASSERT_TRUE(held) << "the paste got no piece of the PNG while its writer was held";
    EXPECT_GT(received, firstPiece) << "the piece sent before the end was gone when taken";
    if (!pasted) return;
    const std::string file = Folder.File("pasted.png");
    WriteFileBytes(file, *pasted);
    EXPECT_TRUE(MagickRgb(file) == RgbOf(picture))
        << "the reader took " << pasted->size() << " bytes of a PNG cut short for the whole";
}

// Other programs paste a copied picture while the program ends: some asked before the end, their
// requests not yet handled by the window, others right after the end, before the window handles
// any other event. Each gets an answer without the window handling another event (a program that
// ends closes its windows with no event loop running): the types the end refuses are refused,
// the toolkit's own answered. So too while a clipboard manager runs. A picture copied after the
// end (the program goes on) is pasted.
TEST_F(CopyImage, EveryPasteAskedAtTheProgramsEndIsAnswered) {
    using enum sv_test::TXcbPasteRequest::TAnswer;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    TVLBitmap picture(200, 100, vl24RGB);
    FillWithNoise(picture);
    const std::vector<std::string> targets{"image/png", "image/bmp", "TARGETS"};
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "with a clipboard manager" : "alone");
        // A client of its own owns the manager's selection for the case; it answers nothing.
        const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> managing(
            manager ? xcb_connect(nullptr, nullptr) : nullptr, xcb_disconnect);
        if (manager) {
            xcb_connection_t* c = managing.get();
            ASSERT_EQ(xcb_connection_has_error(c), 0);
            const xcb_window_t window = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window,
                              xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_intern_atom_reply_t* atom =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 17, "CLIPBOARD_MANAGER"), nullptr);
            ASSERT_NE(atom, nullptr);
            xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
            std::free(atom);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
        ASSERT_TRUE(CopyPictureToClipboard(picture));
        std::vector<std::unique_ptr<sv_test::TXcbPasteRequest>> before;
        for (const std::string& target : targets)
            before.push_back(std::make_unique<sv_test::TXcbPasteRequest>(target));
        platform::detail::EndPictureCoding();
        std::vector<std::unique_ptr<sv_test::TXcbPasteRequest>> after;
        for (const std::string& target : targets)
            after.push_back(std::make_unique<sv_test::TXcbPasteRequest>(target));
        // What the window sent has reached the X server (a round trip) before the pastes look.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        for (size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE(targets[i]);
            const auto answered = before[i]->Answer();
            EXPECT_NE(answered, None) << "a paste asked before the end got no answer";
            if (targets[i] != "TARGETS")
                EXPECT_EQ(answered, Refused) << "a paste asked at the end was served";
            EXPECT_EQ(after[i]->Answer(), Refused) << "a paste asked after the end was not refused";
        }
    }
    FillWithNoise(picture);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    auto run = std::async(std::launch::async, [] {
        return sv_test::XcbPaste("image/png", {.GiveUp = std::chrono::seconds(30)});
    });
    PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const std::optional<std::string> pasted = run.get();
    ASSERT_TRUE(pasted.has_value()) << "a picture copied after the end was not pasted";
    const std::string file = Folder.File("pasted.png");
    WriteFileBytes(file, *pasted);
    EXPECT_TRUE(MagickRgb(file) == RgbOf(picture)) << "the picture copied after the end differs";
}

// The window holds a text selection (PRIMARY) and the clipboard a copied picture: another
// program asking the selection for a PNG is refused, while the clipboard gives it.
TEST_F(CopyImage, ThePrimarySelectionIsNotAnsweredWithTheCopiedPicture) {
    TVLBitmap picture(1500, 1000, vl24RGB);
    const std::string png = CopyANoisePictureAndMakeItsFiles(picture);
    QGuiApplication::clipboard()->setText(QStringLiteral("selected words"), QClipboard::Selection);
    for (const char* selection : {"PRIMARY", "CLIPBOARD"}) {
        SCOPED_TRACE(selection);
        auto run = std::async(std::launch::async, [selection] {
            return sv_test::XcbPaste("image/png",
                                     {.GiveUp = std::chrono::seconds(30), .Selection = selection});
        });
        PumpUntil(
            [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const std::optional<std::string> pasted = run.get();
        if (std::string(selection) == "PRIMARY")
            EXPECT_FALSE(pasted.has_value()) << "the selection was answered with the picture";
        else
            EXPECT_TRUE(pasted == png) << "the clipboard's PNG differs";
    }
}
