#!/usr/bin/env python3
"""What a screen reader does with the application, over the desktop's accessibility bus.

  screen_reader.py enable   starts the accessibility bus and turns it on, as a reader does
  screen_reader.py read     finds the running application, opens the workspace's add menu and
                            chooses "Add Website" in it, checks its sidebar, creates a website
                            clone of a local page through the new website clone sheet and opens
                            it, then finds the page's heading, link and field; follows a link to
                            a new tab with Return, closes that tab with Ctrl+W, opens it again
                            and closes it with its close button
  screen_reader.py open-clone NAME  finds the running application, opens its clones section and
                            presses the open button of the clone NAME's card; when the restart
                            prompt after an upgrade or a reinstall comes instead of the clone,
                            prints its title and presses its restart button
  screen_reader.py walk NAME  waits for the application NAME, then reads its whole tree
                            (names, roles, states, children) every 0.1 s for as long as it
                            is there; prints how many whole readings it made

Prints what it meets; exits 0 when every step worked, 1 with the step that failed.
"""
import http.server
import sys
import threading
import time

import pyatspi


def fail(message):
    print("failed:", message, flush=True)
    sys.exit(1)


def walk(accessible):
    yield accessible
    try:
        count = accessible.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            yield from walk(child)


def find(root, name, role=None):
    for accessible in walk(root):
        try:
            if accessible.name == name and (role is None or accessible.getRoleName() == role):
                return accessible
        except Exception:
            continue
    return None


def wait_for(what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = what()
        if found:
            return found
        time.sleep(0.5)
    return None


def press(accessible, action="Press"):
    actions = accessible.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == action:
            actions.doAction(index)
            return
    fail(f"{accessible.name!r} has no {action} action")


KEYSYMS = {"Return": 0xFF0D, "w": 0x77}
MODIFIERS = {"Control": 1 << 2}  # X's ControlMask


def keys(key, *modifiers):
    """Presses the key as the user's keyboard does (through the registry, to the focused window),
    with the modifiers held down."""
    mask = sum(MODIFIERS[name] for name in modifiers)
    if mask:
        pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(KEYSYMS[key], None, pyatspi.KEY_SYM)
    if mask:
        pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_UNLOCKMODIFIERS)


def menu_of(accessible):
    """The menu a button holds as its child, or None."""
    try:
        if accessible.childCount != 1:
            return None
        child = accessible.getChildAtIndex(0)
        return child if child is not None and child.getRoleName() in ("popup menu", "menu") else None
    except Exception:
        return None


def menu_button(root, name):
    for accessible in walk(root):
        try:
            if accessible.name == name and menu_of(accessible) is not None:
                return accessible
        except Exception:
            continue
    return None


def use_add_menu(app):
    """The workspace's add menu: its items read before it opens, the menu opened by its button
    (the call answers at once), an item chosen in it."""
    button = wait_for(lambda: menu_button(app, "Add Application") or menu_button(app, "Add"), 30)
    button or fail("no add button with its menu")
    menu = menu_of(button)
    items = [menu.getChildAtIndex(i).name for i in range(menu.childCount)]
    print("add menu items:", items, flush=True)
    for name in ("Add Application", "Add Website"):
        name in items or fail(f"the add menu has no {name!r} (there: {items})")
    started = time.monotonic()
    press(button, "ShowMenu")
    if time.monotonic() - started > 5:
        fail("the button's ShowMenu held the call while its menu was open")
    wait_for(lambda: menu_of(button).getState().contains(pyatspi.STATE_SHOWING), 10) or fail("the menu did not open")
    menu = menu_of(button)
    item = next(menu.getChildAtIndex(i) for i in range(menu.childCount) if menu.getChildAtIndex(i).name == "Add Website")
    press(item)
    sheet = wait_for(lambda: find(app, "Add Website", "dialog"), 20) or fail("Add Website opened no sheet")
    press(find(sheet, "Cancel", "push button") or fail("the sheet has no Cancel button"))
    print("add menu read and used", flush=True)


def application(name="Velmar"):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        child = desktop.getChildAtIndex(index)
        if child is not None and child.name == name:
            return child
    return None


def enable():
    pyatspi.Registry.getDesktop(0)  # starts the accessibility bus
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    print("enabled", flush=True)


