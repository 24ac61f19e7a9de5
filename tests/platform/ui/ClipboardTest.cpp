// Opening and closing the desktop clipboard: one thread at a time; the object registry behind
// the OLE calls knows no class.
#include "platform/ui/Clipboard.h"
#include "platform/ui/Ole.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

TEST(Clipboard, OneThreadHoldsItAtATime) {
    ASSERT_TRUE(OpenClipboard());
    EXPECT_TRUE(OpenClipboard()); // again from the holder
    std::promise<bool> otherOpen;
    std::promise<bool> otherClose;
    std::thread other([&] {
        otherOpen.set_value(OpenClipboard());
        otherClose.set_value(CloseClipboard());
    });
    EXPECT_FALSE(otherOpen.get_future().get());
    EXPECT_FALSE(otherClose.get_future().get());
    other.join();
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard()); // not open any more
}

TEST(Ole, NoClassIsRegistered) {
    const CLSID anyClass{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    for (const DWORD context : {DWORD{CLSCTX_INPROC_SERVER}, DWORD{CLSCTX_LOCAL_SERVER}}) {
        int stale = 0;
        void* object = &stale;
        EXPECT_EQ(CoCreateInstance(anyClass, nullptr, context, IID_IUnknown, &object),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(CoCreateInstance(anyClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
}

} // namespace
