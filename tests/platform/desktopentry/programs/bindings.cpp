#include "bindings.h"

int Gio::Application::run(int, char**) { return 0; }
bool Gio::Application::register_application() { return true; }
bool Gio::Settings::set_boolean(const char*, bool) { return true; }
int Gtk::Application::run(int, char**) { return 0; }
const char* Glib::get_user_config_dir() { return ""; }
