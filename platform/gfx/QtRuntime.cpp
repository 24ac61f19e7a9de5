// The toolkit application object, created lazily.
#include "platform/gfx/QtRuntime.h"

#include <QApplication>
#include <QScreen>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace {

std::atomic<void (*)()> EventExceptionHandler{nullptr};
// Set when EnsureGuiApplication chose the offscreen platform because no display was named.
std::atomic<bool> OffscreenForWantOfADisplay{false};

// True when no platform is chosen and there is no display to show on: none named (an empty name
// counts as none), or an X display named that does not answer (the stale DISPLAY of a detached
// terminal session), where the toolkit would abort the program.
bool NoDisplayNamed() {
    if (std::getenv("QT_QPA_PLATFORM") != nullptr) return false;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return false;
    const char* x = std::getenv("DISPLAY");
    if (x == nullptr || *x == '\0') return true;
    xcb_connection_t* connection = xcb_connect(x, nullptr);
    const bool unanswered = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    return unanswered;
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
