// What a program of GLib's C++ binding imports, under the binding's own names. The library
// behind it is a stand-in that does nothing: only the names the program imports count.
#pragma once

namespace Gio {
class Application {
public:
    int run(int argc, char** argv);
    bool register_application();
};
class Settings {
public:
    bool set_boolean(const char* key, bool value);
};
}  // namespace Gio

namespace Gtk {
class Application {
public:
    int run(int argc, char** argv);
};
}  // namespace Gtk

namespace Glib {
const char* get_user_config_dir();
}  // namespace Glib
