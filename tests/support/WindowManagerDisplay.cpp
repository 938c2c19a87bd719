/*
 * Runs a window manager on the display of DISPLAY for a test, and asks the X server what that
 * manager has done. start connects, clears the old mark from the root window, forks the manager
 * and waits for the mark to return; the destructor ends the process and then the connection. The
 * queries read properties the manager keeps on the root or on a window, through valuesOf and
 * textOf. As the manager works in its own process, methods that wait for it poll with eventually.
 * Requests are buffered, so sync is called where one must have reached the server before the next
 * step.
 */
#include "tests/support/WindowManagerDisplay.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace velmar::testing {
namespace {

// A full path, as execl does not search PATH.
constexpr char windowManagerProgram[] = "/usr/bin/openbox";

// XCB hands over replies allocated with malloc, which the caller must release with free. A null
// reply is fine, as unique_ptr then calls no deleter.
template <class Reply>
using ReplyOwner = std::unique_ptr<Reply, decltype(&std::free)>;

// Tries the condition at least once, even with a limit of zero, then every 50 ms. The clock is
// looked at only after a failed try, so the wait may run past the limit by a pause and the time of
// one try.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Reads a property made of 32-bit items, windows or atoms, in their stored order. A missing
// property, one of another type and a failed request all give an empty list, so callers cannot
// tell them apart. The length asked for counts 4-byte units, so at most 65536 values come back.
std::vector<std::uint32_t> valuesOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return {};
    ReplyOwner<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1 << 16), nullptr),
        &std::free);
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: three windows take 12 bytes, and 12 / 4 gives 3.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// Returns nothing for an absent property or one of another type, which keeps those apart from a
// text that is present but empty. At most 1024 units of 4 bytes are read, so a text is cut after
// 4096 bytes.
std::optional<std::string> textOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    ReplyOwner<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr),
        &std::free);
    if (!reply || reply->format != 8 || reply->type != type) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get()));
}

}  // namespace

std::unique_ptr<WindowManagerDisplay> WindowManagerDisplay::start(std::string& why) {
    if (!std::getenv("DISPLAY")) {
        why = "no DISPLAY: run on a display of its own (with-private-display)";
        return nullptr;
    }
    if (!std::filesystem::exists(windowManagerProgram)) {
        why = std::string(windowManagerProgram) + " is missing: scripts/install-deps installs it";
        return nullptr;
    }
    // Owned from here on, so each early return below runs the destructor, which closes the
    // connection and ends the manager if it was started. The constructor is private, hence new and
    // not make_unique.
    std::unique_ptr<WindowManagerDisplay> display(new WindowManagerDisplay);
    // A server whose last client left (an earlier test's) starts over, and refuses connections
    // for a moment.
    xcb_screen_t* screen = nullptr;
    eventually(
        [&] {
            // xcb_connect gives an object even when connecting fails, and it has to be released
            // before the next try replaces it.
            if (display->connection_) xcb_disconnect(display->connection_);
            display->connection_ = xcb_connect(nullptr, nullptr);
            screen = xcb_connection_has_error(display->connection_)
                         ? nullptr
                         : xcb_setup_roots_iterator(xcb_get_setup(display->connection_)).data;
            return screen != nullptr;
        },
        std::chrono::seconds(10));
    if (!screen) {
        why = "the display does not answer";
        return nullptr;
    }
    display->root_ = screen->root;
    // A window manager of an earlier test on this display, ended, left its mark on the root:
    // gone, so that the wait below is for this one.
    const auto check = display->atom("_NET_SUPPORTING_WM_CHECK");
    xcb_delete_property(display->connection_, display->root_, check);
    // The deletion must be carried out before the manager starts. Left in the buffer, it could
    // reach the server after the new manager has set its mark and remove that one, and the wait
    // below would run out.
    display->sync();
    display->windowManager_ = ::fork();
    // The child gets a session of its own and becomes the window manager. execl returns only on
    // failure; _exit then ends the child without running the exit handlers copied from the test.
    // The parent notices this only as a wait that runs out.
    if (display->windowManager_ == 0) {
        ::setsid();
        ::execl(windowManagerProgram, windowManagerProgram, "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (!eventually([&] { return !valuesOf(display->connection_, display->root_, check, XCB_ATOM_WINDOW).empty(); },
                    std::chrono::seconds(20))) {
        why = "the window manager did not start";
        return nullptr;
    }
    return display;
}

WindowManagerDisplay::~WindowManagerDisplay() {
    // The process id is -1 when no fork was made or it failed, and kill with -1 would signal every
    // process the test may signal. Waiting afterwards reaps the child, so no zombie is left and
    // the manager has ended before the connection closes.
    if (windowManager_ > 0) {
        ::kill(windowManager_, SIGKILL);
        ::waitpid(windowManager_, nullptr, 0);
    }
    if (connection_) xcb_disconnect(connection_);
}

