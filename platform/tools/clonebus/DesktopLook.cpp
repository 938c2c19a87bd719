#include "platform/tools/clonebus/DesktopLook.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <array>
#include <string_view>
#include <utility>

namespace velmar::tools {

namespace {

constexpr std::array<const char*, 3> lookSchemas{
    "org.gnome.desktop.interface",
    "org.gnome.desktop.wm.preferences",
    "org.gnome.desktop.a11y.interface",
};

// The settings service and the writer of the user's database, as its clients reach them.
constexpr char settingsService[] = "ca.desrt.dconf";
constexpr char userDatabaseWriter[] = "/ca/desrt/dconf/Writer/user";
constexpr char writerInterface[] = "ca.desrt.dconf.Writer";

// One change of the database: the changes (a{smv}) in their serialized form.
void change(GDBusConnection* connection, GVariant* changes) {
    GVariant* normal = g_variant_get_normal_form(changes);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, g_variant_get_data(normal),
                                                g_variant_get_size(normal), 1);
    GVariant* reply = g_dbus_connection_call_sync(connection, settingsService, userDatabaseWriter, writerInterface,
                                                  "Change", g_variant_new("(@ay)", bytes), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_variant_unref(normal);
}

}  // namespace

DesktopLook DesktopLook::read(const std::filesystem::path& configHome) {
    DesktopLook look;
    if (!configHome.is_absolute()) return look;
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return look;
    GVariantBuilder resets, values;
    g_variant_builder_init(&resets, G_VARIANT_TYPE("a{smv}"));
    g_variant_builder_init(&values, G_VARIANT_TYPE("a{smv}"));
    for (const char* id : lookSchemas) {
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (!schema) continue;
        const char* folder = g_settings_schema_get_path(schema);
        if (folder) {
            g_variant_builder_add(&resets, "{smv}", folder, nullptr);
            GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
            gchar** keys = g_settings_schema_list_keys(schema);
            for (gchar** key = keys; *key; ++key)
                if (GVariant* value = g_settings_get_user_value(settings, *key)) {
                    std::string path = std::string(folder) + *key;
                    g_variant_builder_add(&values, "{smv}", path.c_str(), value);
                    g_variant_unref(value);
                }
            g_strfreev(keys);
            g_object_unref(settings);
        }
        g_settings_schema_unref(schema);
    }
    look.resets_ = g_variant_ref_sink(g_variant_builder_end(&resets));
    look.values_ = g_variant_ref_sink(g_variant_builder_end(&values));
    return look;
}

DesktopLook::DesktopLook(DesktopLook&& other) noexcept
    : resets_(std::exchange(other.resets_, nullptr)), values_(std::exchange(other.values_, nullptr)) {}

DesktopLook::~DesktopLook() {
    if (resets_) g_variant_unref(resets_);
    if (values_) g_variant_unref(values_);
}

void DesktopLook::writeTo(const std::string& cloneBus) const {
    if (!resets_ || g_variant_n_children(resets_) == 0) return;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        cloneBus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return;
    // A folder's reset and the values set in it are two changes: one change applies its sets
    // and resets in no order it promises.
    change(connection, resets_);
    if (g_variant_n_children(values_) > 0) change(connection, values_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

}  // namespace velmar::tools
