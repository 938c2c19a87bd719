#include "platform/tools/clonebus/DesktopLook.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/fs/FileOps.h"
#include "platform/tools/clonebus/MessageRelay.h"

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
// The clone's database, and beside it the record of the look last written into it.
constexpr char databaseFile[] = "dconf/user";
constexpr char lookRecordFile[] = "dconf/velmar-desktop-look";

std::string printed(GVariant* value) {
    gchar* text = g_variant_print(value, TRUE);
    std::string printed(text);
    g_free(text);
    return printed;
}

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

void DesktopLook::takeSettingsFolder(const std::filesystem::path& configHome) {
    if (configHome.is_absolute()) ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
}

DesktopLook DesktopLook::read(const std::filesystem::path& configHome) {
    DesktopLook look;
    if (const char* taken = std::getenv("XDG_CONFIG_HOME"); !configHome.is_absolute() || !taken || configHome != taken)
        return look;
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

std::string DesktopLook::recordFor(const std::filesystem::path& database) const {
    const std::string look = printed(resets_) + "\n" + printed(values_) + "\n";
    struct stat status {};
    if (::stat(database.c_str(), &status) != 0)
        // A look of resets only leaves a clone without settings without a database.
        return errno == ENOENT ? look + "none\n" : std::string();
    // The service replaces the file whole on every change: a change by the clone's program
    // since the last write shows as another file.
    return look + std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
           std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec) + "\n";
}

void DesktopLook::writeTo(const std::string& cloneBus, const std::filesystem::path& cloneConfigHome) const {
    if (!resets_ || g_variant_n_children(resets_) == 0) return;
    const bool recorded = cloneConfigHome.is_absolute();
    const auto database = cloneConfigHome / databaseFile;
    const auto record = cloneConfigHome / lookRecordFile;
    if (recorded) {
        const auto expected = recordFor(database);
        auto kept = fs::readFile(record);
        if (!expected.empty() && kept && std::string_view(reinterpret_cast<const char*>(kept->data()), kept->size()) == expected)
            return;
    }
    GDBusConnection* connection = connectToBus(cloneBus);
    if (!connection) return;
    // A folder's reset and the values set in it are two changes: one change applies its sets
    // and resets in no order it promises.
    change(connection, resets_);
    if (g_variant_n_children(values_) > 0) change(connection, values_);
    closeConnection(connection);
    if (recorded) {
        // The service has written the file when it answers.
        // A look of resets only may leave the database and its folder unmade.
        ::mkdir(record.parent_path().c_str(), 0700);
        if (auto written = recordFor(database); !written.empty()) (void)fs::writeFileAtomically(record, Bytes(written.begin(), written.end()), 0600,
                                          fs::WriteDurability::unflushed);
    }
}

}  // namespace velmar::tools
