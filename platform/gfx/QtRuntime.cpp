// The toolkit application object, created lazily.
#include "platform/gfx/QtRuntime.h"

#include <QApplication>
#include <QScreen>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace {

std::atomic<void (*)()> EventExceptionHandler{nullptr};
// Set when EnsureGuiApplication chose the offscreen platform because no display was named.
std::atomic<bool> OffscreenForWantOfADisplay{false};

bool NoDisplayNamed() {
    return std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
           std::getenv("WAYLAND_DISPLAY") == nullptr;
}

// Delivers every event of the process; an exception of a handler ends at this delivery.
class TToolkitApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (...) {
            if (void (*handler)() = EventExceptionHandler.load()) {
                handler();
            } else {
                try {
                    throw;
                } catch (const std::exception& E) {
                    std::fprintf(stderr, "%s\n", E.what());
                } catch (...) {
                    std::fprintf(stderr, "An event handler raised an exception\n");
                }
            }
            return true;
        }
    }
};

} // namespace

void SetEventExceptionHandler(void (*Handler)()) {
    EventExceptionHandler = Handler;
}

void EnsureGuiApplication() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance() != nullptr) return;
        if (NoDisplayNamed()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
            OffscreenForWantOfADisplay = true;
        }
        // The toolkit keeps references to the argument count and vector for its lifetime.
        static int argc = 1;
        static char name[] = "solvaneview";
        static char* argv[] = {name, nullptr};
        static QApplication* application = new TToolkitApplication(argc, argv);
        (void)application;
    });
}

bool DisplayMissing() {
    if (QCoreApplication::instance() != nullptr) return OffscreenForWantOfADisplay;
    return NoDisplayNamed();
}

TSize PrimaryScreenSize() {
    EnsureGuiApplication();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {0, 0};
    const QSize size = screen->size();
    return {size.width(), size.height()};
}
