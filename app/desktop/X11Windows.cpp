#include "app/desktop/X11Windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmar::app {
namespace {

template <class Reply>
using ReplyOwner = std::unique_ptr<Reply, decltype(&std::free)>;

}  // namespace

X11Display::X11Display(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection, &xcb_disconnect), root_(root) {}

std::optional<X11Display> X11Display::open() {
    if (!std::getenv("DISPLAY")) return std::nullopt;
    auto* connection = xcb_connect(nullptr, nullptr);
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
    ReplyOwner<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 1, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> X11Display::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    if (property == XCB_ATOM_NONE) return {};
    ReplyOwner<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection(), xcb_get_property(connection(), 0, window, property, type, 0, 1 << 16), nullptr),
        &std::free);
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

bool X11Display::hasWindowManager() const {
    return !cardinals(root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty();
}

std::vector<std::pair<xcb_window_t, pid_t>> X11Display::windowsOf(const std::vector<pid_t>& processes) const {
    std::vector<xcb_window_t> candidates;
    if (hasWindowManager()) {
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
        if (!pids.empty() && std::ranges::find(processes, pid_t(pids.front())) != processes.end())
            windows.emplace_back(window, pid_t(pids.front()));
    }
    return windows;
}

void X11Display::send(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::vector<std::uint32_t> values) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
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
