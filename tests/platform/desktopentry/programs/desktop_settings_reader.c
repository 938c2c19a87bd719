/* Reads the desktop's settings, as a browser reads its proxy and fonts, and keeps none. */
#include <gio/gio.h>
#include <stdio.h>

int main(void) {
    GSettings* settings = g_settings_new("org.gnome.system.proxy");
    gchar* mode = g_settings_get_string(settings, "mode");
    puts(mode);
    g_free(mode);
    g_object_unref(settings);
    return 0;
}
