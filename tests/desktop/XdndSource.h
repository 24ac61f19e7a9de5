// A drop from another program over the XDND protocol, as a file manager makes it: the source
// owns the XdndSelection, enters the target window offering text/uri-list, moves over a point,
// drops once the target accepts, hands the file list over when the target asks for it, and
// waits for the target's finish.
#pragma once

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace sv_test {

class TXdndSource {
public:
    explicit TXdndSource(const std::string& Display)
        : FConnection(xcb_connect(Display.c_str(), nullptr)) {
        if (xcb_connection_has_error(FConnection) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FWindow = xcb_generate_id(FConnection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        const std::pair<xcb_atom_t*, const char*> atoms[] = {
            {&FSelection, "XdndSelection"}, {&FEnter, "XdndEnter"},
            {&FPosition, "XdndPosition"},   {&FStatus, "XdndStatus"},
            {&FDrop, "XdndDrop"},           {&FFinished, "XdndFinished"},
            {&FLeave, "XdndLeave"},         {&FCopy, "XdndActionCopy"},
            {&FUriList, "text/uri-list"},   {&FStamp, "SV_XDND_STAMP"}};
        for (const auto& [atom, name] : atoms)
            *atom = Atom(name);
    }
    ~TXdndSource() { xcb_disconnect(FConnection); }
    TXdndSource(const TXdndSource&) = delete;
    TXdndSource& operator=(const TXdndSource&) = delete;

    // Drops the files of UriList (CR LF ended lines of file URIs) on the top-level window Target
    // at screen point (X, Y). True when the target finished the drop having accepted it; false
    // when it refused it, or did not answer within GiveUp (a give-up limit, not a verdict).
    bool Drop(xcb_window_t Target, int X, int Y, const std::string& UriList,
              std::chrono::seconds GiveUp) {
        if (xcb_connection_has_error(FConnection) != 0) return false;
        FUris = UriList;
        FDeadline = std::chrono::steady_clock::now() + GiveUp;
        const xcb_timestamp_t time = ServerTime();
        if (time == 0) return false;
        xcb_set_selection_owner(FConnection, FWindow, FSelection, time);
        Send(Target, FEnter, {FWindow, 5u << 24, FUriList, 0, 0});
        Send(
            Target, FPosition,
            {FWindow, 0, (static_cast<uint32_t>(X) << 16) | static_cast<uint32_t>(Y), time, FCopy});
        const xcb_client_message_event_t* status = WaitFor(FStatus);
        if (status == nullptr || (status->data.data32[1] & 1) == 0) {
            Send(Target, FLeave, {FWindow, 0, 0, 0, 0});
            xcb_flush(FConnection);
            return false;
        }
        Send(Target, FDrop, {FWindow, 0, time, 0, 0});
        const xcb_client_message_event_t* finished = WaitFor(FFinished);
        return finished != nullptr && (finished->data.data32[1] & 1) != 0;
    }

private:
    xcb_atom_t Atom(const char* Name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                FConnection,
                xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(std::strlen(Name)), Name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    void Send(xcb_window_t Target, xcb_atom_t Type, std::initializer_list<uint32_t> Data) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = Target;
        message.type = Type;
        std::copy(Data.begin(), Data.end(), message.data.data32);
        xcb_send_event(FConnection, 0, Target, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(FConnection);
    }
    // The server's time now, from the property change it reports; 0 when none came.
    xcb_timestamp_t ServerTime() {
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FWindow, FStamp, XCB_ATOM_STRING, 8,
                            0, nullptr);
        xcb_flush(FConnection);
        while (const auto* event = Next()) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY)
                return reinterpret_cast<const xcb_property_notify_event_t*>(event)->time;
        }
        return 0;
    }
    // The next message of Type to the source, answering the target's requests for the data
    // meanwhile; nil past the deadline.
    const xcb_client_message_event_t* WaitFor(xcb_atom_t Type) {
        while (const auto* event = Next()) {
            const uint8_t kind = event->response_type & 0x7F;
            if (kind == XCB_SELECTION_REQUEST)
                Answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
            if (kind != XCB_CLIENT_MESSAGE) continue;
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == Type) return message;
        }
        return nullptr;
    }
    void Answer(const xcb_selection_request_event_t& Request) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = Request.time;
        notify.requestor = Request.requestor;
        notify.selection = Request.selection;
        notify.target = Request.target;
        notify.property = XCB_ATOM_NONE;
        if (Request.target == FUriList && Request.property != XCB_ATOM_NONE) {
            xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, Request.requestor,
                                Request.property, FUriList, 8, static_cast<uint32_t>(FUris.size()),
                                FUris.data());
            notify.property = Request.property;
        }
        xcb_send_event(FConnection, 0, Request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(FConnection);
    }
    // The next event; nil past the deadline or when the connection broke.
    const xcb_generic_event_t* Next() {
        FEvent.reset();
        while (!FEvent) {
            FEvent.reset(xcb_poll_for_event(FConnection));
            if (FEvent) break;
            if (xcb_connection_has_error(FConnection) != 0) return nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                FDeadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd wait{xcb_get_file_descriptor(FConnection), POLLIN, 0};
            poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        }
        return FEvent.get();
    }

    xcb_connection_t* FConnection;
    xcb_window_t FWindow = 0;
    xcb_atom_t FSelection = 0, FEnter = 0, FPosition = 0, FStatus = 0, FDrop = 0, FFinished = 0,
               FLeave = 0, FCopy = 0, FUriList = 0, FStamp = 0;
    std::string FUris;
    std::chrono::steady_clock::time_point FDeadline;
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> FEvent{nullptr, &std::free};
};

} // namespace sv_test
