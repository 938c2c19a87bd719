/* Runs once per session bus, as GLib's applications do. */
#include <gio/gio.h>

int main(int argc, char** argv) {
    GApplication* application = g_application_new("org.velmar.test.Fixture", G_APPLICATION_DEFAULT_FLAGS);
    int status = g_application_run(application, argc, argv);
    g_object_unref(application);
    return status;
}
