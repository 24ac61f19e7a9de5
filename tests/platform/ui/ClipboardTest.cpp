// Opening and closing the desktop clipboard: one thread at a time; blocks put and taken while it
// is held; the object registry behind the OLE calls knows no class.
#include "platform/ui/Clipboard.h"
#include "platform/ui/Ole.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

TEST(Clipboard, OneThreadHoldsItAtATime) {
    // The clipboard belongs to the thread that opened it: the holding thread can open it again,
    // while another thread can neither open nor close it.
    ASSERT_TRUE(OpenClipboard());
    EXPECT_TRUE(OpenClipboard()); // again from the holder
    std::promise<bool> otherOpen;
    std::promise<bool> otherClose;
    // The promises carry the other thread's results back, so the checks run on the test thread.
    std::thread other([&] {
        otherOpen.set_value(OpenClipboard());
        otherClose.set_value(CloseClipboard());
    });
    EXPECT_FALSE(otherOpen.get_future().get());
    EXPECT_FALSE(otherClose.get_future().get());
    other.join();
    EXPECT_TRUE(CloseClipboard());
    // A single close releases it even after two opens, so a second close fails.
    EXPECT_FALSE(CloseClipboard()); // not open any more
}

HGLOBAL BlockOf(const std::string& Bytes) {
    // GHND gives a movable, zero-filled block of exactly the string's size; the bytes are copied
    // in while it is locked.
    HGLOBAL block = GlobalAlloc(GHND, Bytes.size());
    std::memcpy(GlobalLock(block), Bytes.data(), Bytes.size());
    GlobalUnlock(block);
    return block;
}

// "(none)" marks a missing block in failure messages. The whole block is read, so the block's size
// must equal the size of the data that was put in.
std::string BytesOf(HGLOBAL Block) {
    if (Block == nullptr) return "(none)";
    const auto* bytes = static_cast<const char*>(GlobalLock(Block));
    std::string copy(bytes, GlobalSize(Block));
    GlobalUnlock(Block);
    return copy;
}

TEST(Clipboard, BlocksPutWhileHeldReachTheDesktopAtClose) {
    const uint32_t format = RegisterClipboardFormatW(u"SV CLIPBOARD TEST");
    HGLOBAL refused = BlockOf("x");
    // While the clipboard is not held, SetClipboardData takes nothing and returns nullptr, so the
    // block is freed here.
    EXPECT_EQ(SetClipboardData(CF_TEXT, refused), nullptr); // not held: the caller keeps it
    GlobalFree(refused);
    EXPECT_FALSE(EmptyClipboard());

    // Both strings contain NUL bytes, so the checks prove that blocks are kept by size and not cut
    // at the first NUL.
    const std::string text("a\r\nb\0", 5), other("\1\0\2", 3);
    ASSERT_TRUE(OpenClipboard());
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_NE(SetClipboardData(CF_TEXT, BlockOf(text)), nullptr);
    EXPECT_NE(SetClipboardData(format, BlockOf(other)), nullptr);
    EXPECT_TRUE(CloseClipboard());
    // Available formats can be asked about after CloseClipboard, without opening the clipboard.
    EXPECT_TRUE(IsClipboardFormatAvailable(format));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));

    ASSERT_TRUE(OpenClipboard());
    EXPECT_EQ(BytesOf(GetClipboardData(format)), other);
    EXPECT_EQ(BytesOf(GetClipboardData(CF_TEXT)), text);
    // A format that was never put gives nullptr.
    EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr); // not held
}

TEST(Ole, NoClassIsRegistered) {
    const CLSID anyClass{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // For both server contexts tried, CoCreateInstance reports REGDB_E_CLASSNOTREG and sets the
    // out pointer to nullptr even though it held a value before.
    for (const DWORD context : {DWORD{CLSCTX_INPROC_SERVER}, DWORD{CLSCTX_LOCAL_SERVER}}) {
        int stale = 0;
        void* object = &stale;
        EXPECT_EQ(CoCreateInstance(anyClass, nullptr, context, IID_IUnknown, &object),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(object, nullptr);
    }
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(CoCreateInstance(anyClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
}

} // namespace
