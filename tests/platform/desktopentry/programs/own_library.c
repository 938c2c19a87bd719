/* A library of a program's own that keeps the program's settings. */
#include <gio/gio.h>

void velmar_fixture_remember(const char* schema) {
    GSettings* settings = g_settings_new(schema);
    g_settings_set_boolean(settings, "enabled", TRUE);
    g_object_unref(settings);
}
