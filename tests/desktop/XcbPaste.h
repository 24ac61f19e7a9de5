// A second X client that pastes the clipboard as a program would: on a connection of its own, by
// a request for each target (each answered in a property of its own on one window) or by a
// MULTIPLE request naming them, taking a large answer through the
// INCR protocol and reading each piece of it in small parts with a pause after each, as a slow
// reader on a busy machine does; it may tell the bytes it has taken so far, and stop taking pieces
// for as long as the caller holds it after each. Like common readers (xclip), it takes a piece
// it finds gone for an empty one, which ends the data. A paste may also be asked and its answer
// looked for later, with no wait.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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
    std::string Selection = "CLIPBOARD";                  // the selection asked
    bool QuitAfterAsking = false; // end right after the request, the window destroyed
    // The property each target's answer is asked in, by name; none given: one of its own each.
    std::vector<std::string> Properties;
    // Called after each piece of an INCR answer is taken: no event is read, so no next piece is
    // taken, until it returns. False: the owner sends nothing after what it has sent so far; the
    // paste then takes what the X server has told it of until now and waits for nothing more.
    std::function<bool()> AfterPiece;
    // Called once a property's value is read, before it is deleted: the owner sends no next piece
    // until it returns.
    std::function<void()> BeforeDelete;
};

// The selection's Targets as pasted, each nothing when it was refused or did not come in time
// (all of them when the client quit after asking).
inline std::vector<std::optional<std::string>> XcbPasteAll(const std::vector<std::string>& Targets,
                                                           const TXcbPasteOptions& Options = {}) {
    std::vector<std::optional<std::string>> results(Targets.size());
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closing(c, xcb_disconnect);
    if (xcb_connection_has_error(c)) return results;
    const auto atom = [c](const std::string& Name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(Name.size()), Name.c_str()), nullptr);
        const xcb_atom_t found = reply == nullptr ? xcb_atom_t{XCB_ATOM_NONE} : reply->atom;
        std::free(reply);
        return found;
    };
    // A target asked, the property of its answer, and how far its answer came.
    struct TAsked {
        xcb_atom_t Target = XCB_ATOM_NONE, Property = XCB_ATOM_NONE;
        bool Notified = false, Incr = false, Done = false;
        std::string Whole;
    };
    std::vector<TAsked> asked;
    std::vector<xcb_atom_t> pairList;
    for (size_t i = 0; i < Targets.size(); ++i) {
        TAsked& one = asked.emplace_back();
        one.Target = atom(Targets[i]);
        one.Property = atom(i < Options.Properties.size() ? Options.Properties[i]
                                                          : "SV_TEST_PASTE" + std::to_string(i));
        pairList.insert(pairList.end(), {one.Target, one.Property});
    }
    const xcb_atom_t selection = atom(Options.Selection), incr = atom("INCR"),
                     pairs = atom("SV_TEST_PAIRS");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    if (Options.Multiple) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pairs, atom("ATOM_PAIR"), 32,
                            static_cast<uint32_t>(pairList.size()), pairList.data());
        xcb_convert_selection(c, window, selection, atom("MULTIPLE"), pairs, XCB_CURRENT_TIME);
    } else {
        for (const TAsked& one : asked)
            xcb_convert_selection(c, window, selection, one.Target, one.Property, XCB_CURRENT_TIME);
    }
    if (Options.QuitAfterAsking) {
        // The window is gone before this returns (the round trip waits for the server).
        xcb_destroy_window(c, window);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return results;
    }
    xcb_flush(c);

    bool toldAll = false; // every event to come is in the queue
    // The next event, or nil when none comes within the bound.
    const auto next = [&]() -> std::unique_ptr<xcb_generic_event_t, void (*)(void*)> {
        if (toldAll) return {xcb_poll_for_queued_event(c), std::free};
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return {event, std::free};
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(Options.GiveUp);
            if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0 || xcb_connection_has_error(c))
                return {nullptr, std::free};
        }
    };
    // Appends Property's whole value, read in parts, to Into; false when it is not there.
    const auto read = [&](xcb_atom_t Property, bool& IsIncr, std::string& Into) {
        uint32_t offset = 0;
        for (;;) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c,
                xcb_get_property(c, 0, window, Property, XCB_ATOM_ANY, offset,
                                 std::max<uint32_t>(Options.PartBytes / 4, 1)),
                nullptr);
            if (reply == nullptr || reply->type == XCB_ATOM_NONE) {
                std::free(reply);
                return false;
            }
            IsIncr = reply->type == incr;
            const int length = xcb_get_property_value_length(reply);
            Into.append(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<size_t>(length));
            const uint32_t after = reply->bytes_after;
            std::free(reply);
            offset += static_cast<uint32_t>(length) / 4;
            if (after == 0) break;
            std::this_thread::sleep_for(Options.Pause);
        }
        if (Options.BeforeDelete) Options.BeforeDelete();
        xcb_delete_property(c, window, Property);
        xcb_flush(c);
        return true;
    };
    // The first answer of One, told to be in Property (None: refused).
    const auto first = [&](size_t One, xcb_atom_t Property) {
        TAsked& one = asked[One];
        one.Notified = true;
        std::string bytes;
        const bool there = Property != XCB_NONE && read(one.Property, one.Incr, bytes);
        if (!there || !one.Incr) {
            one.Done = true;
            if (there) results[One] = std::move(bytes);
        } else if (bytes.size() == 4) {
            // The size told is a lower bound of the data's, which is taken into room made once.
            uint32_t size = 0;
            std::memcpy(&size, bytes.data(), 4);
            one.Whole.reserve(size);
        }
    };

    const auto pending = [&] {
        return std::ranges::any_of(asked, [](const TAsked& One) { return !One.Done; });
    };
    while (pending()) {
        const auto event = next();
        if (!event) break;
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (Options.Multiple) {
                // A target the owner could not convert has its property name replaced by None.
                std::vector<xcb_atom_t> converted(pairList.size(), XCB_ATOM_NONE);
                xcb_get_property_reply_t* reply =
                    xcb_get_property_reply(c,
                                           xcb_get_property(c, 0, window, pairs, XCB_ATOM_ANY, 0,
                                                            static_cast<uint32_t>(pairList.size())),
                                           nullptr);
                if (reply != nullptr && notify->property != XCB_NONE &&
                    size_t(xcb_get_property_value_length(reply)) == pairList.size() * 4)
                    std::memcpy(converted.data(), xcb_get_property_value(reply),
                                pairList.size() * 4);
                std::free(reply);
                for (size_t i = 0; i < asked.size(); ++i)
                    first(i, converted[i * 2 + 1] == asked[i].Property ? asked[i].Property
                                                                       : XCB_ATOM_NONE);
                continue;
            }
            // Answers to one target may come in any order: each names its own property (a
            // refusal names none).
            for (size_t i = 0; i < asked.size(); ++i)
                if (!asked[i].Notified && asked[i].Target == notify->target &&
                    (notify->property == XCB_NONE || notify->property == asked[i].Property)) {
                    first(i, notify->property);
                    break;
                }
            continue;
        }
        if (type != XCB_PROPERTY_NOTIFY) continue;
        // INCR: each new value of the property is the next piece; an empty one ends the data.
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (change->state != XCB_PROPERTY_NEW_VALUE) continue;
        for (size_t i = 0; i < asked.size(); ++i) {
            TAsked& one = asked[i];
            if (one.Property != change->atom || !one.Notified || one.Done) continue;
            bool pieceIncr = false;
            const size_t before = one.Whole.size();
            // Each piece goes straight after the ones before.
            if (!read(one.Property, pieceIncr, one.Whole) || one.Whole.size() == before) {
                one.Done = true;
                results[i] = std::move(one.Whole);
            } else {
                if (Options.Received != nullptr) *Options.Received += one.Whole.size() - before;
                if (Options.AfterPiece && !Options.AfterPiece() && !toldAll) {
                    // The reply of a round trip comes after every event the server sent before.
                    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                    toldAll = true;
                }
            }
        }
    }
    return results;
}

