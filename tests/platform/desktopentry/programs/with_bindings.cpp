// A program of GLib's C++ binding: which of the binding's functions it calls is chosen when
// it is built.
#include "bindings.h"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if defined(VELMAR_CALLS_GTK_APPLICATION)
    return Gtk::Application().run(argc, argv);
#elif defined(VELMAR_CALLS_GIO_APPLICATION)
    return Gio::Application().run(argc, argv);
#elif defined(VELMAR_CALLS_GIO_REGISTER)
    return Gio::Application().register_application() ? 0 : 1;
#elif defined(VELMAR_CALLS_SETTINGS)
    return Gio::Settings().set_boolean("enabled", argc > 1) ? 0 : 1;
#else
    return Glib::get_user_config_dir()[0] == '\0' ? 0 : 1;
#endif
}