// Creates the atom if the server does not know the name yet, so XCB_ATOM_NONE means a failed
// request, not an unknown name. Each call is a round trip to the server.
xcb_atom_t WindowManagerDisplay::atom(const char* name) const {
    ReplyOwner<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Returns 0, which is no window, when the property is missing or empty.
xcb_window_t WindowManagerDisplay::firstWindowOf(const char* property) const {
    auto windows = valuesOf(connection_, root_, atom(property), XCB_ATOM_WINDOW);
    return windows.empty() ? 0 : windows.front();
}

xcb_window_t WindowManagerDisplay::lastWindowOf(const char* property) const {
    auto windows = valuesOf(connection_, root_, atom(property), XCB_ATOM_WINDOW);
    return windows.empty() ? 0 : windows.back();
}

xcb_window_t WindowManagerDisplay::activeWindow() const { return firstWindowOf("_NET_ACTIVE_WINDOW"); }

// The stacking list runs from bottom to top, so its last window is the top one.
xcb_window_t WindowManagerDisplay::topWindow() const { return lastWindowOf("_NET_CLIENT_LIST_STACKING"); }

xcb_window_t WindowManagerDisplay::activeWindowTitled(const std::string& title) const {
    const auto name = atom("_NET_WM_NAME");
    const auto utf8 = atom("UTF8_STRING");
    xcb_window_t found = 0;
    eventually(
        [&] {
            // Reset at each try, so a window that has closed or changed its title since the last
            // one is not kept.
            found = 0;
            for (auto window : valuesOf(connection_, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
                auto named = textOf(connection_, window, name, utf8);
                // Falls back to the older WM_NAME property for a window that has no UTF-8 title.
                if (!named) named = textOf(connection_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
                // The loop goes on after a match, so among windows with the same title the last in
                // the client list is taken.
                if (named == title) found = window;
            }
            return found != 0 && activeWindow() == found;
        },
        std::chrono::seconds(20));
    // The wait may have ended with the window found but not active, so both are asked again before
    // it is returned.
    return found != 0 && activeWindow() == found ? found : 0;
}

bool WindowManagerDisplay::putInFront(xcb_window_t window) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // on the user's behalf
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with both substructure masks, which is how a request reaches the window
    // manager: it is the client that selects these events there.
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
    return comesToFront(window, std::chrono::seconds(5));
}

bool WindowManagerDisplay::markTypedIn(xcb_window_t window) const {
    // The server's time now: the time of a property change on a window of our own.
    const xcb_window_t probe = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The probe selects property events as it is created, before the change below, or that event
    // would be missed. It is never mapped, so it does not show on the screen.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // Appending zero bytes leaves the title as it is, yet the server still reports a property
    // change, stamped with its time.
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    // Waiting for an event does not send what is buffered, so without the flush the wait would
    // never end.
    xcb_flush(connection_);
    std::uint32_t now = 0;
    // Other events are freed and passed over. A null event means the connection broke; `now` then
    // stays 0 and the method returns false.
    while (auto* event = xcb_wait_for_event(connection_)) {
        // The mask drops the top bit, which marks events sent by another client.
        const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (changed) now = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (changed) break;
    }
    xcb_destroy_window(connection_, probe);
    if (now == 0) return false;
    // Server time is in milliseconds, so this lies ten minutes ahead: 5000 becomes 605000. The sum
    // wraps at 32 bits, as server time itself does.
    const std::uint32_t typedAt = now + 600000;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                        &typedAt);
    sync();
    return true;
}

// Active and topmost are separate properties that the manager updates one after the other, so both
// must hold in the same try.
bool WindowManagerDisplay::comesToFront(xcb_window_t window, std::chrono::milliseconds limit) const {
    return eventually([&] { return activeWindow() == window && topWindow() == window; }, limit);
}

bool WindowManagerDisplay::isManaged(xcb_window_t window) const {
    return std::ranges::count(valuesOf(connection_, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW), window) > 0;
}

// Unlike the lists, the state is read from the window itself. A window that no longer exists gives
// an empty list, and so false.
bool WindowManagerDisplay::hasState(xcb_window_t window, const char* state) const {
    return std::ranges::count(valuesOf(connection_, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM), atom(state)) > 0;
}

// A server handles the requests of one connection in order, so once this reply arrives, all
// requests sent before it have been carried out. The reply itself is not used. It does not show
// that the window manager has reacted.
void WindowManagerDisplay::sync() const {
    ReplyOwner<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr), &std::free);
}

}  // namespace velmar::testing