// The clipboard's Target as pasted; nothing when it was refused or did not come in time.
inline std::optional<std::string> XcbPaste(const std::string& Target,
                                           const TXcbPasteOptions& Options = {}) {
    return std::move(XcbPasteAll({Target}, Options).front());
}

// A paste asked of the clipboard by a client of its own, whose answer is looked for only when the
// caller asks: what the owner, or the X server when the clipboard has none, had sent by then.
class TXcbPasteRequest {
public:
    enum class TAnswer { None, Refused, Given };

    // Asks the clipboard for Target; returns once the X server has handled the request (a round
    // trip), so that it is either in the owner's queue or answered.
    explicit TXcbPasteRequest(const std::string& Target)
        : FConnection(xcb_connect(nullptr, nullptr), xcb_disconnect) {
        xcb_connection_t* c = FConnection.get();
        if (xcb_connection_has_error(c)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_convert_selection(c, window, Atom("CLIPBOARD"), Atom(Target), Atom("SV_TEST_PASTE"),
                              XCB_CURRENT_TIME);
        RoundTrip();
    }

    // The answer sent to the request before the X server handles this call (a round trip).
    TAnswer Answer() {
        xcb_connection_t* c = FConnection.get();
        if (xcb_connection_has_error(c)) return FAnswer;
        RoundTrip();
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
            if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY)
                FAnswer = reinterpret_cast<const xcb_selection_notify_event_t*>(event)->property ==
                                  XCB_NONE
                              ? TAnswer::Refused
                              : TAnswer::Given;
            std::free(event);
        }
        return FAnswer;
    }

private:
    xcb_atom_t Atom(const std::string& Name) {
        xcb_connection_t* c = FConnection.get();
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(Name.size()), Name.c_str()), nullptr);
        const xcb_atom_t found = reply == nullptr ? xcb_atom_t{XCB_ATOM_NONE} : reply->atom;
        std::free(reply);
        return found;
    }

    // The reply comes after every event the X server sent before it.
    void RoundTrip() {
        xcb_connection_t* c = FConnection.get();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> FConnection;
    TAnswer FAnswer = TAnswer::None;
};

} // namespace sv_test
