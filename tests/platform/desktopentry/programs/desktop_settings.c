/* Keeps a setting in the desktop's settings database, and nothing else of the session. */
#include <gio/gio.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    GSettings* settings = g_settings_new(argv[1]);
    g_settings_set_boolean(settings, "enabled", !g_settings_get_boolean(settings, "enabled"));
    g_object_unref(settings);
    return 0;
}
