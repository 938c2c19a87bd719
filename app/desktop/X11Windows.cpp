/*
 * Talks to the X server over one xcb connection to find which windows belong to given processes
 * and to send those windows, or the window manager, client messages. Opening yields a display only
 * with a working connection and a root window. The property readers return empty results for a
 * missing atom, a failed request or an unexpected format, so the lookups built on them need no
 * error handling of their own. Finding a window's process goes from what the window states, to
 * what the server knows, to a comparison of command lines.
 */
#include "app/desktop/X11Windows.h"

#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/ProcessInfo.h"
#include "platform/values/NulSeparated.h"

namespace velmar::app {
namespace {

// xcb hands out replies allocated with malloc that the caller must release, and a null pointer
// when a request fails; this frees them on every return path.
template <class Reply>
using ReplyOwner = std::unique_ptr<Reply, decltype(&std::free)>;

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // was cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

X11Display::X11Display(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection, &xcb_disconnect), root_(root) {}

std::optional<X11Display> X11Display::open() {
    if (!std::getenv("DISPLAY")) return std::nullopt;
    auto* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through an error state rather than a null pointer, and even a
    // failed connection has to be released with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    return X11Display(connection, screen->root);
}

xcb_atom_t X11Display::atom(const char* name) const {
    // The 1 asks only for an atom that already exists. A name no client has registered gives
    // XCB_ATOM_NONE instead of adding a new atom to the server.
    ReplyOwner<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 1, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads any list of 32-bit items, so it serves windows and atoms as well as cardinals. A property
// stored with another type comes back without a value and gives an empty list.
std::vector<std::uint32_t> X11Display::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    if (property == XCB_ATOM_NONE) return {};
    ReplyOwner<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection(), xcb_get_property(connection(), 0, window, property, type, 0, 1 << 16), nullptr),
        &std::free);
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: three windows take 12 bytes, and 12 / 4 gives 3 items.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

std::string X11Display::text(xcb_window_t window, xcb_atom_t property) const {
    if (property == XCB_ATOM_NONE) return {};
    ReplyOwner<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection(), xcb_get_property(connection(), 0, window, property, XCB_ATOM_STRING, 0, 1 << 14),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 8) return {};
    // Built with an explicit length, because the text may hold NUL bytes inside it; WM_COMMAND
    // separates its arguments with them.
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

std::optional<pid_t> X11Display::clientProcess(xcb_window_t window) const {
    // This data belongs to xcb's own cache and must not be freed, hence no ReplyOwner.
    const auto* extension = xcb_get_extension_data(connection(), &xcb_res_id);
    if (!extension || !extension->present) return std::nullopt;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    ReplyOwner<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(connection(), xcb_res_query_client_ids(connection(), 1, &spec), nullptr), &std::free);
    if (!reply) return std::nullopt;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0; xcb_res_client_id_value_next(&ids))
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && ids.data->length == 4) {
            const auto pid = *xcb_res_client_id_value_value(ids.data);
            if (pid > 0) return pid_t(pid);
        }
    return std::nullopt;
}

std::optional<pid_t> X11Display::commandProcess(xcb_window_t window, const std::vector<pid_t>& processes) const {
    // Only a client of this machine, and only a command no other process of it runs alike.
    const auto machine = text(window, atom("WM_CLIENT_MACHINE"));
    // A process id means something only on its own machine, so a window shown from another host
    // must not be matched with a local process.
    if (machine.empty() || machine != hostName()) return std::nullopt;
    // A list property of NUL-ended texts, as a command line is kept.
    const auto command = nulSeparated(text(window, atom("WM_COMMAND")));
    if (command.empty()) return std::nullopt;
    auto listed = process::listProcesses();
    if (!listed) return std::nullopt;
    std::optional<pid_t> found;
    for (const auto& entry : *listed)
        if (entry.arguments == command) {
            // The search covers all listed processes, not just the wanted ones. If processes 10
            // and 20 run the same command and only 10 is wanted, the window could be either's, and
            // the answer is none.
            if (found) return std::nullopt;
            found = entry.pid;
        }
    if (!found || std::ranges::find(processes, *found) == processes.end()) return std::nullopt;
    return found;
}

bool X11Display::hasWindowManager() const {
    const auto check = atom("_NET_SUPPORTING_WM_CHECK");
    const auto named = cardinals(root_, check, XCB_ATOM_WINDOW);
    if (named.empty()) return false;
    // A window manager that ended leaves the root's property behind; its own window, gone with
    // it, no longer names itself.
    const auto own = cardinals(named.front(), check, XCB_ATOM_WINDOW);
    return !own.empty() && own.front() == named.front();
}

// Returns the windows in the order the server lists them, each with its process. The result is
// empty when the process list is, or when the server does not answer.
std::vector<std::pair<xcb_window_t, pid_t>> X11Display::windowsOf(const std::vector<pid_t>& processes) const {
    std::vector<xcb_window_t> candidates;
    if (hasWindowManager()) {
        // A window manager usually puts client windows inside frames of its own, so the root's
        // children would be the frames; its client list names the real windows. Without one, the
        // root's children are the windows themselves.
        for (auto window : cardinals(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) candidates.push_back(window);
    } else {
        ReplyOwner<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), root_), nullptr),
                                                &std::free);
        if (tree) {
            auto* children = xcb_query_tree_children(tree.get());
            candidates.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    const auto windowPid = atom("_NET_WM_PID");
    std::vector<std::pair<xcb_window_t, pid_t>> windows;
    for (auto window : candidates) {
        auto pids = cardinals(window, windowPid, XCB_ATOM_CARDINAL);
        // A window that does not say its process is told by its client's: the server knows a
        // local client's, else its machine and command say it.
        std::optional<pid_t> pid = pids.empty() ? clientProcess(window) : std::optional(pid_t(pids.front()));
        // Tried last because it reads the whole process list again for each window that reaches
        // it.
        if (!pid && pids.empty()) pid = commandProcess(window, processes);
        if (pid && std::ranges::find(processes, *pid) != processes.end()) windows.emplace_back(window, *pid);
    }
    return windows;
}

// The destination and the window the message is about are separate, since a request to the window
// manager goes to the root but names another window. The event is only queued here; sync pushes it
// out, so call that before the display is closed.
void X11Display::send(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::vector<std::uint32_t> values) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    // The message has room for five values. Further ones are dropped, and missing ones stay 0 from
    // the initialisation above.
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 5), message.data.data32);
    const std::uint32_t mask =
        to == root_ ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
    xcb_send_event(connection(), 0, to, mask, reinterpret_cast<const char*>(&message));
}

void X11Display::sync() const {
    // A request with a reply comes back only once every request before it was handled.
    ReplyOwner<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr), &std::free);
}

}  // namespace velmar::app