class Page(http.server.BaseHTTPRequestHandler):
    body = (b"<!doctype html><title>Garden notes</title><h1>Heading of the garden page</h1>"
            b"<a href='/other'>Link to the other page</a><label>Search plants <input></label>"
            b"<a href='/seeds' target='_blank'>Link to the seed list</a>")
    seeds = b"<!doctype html><title>Seed list</title><p>Seeds</p>"

    def do_GET(self):
        body = self.seeds if self.path == "/seeds" else self.body
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def read():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    address = f"http://127.0.0.1:{server.server_address[1]}/"

    app = wait_for(application, 90)
    if not app:
        desktop = pyatspi.Registry.getDesktop(0)
        names = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount) if desktop.getChildAtIndex(i)]
        fail(f"the application is not on the accessibility bus (there: {names})")
    print("application found", flush=True)
    use_add_menu(app)
    for name in ("Workspaces", "Clones", "Applications", "Settings"):
        wait_for(lambda: find(app, name, "page tab"), 30) or fail(f"no sidebar tab {name!r}")
    settings = find(app, "Settings", "page tab")
    press(settings)
    wait_for(lambda: settings.getState().contains(pyatspi.STATE_CHECKED), 10) or fail("Settings did not open")
    print("sidebar read and used", flush=True)

    press(find(app, "New Website Clone", "push button") or fail("no New Website Clone button"))
    sheet = wait_for(lambda: find(app, "New Website Clone", "dialog"), 20) or fail("the sheet did not open")
    field = find(sheet, "Address", "text") or fail("the sheet has no Address field")
    field.queryEditableText().setTextContents(address)
    name = find(sheet, "Name", "text") or fail("the sheet has no Name field")
    name.queryEditableText().setTextContents("Garden")
    time.sleep(1)
    press(find(sheet, "Create", "push button") or fail("the sheet has no Create button"))
    opener = wait_for(lambda: find(app, "Open Garden", "push button"), 30) or fail("no Open Garden button")
    print("website clone created", flush=True)
    press(opener)
    for text, role in (("Heading of the garden page", "heading"), ("Link to the other page", "link"),
                       ("Search plants", "text")):
        wait_for(lambda: find(app, text, role), 60) or fail(f"the page's {role} {text!r} is not exposed")
    print("page read", flush=True)
    use_tabs(app)


def showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def seed_tab(app):
    tab = find(app, "Seed list", "page tab")
    return tab if tab is not None and showing(tab) else None


def follow_link_to_new_tab(app):
    link = find(app, "Link to the seed list", "link") or fail("the page has no link to a new tab")
    link.queryComponent().grabFocus()
    wait_for(lambda: link.getState().contains(pyatspi.STATE_FOCUSED), 10) or fail("the link did not take the focus")
    keys("Return")
    return wait_for(lambda: seed_tab(app), 30) or fail("Return on the link opened no tab")


def use_tabs(app):
    follow_link_to_new_tab(app)
    print("link followed into a new tab with Return", flush=True)
    keys("w", "Control")
    wait_for(lambda: seed_tab(app) is None, 10) or fail("Ctrl+W did not close the tab")
    print("tab closed with Ctrl+W", flush=True)
    tab = follow_link_to_new_tab(app)
    close = find(tab, "Close Tab", "push button") or fail("the tab has no Close Tab button")
    press(close)
    wait_for(lambda: seed_tab(app) is None, 10) or fail("the Close Tab button did not close the tab")
    print("tab closed with its close button", flush=True)


def clone_opener(app, name):
    """The open button of the clone library's card of the clone named so, as shown."""
    for accessible in walk(app):
        try:
            if accessible.name != name or not showing(accessible):
                continue
        except Exception:
            continue
        button = find(accessible, "Open this clone", "push button")
        if button is not None and showing(button):
            return button
    return None


def open_clone(name):
    app = wait_for(application, 90) or fail("the application is not on the accessibility bus")
    clones = wait_for(lambda: find(app, "Clones", "page tab"), 30) or fail("no sidebar tab 'Clones'")
    press(clones)
    opener = wait_for(lambda: clone_opener(app, name), 30)
    if opener is None:
        shown = [(a.name, a.getRoleName(), a.parent.name if a.parent else None) for a in walk(app) if showing(a) and a.name]
        fail(f"no card {name!r} with its open button (shown: {shown})")
    press(opener)
    print("open pressed", flush=True)
    # The clone starts, or the restart prompt after an upgrade comes within the request's first
    # answer: a few seconds.
    prompt = wait_for(lambda: find(app, "Velmar Was Updated") or find(app, "Velmar Was Reinstalled"), 15)
    if prompt is None:
        return
    print(f"restart prompt shown: {prompt.name}", flush=True)
    press(find(prompt, "Restart Velmar", "push button") or fail("the prompt has no Restart Velmar button"))
    print("restart pressed", flush=True)


def walk_while_there(name):
    app = wait_for(lambda: application(name), 60) or fail(f"{name!r} is not on the accessibility bus")
    print("application found", flush=True)
    readings = 0
    while True:
        try:
            for accessible in walk(app):
                accessible.name, accessible.getRoleName(), accessible.getState()
            readings += 1
        except Exception:
            pass
        # A reading of a window that is going away may fail; the application gone ends it.
        try:
            if application(name) is None:
                break
        except Exception:
            break
        time.sleep(0.1)
    print(f"readings {readings}", flush=True)


if __name__ == "__main__":
    steps = {"enable": enable, "read": read, "open-clone": open_clone, "walk": walk_while_there}
    steps[sys.argv[1]](*sys.argv[2:])
