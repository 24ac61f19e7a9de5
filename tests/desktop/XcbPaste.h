// A second X client that pastes the clipboard as a program would: on a connection of its own, by
// a request for one target or by a MULTIPLE request naming it, taking a large answer through the
// INCR protocol and reading each piece of it in small parts with a pause after each, as a slow
// reader on a busy machine does; it may tell the bytes it has taken so far.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace sv_test {

struct TXcbPasteOptions {
    bool Multiple = false;                                // ask by MULTIPLE, naming the target once
    uint32_t PartBytes = uint32_t{1} << 30;               // read a property in parts of this size
    std::chrono::milliseconds Pause{0};                   // after each part
    std::chrono::seconds GiveUp{std::chrono::minutes(3)}; // for any one event that does not come
    std::atomic<size_t>* Received = nullptr;              // the bytes taken so far, when given
};

// The clipboard's Target as pasted; nothing when it was refused or did not come in time.
inline std::optional<std::string> XcbPaste(const std::string& Target,
                                           const TXcbPasteOptions& Options = {}) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closing(c, xcb_disconnect);
    if (xcb_connection_has_error(c)) return std::nullopt;
    const auto atom = [c](const std::string& Name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(Name.size()), Name.c_str()), nullptr);
        const xcb_atom_t found = reply == nullptr ? xcb_atom_t{XCB_ATOM_NONE} : reply->atom;
        std::free(reply);
        return found;
    };
    const xcb_atom_t clipboard = atom("CLIPBOARD"), target = atom(Target), incr = atom("INCR"),
                     property = atom("SV_TEST_PASTE"), pairs = atom("SV_TEST_PAIRS");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    if (Options.Multiple) {
        const xcb_atom_t pair[2] = {target, property};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pairs, atom("ATOM_PAIR"), 32, 2,
                            pair);
        xcb_convert_selection(c, window, clipboard, atom("MULTIPLE"), pairs, XCB_CURRENT_TIME);
    } else {
        xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    }
    xcb_flush(c);

    // The next event, or nil when none comes within the bound.
    const auto next = [&]() -> std::unique_ptr<xcb_generic_event_t, void (*)(void*)> {
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return {event, std::free};
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(Options.GiveUp);
            if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0 || xcb_connection_has_error(c))
                return {nullptr, std::free};
        }
    };
    // The property's whole value, read in parts; nothing when it is not there.
    const auto read = [&](bool& IsIncr) -> std::optional<std::string> {
        std::string bytes;
        uint32_t offset = 0;
        for (;;) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c,
                xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, offset,
                                 std::max<uint32_t>(Options.PartBytes / 4, 1)),
                nullptr);
            if (reply == nullptr || reply->type == XCB_ATOM_NONE) {
                std::free(reply);
                return std::nullopt;
            }
            IsIncr = reply->type == incr;
            const int length = xcb_get_property_value_length(reply);
            bytes.append(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<size_t>(length));
            const uint32_t after = reply->bytes_after;
            std::free(reply);
            offset += static_cast<uint32_t>(length) / 4;
            if (after == 0) break;
            std::this_thread::sleep_for(Options.Pause);
        }
        xcb_delete_property(c, window, property);
        xcb_flush(c);
        return bytes;
    };

    for (;;) {
        const auto event = next();
        if (!event) return std::nullopt;
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (notify->property == XCB_NONE) return std::nullopt;
        break;
    }
    if (Options.Multiple) {
        // A target the owner could not convert has its property name replaced by None.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, pairs, XCB_ATOM_ANY, 0, 2), nullptr);
        const bool converted =
            reply != nullptr && xcb_get_property_value_length(reply) == 8 &&
            static_cast<const xcb_atom_t*>(xcb_get_property_value(reply))[1] == property;
        std::free(reply);
        if (!converted) return std::nullopt;
    }
    bool isIncr = false;
    std::optional<std::string> bytes = read(isIncr);
    if (!bytes || !isIncr) return bytes;
    // INCR: each new value of the property is the next piece; an empty one ends the data.
    std::string whole;
    for (;;) {
        const auto event = next();
        if (!event) return std::nullopt;
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (change->atom != property || change->state != XCB_PROPERTY_NEW_VALUE) continue;
        bool pieceIncr = false;
        const std::optional<std::string> piece = read(pieceIncr);
        if (!piece) return std::nullopt;
        if (piece->empty()) return whole;
        whole += *piece;
        if (Options.Received != nullptr) *Options.Received = whole.size();
    }
}

} // namespace sv_test
