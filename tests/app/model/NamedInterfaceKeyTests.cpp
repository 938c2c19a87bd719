// Every interface text the application's screens name, including screens still to be
// built, must ship in both languages: a screen then starts with its texts, and a key
// dropped from a table shows as the bare key.
#include <gtest/gtest.h>

#include <string>

#include "app/model/Bundle.h"
#include "platform/plist/StringsFile.h"

namespace velmar::app {
namespace {

// Looked up one by one in Localizable, once for each language. The list can hold keys that no
// source literal names yet, which the source scan in ShippedTextTests.cpp can't notice, so taking
// such a key out here ends its protection. A new key needs a text in both Localizable tables in
// the same change. Order doesn't matter to the lookup, but the commas do: C++ joins neighbouring
// string literals, so "menu.help" followed by "nav.clones" with no comma becomes the single key
// "menu.helpnav.clones", which then fails as absent.
const char* const defaultTableKeys[] = {
    "accent.amber", "accent.coral", "accent.cyan", "accent.indigo", "accent.mint",
    "app.tagline",
    "appearance.dark", "appearance.light", "appearance.system",
    "application_list.clone_action", "application_list.clone_failed", "application_list.new_clone",
    "application_list.uninstall_other",
    "application_uninstall.application_size",
    "application_uninstall.authorization.component_unavailable",
    "application_uninstall.authorization.reinstall_component",
    "application_uninstall.authorization.settings_unavailable",
    "application_uninstall.authorization.skip", "application_uninstall.authorization.step1.detail",
    "application_uninstall.authorization.step1.title",
    "application_uninstall.authorization.step2.action",
    "application_uninstall.authorization.step2.detail",
    "application_uninstall.authorization.step2.title",
    "application_uninstall.authorization.still_required", "application_uninstall.clear_search",
    "application_uninstall.clones_retained.detail", "application_uninstall.clones_retained.title",
    "application_uninstall.confirmation.eyebrow", "application_uninstall.disk_access.detail",
    "application_uninstall.disk_access.title", "application_uninstall.drop_prompt",
    "application_uninstall.empty.detail", "application_uninstall.empty.title",
    "application_uninstall.error.application_not_removed",
    "application_uninstall.error.application_unavailable", "application_uninstall.error.busy",
    "application_uninstall.error.candidate_missing",
    "application_uninstall.error.choose_one_application",
    "application_uninstall.error.disk_access_required",
    "application_uninstall.error.execute_failed", "application_uninstall.error.helper_unavailable",
    "application_uninstall.error.identity_changed", "application_uninstall.error.inspect_failed",
    "application_uninstall.error.not_an_application",
    "application_uninstall.error.partial_residual", "application_uninstall.error.persistence",
    "application_uninstall.error.plan_invalid", "application_uninstall.error.plan_mismatch",
    "application_uninstall.error.quit_timeout", "application_uninstall.error.recovery_pending",
    "application_uninstall.error.title", "application_uninstall.executing",
    "application_uninstall.group.collapse", "application_uninstall.group.default_keep",
    "application_uninstall.group.exact_data", "application_uninstall.group.expand",
    "application_uninstall.group.item_count", "application_uninstall.group.shared_special",
    "application_uninstall.group.summary.application_data",
    "application_uninstall.group.summary.other_data", "application_uninstall.inspecting",
    "application_uninstall.item.application_script",
    "application_uninstall.item.application_support", "application_uninstall.item.cache",
    "application_uninstall.item.chrome_data", "application_uninstall.item.container",
    "application_uninstall.item.cookie", "application_uninstall.item.group_container",
    "application_uninstall.item.http_storage", "application_uninstall.item.log",
    "application_uninstall.item.preference", "application_uninstall.item.preference_by_host",
    "application_uninstall.item.saved_state", "application_uninstall.item.web_kit",
    "application_uninstall.item.xcode_data", "application_uninstall.loading",
    "application_uninstall.no_data.detail", "application_uninstall.no_data.title",
    "application_uninstall.no_results.detail", "application_uninstall.no_results.title",
    "application_uninstall.open_application", "application_uninstall.permanent_action",
    "application_uninstall.permanent_confirm.action",
    "application_uninstall.permanent_confirm.message",
    "application_uninstall.permanent_confirm.title", "application_uninstall.plan_expired",
    "application_uninstall.rescan", "application_uninstall.residual.detail",
    "application_uninstall.residual.dismiss", "application_uninstall.residual.not_removed",
    "application_uninstall.residual.reinstall_detail", "application_uninstall.residual.title",
    "application_uninstall.risk.account_data", "application_uninstall.risk.high",
    "application_uninstall.running.quit_action", "application_uninstall.running.quitting_action",
    "application_uninstall.running.title", "application_uninstall.scan_incomplete",
    "application_uninstall.search_placeholder", "application_uninstall.selection_summary",
    "application_uninstall.selection_summary_with_size", "application_uninstall.size.calculating",
    "application_uninstall.size.candidate_unknown",
    "application_uninstall.size.disk_access_required",
    "application_uninstall.size.disk_access_required_help",
    "application_uninstall.size.unavailable", "application_uninstall.size.unavailable_help",
    "application_uninstall.uninstall_action", "application_uninstall.xcode_custom_data.detail",
    "application_uninstall.xcode_custom_data.title",
    "badge.symbol.briefcase",
    "clone.compatibility.whatsapp.website_recommended", "clone.restore.action",
    "clone.restore.data_preserved", "clone.restore.error_title", "clone.restore.failed",
    "clone.restore.missing", "clone.restore.restoring", "clone.restore.success",
    "clone.status.creating", "clone.status.updating", "clone.upgrade.action",
    "clone.upgrade.confirm", "clone.upgrade.error_title", "clone.upgrade.failed_unchanged",
    "clone.upgrade.preserve", "clone.upgrade.running", "clone.upgrade.source_missing",
    "clone.upgrade.success", "clone.upgrade.title",
    "clone_adoption.automatic.unavailable", "clone_adoption.delete_notice",
    "clone_adoption.error.busy", "clone_adoption.error.load", "clone_adoption.source_missing",
    "clone_deletion.action", "clone_deletion.clone_id_value", "clone_deletion.detail",
    "clone_deletion.item.custom_icon", "clone_deletion.item.darwin_cache",
    "clone_deletion.item.diagnostic_report", "clone_deletion.item.managed_clone",
    "clone_deletion.summary",
    "clone_edit.running.action", "clone_edit.running.detached_job_message", "clone_edit.running.message",
    "clone_icon.badge", "clone_icon.badge_content", "clone_icon.badge_position_hint",
    "clone_icon.choose_image", "clone_icon.custom", "clone_icon.import_error.detail",
    "clone_icon.import_error.title", "clone_icon.preview", "clone_icon.replace_image",
    "clone_icon.source", "clone_icon.square_hint", "clone_icon.style",
    "clone_library.action.edit_help", "clone_library.action.launch_help",
    "clone_library.action.retry_delete", "clone_library.category.application",
    "clone_library.category.website", "clone_library.delete.running.action",
    "clone_library.delete.running.detached_job_message", "clone_library.delete.running.failed",
    "clone_library.delete.running.message",
    "clone_library.empty.title", "clone_library.open", "clone_library.title",
    "common.add_app_clone", "common.add_note", "common.add_website", "common.add_website_clone",
    "common.application", "common.applications", "common.authorize_cleanup_component",
    "common.badge_text_limit", "common.cancel", "common.choose", "common.clone_default_name",
    "common.clone_metadata", "common.clone_name", "common.clone_still_running", "common.confirm",
    "common.delete_clone", "common.delete_failed", "common.deleting", "common.edit_clone",
    "common.edit_note", "common.edit_website_clone", "common.icon", "common.name",
    "common.new_app_clone", "common.new_website_clone", "common.new_workspace",
    "common.not_selected", "common.partially_selected", "common.preflighting", "common.ready",
    "common.removed_from_mac", "common.rescan", "common.reveal_in_finder", "common.save",
    "common.save_changes", "common.select_application", "common.selected", "common.settings",
    "common.unknown_application", "common.unknown_workspace", "common.version", "common.workspace",
    "common.workspace_none", "common.workspaces",
    "entry.clone", "entry.website", "entry.website_clone",
    "feedback.problem",
    "helper.connection.invalid_installation", "helper.connection.not_installed",
    "helper.connection.unavailable", "helper.error.alias_cleanup_failed",
    "helper.error.alias_structure_invalid", "helper.error.application_running",
    "helper.error.application_unsupported", "helper.error.cancelled", "helper.error.clone_running",
    "helper.error.disk_access_permission_required", "helper.error.insufficient_space",
    "helper.error.internal_failure", "helper.error.invalid_request", "helper.error.launch_failed",
    "helper.error.rollback_failed", "helper.error.short_id_conflict",
    "helper.error.source_unavailable", "helper.error.system_application_protected",
    "helper.error.uninstall_failed", "helper.error.uninstall_plan_expired",
    "helper.error.update_required", "helper.install.action", "helper.install.message",
    "helper.install.title", "helper.installed", "helper.not_installed", "helper.reinstall.action",
    "helper.reinstall.message", "helper.reinstall.title", "helper.update.action",
    "helper.update.message", "helper.update.title",
    "language.english", "language.simplified_chinese", "language.system",
    "menu.help",
    "menu_bar.empty_spaces", "menu_bar.open_main", "menu_bar.quit", "menu_bar.spaces",
    "nav.clones",
    "persistence.backup_reset", "persistence.retry",
    "settings.about", "settings.about.version_build", "settings.appearance",
    "settings.application_presence", "settings.interface_language", "settings.launch_at_login",
    "settings.launch_at_login.detail", "settings.launch_at_login.error_title",
    "settings.launch_at_login.open_system_settings",
    "settings.launch_at_login.registration_failed", "settings.launch_at_login.requires_approval",
    "settings.launch_at_login.unavailable", "settings.launch_at_login.unregistration_failed",
    "settings.show_in_dock", "settings.show_in_dock.detail", "settings.window_color",
    "sheet.clone.empty.detail", "sheet.clone.empty.title", "sheet.clone.subtitle",
    "sheet.entry_note.action", "sheet.entry_note.error.save", "sheet.entry_note.placeholder",
    "sheet.entry_note.subtitle", "sheet.website.browser", "sheet.website.browser.default",
    "sheet.website.browser.unavailable", "sheet.website.edit_title", "sheet.website.error.name",
    "sheet.website.error.url", "sheet.website.error.workspace", "sheet.website.fetching",
    "sheet.website.metadata_name_ready", "sheet.website.metadata_ready",
    "sheet.website.metadata_unavailable", "sheet.website.name_placeholder",
    "sheet.website.subtitle", "sheet.website.title", "sheet.website.url", "sheet.workspace.action",
    "sheet.workspace.color", "sheet.workspace.color_accessibility", "sheet.workspace.name",
    "sheet.workspace.name_placeholder", "sheet.workspace.rename_action",
    "sheet.workspace.rename_subtitle", "sheet.workspace.rename_title", "sheet.workspace.subtitle",
    "sidebar.console",
    "software_update.automatic_checks", "software_update.check", "software_update.error",
    "software_update.error.install_location",
    "status.launching", "status.not_running", "status.running", "status.unavailable",
    "store.launch_protection.running", "store.launch_protection.unprotected",
    "store.persistence.load_failed", "store.persistence.reset_failed",
    "store.persistence.save_failed",
    "toast.application_import_result", "toast.application_select_failed",
    "toast.application_unavailable", "toast.helper_package_missing", "toast.relink_failed",
    "toast.website_browser_fallback", "toast.workspace_launch_complete",
    "toast.workspace_launch_partial",
    "website_clone.add.empty", "website_clone.add.empty_detail", "website_clone.add.subtitle",
    "website_clone.browser.back", "website_clone.browser.close_tab",
    "website_clone.browser.copy_url", "website_clone.browser.device",
    "website_clone.browser.device.adaptive", "website_clone.browser.device.pad_landscape",
    "website_clone.browser.device.pad_portrait", "website_clone.browser.device.phone_large",
    "website_clone.browser.device.phone_small", "website_clone.browser.device.phone_standard",
    "website_clone.browser.forward", "website_clone.browser.home",
    "website_clone.browser.open_default", "website_clone.browser.open_failed",
    "website_clone.browser.reload", "website_clone.copy.action", "website_clone.copy.create",
    "website_clone.copy.error", "website_clone.copy.subtitle", "website_clone.create.action",
    "website_clone.create.subtitle", "website_clone.data_reset", "website_clone.delete.all_data",
    "website_clone.delete.message", "website_clone.delete.title", "website_clone.edit.close_first",
    "website_clone.edit.failed", "website_clone.edit.refresh_icon", "website_clone.edit.running",
    "website_clone.edit.subtitle", "website_clone.empty.detail", "website_clone.empty.title",
    "website_clone.error.create", "website_clone.error.data_store", "website_clone.error.delete",
    "website_clone.error.invalid_url", "website_clone.error.launch",
    "website_clone.error.persistence", "website_clone.error.recovery",
    "website_clone.error.scheme", "website_clone.external.open", "website_clone.external.title",
    "website_clone.icon.edit", "website_clone.icon.invalid", "website_clone.icon.subtitle",
    "website_clone.name", "website_clone.name_placeholder", "website_clone.presets.title",
    "website_clone.reorder.hint", "website_clone.requires_macos14", "website_clone.url",
    "website_clone.workspace.none",
    "wizard.back", "wizard.badge.color.custom", "wizard.badge.position",
    "wizard.badge.position.down", "wizard.badge.position.left", "wizard.badge.position.reset",
    "wizard.badge.position.right", "wizard.badge.position.up", "wizard.badge.scale.decrease",
    "wizard.badge.scale.increase", "wizard.badge.text.placeholder", "wizard.badge.type.text",
    "wizard.cancel", "wizard.cancel_operation", "wizard.confirm.summary", "wizard.confirm.title",
    "wizard.create", "wizard.create_whatsapp_website_clone", "wizard.creating",
    "wizard.error.create", "wizard.next", "wizard.previous", "wizard.progress.finished",
    "wizard.progress.processing", "wizard.progress.ready", "wizard.quick_apps.title",
    "wizard.real_clone", "wizard.search", "wizard.select_app.empty",
    "wizard.select_app.error.failed", "wizard.select_app.loading", "wizard.select_app.placeholder",
    "wizard.select_app.subtitle", "wizard.workspace_optional",
    "workspace.add_application", "workspace.add_application.other_folder", "workspace.add_clones.action",
    "workspace.add_clones.deselect_all", "workspace.add_clones.error",
    "workspace.add_clones.select_all", "workspace.add_entry", "workspace.default",
    "workspace.default.accessibility_value", "workspace.default_name", "workspace.delete.action",
    "workspace.delete.message", "workspace.delete.title", "workspace.empty.action",
    "workspace.empty.detail", "workspace.empty.summary", "workspace.empty.title",
    "workspace.entry.actions", "workspace.entry.create_clone", "workspace.entry.edit_website",
    "workspace.entry.launch", "workspace.entry.note", "workspace.entry.open",
    "workspace.entry.relink", "workspace.entry.remove", "workspace.entry.reveal",
    "workspace.entry_count", "workspace.launch_all", "workspace.launching", "workspace.rename",
    "workspace.set_default",
};

// These keys face two checks for each language: a text that isn't empty in DirectLocalizable, and
// no entry under the same name in Localizable. With eight keys and two languages that makes 32
// expectations. Moving a key from this list to the one above is therefore a change of table, and
// the text has to move with it in both languages. A key put in both lists could never pass,
// because one loop wants it in Localizable and the other wants it gone.
const char* const directTableKeys[] = {
    "clone_agreement.accept", "clone_agreement.accept_link", "clone_agreement.accept_prefix",
    "clone_agreement.agree", "clone_agreement.confirm_message", "clone_agreement.create",
    "clone_agreement.required", "clone_agreement.title",
};

// Reads one table of one language from the bundle and hands back its parsed entries. Trouble is
// recorded with ADD_FAILURE, which marks the test failed but lets it run on; the ASSERT_ macros
// return without a value and so can't stand in a function that returns a table. The anonymous
// namespace gives this function internal linkage, which lets ShippedTextTests.cpp define one with
// the same name and parameters without a clash at link time.
plist::StringsTable shippedTable(const std::string& language, const std::string& table) {
    // The language is used as the folder name and the table as the file name, both unchanged:
    // "zh-Hans" and "Localizable" give the bundle path followed by
    // /Contents/Resources/zh-Hans.lproj/Localizable.strings. Spelling therefore has to match the
    // shipped folders, and so does case where the file system tells it apart.
    auto path = Bundle::compiledIn().path() + "/Contents/Resources/" + language + ".lproj/" + table + ".strings";
    auto data = readResourceFile(path);
    // A failed read ends here, ahead of the dereference below. The path goes into the message
    // because the caller's own messages name just the language, table and key.
    if (!data) {
        ADD_FAILURE() << "missing table " << path;
        // The empty table makes the caller's lookups fail as well, so one unreadable Localizable
        // file is reported first by its path and then once for each key of the list. The first
        // message is the one that names the cause.
        return {};
    }
    auto parsed = plist::parseStrings(*data);
    // A file that exists but doesn't parse is kept apart from a missing one: the message carries
    // the parser's own words after the path. The whole table is given up on a parse error, so no
    // key counts as shipped on the strength of a half-read file.
    if (!parsed) {
        ADD_FAILURE() << path << ": " << parsed.error().message;
        return {};
    }
    // Reached only after both the read and the parse succeeded. The dereferenced result is an
    // lvalue, so the table is copied out and the caller owns a value that outlives the parse
    // result.
    return *parsed;
}

// The parameter is the language, held as std::string rather than const char*. That matters for the
// name generator below, whose comparison with "en" is then by characters and not by address. The
// fixture has no members, so a run for one language leaves nothing behind for the other.
class NamedInterfaceKeys : public testing::TestWithParam<std::string> {};

// Runs once for each language. The checks are EXPECT_ macros, so a run goes through both lists to
// the end and reports each absent or empty text, instead of stopping at the first. That helps when
// a whole screen's texts were left out of one language.
TEST_P(NamedInterfaceKeys, AreInTheirTable) {
    const auto language = GetParam();
    // Both tables are read before the loops because the second loop needs the two together: it
    // looks for a key in one and for its absence in the other. Reading them here also keeps it to
    // one read and one parse for each table in a run, however many keys are checked.
    auto localizable = shippedTable(language, "Localizable");
    auto direct = shippedTable(language, "DirectLocalizable");
    for (const char* key : defaultTableKeys) {
        // find leaves the table as it is and gives one iterator that serves both halves of the
        // check. operator[] would add an empty entry for an absent key, and so change the table
        // that the later contains calls look at.
        auto text = localizable.find(key);
        // The comparison with end() has to come first: && stops there for an absent key, so
        // text->second is read only for an entry that exists. A key with the text "" fails as
        // well, because a blank label would pass a test for presence alone. A failure reads like
        // "zh-Hans/Localizable: app.tagline".
        EXPECT_TRUE(text != localizable.end() && !text->second.empty()) << language << "/Localizable: " << key;
    }
    // An unreadable Localizable would satisfy the absence check in this loop, since an empty table
    // contains nothing. The failure recorded by shippedTable still fails the test in that case.
    for (const char* key : directTableKeys) {
        // The iterator comes from direct, so the check after it has to compare with direct.end();
        // comparing iterators of two different containers is undefined.
        auto text = direct.find(key);
        // For "clone_agreement.title" in English this needs a non-empty entry in
        // en.lproj/DirectLocalizable.strings. Localizable isn't tried as a fallback, so a text put
        // in the wrong table fails twice: once here as absent, once below as present.
        EXPECT_TRUE(text != direct.end() && !text->second.empty()) << language << "/DirectLocalizable: " << key;
        // The agreement's texts are read from their own table only.
        EXPECT_FALSE(localizable.contains(key)) << language << "/Localizable: " << key;
    }
}

// Gives the two runs names ending in English and SimplifiedChinese. GoogleTest builds test names
// from letters, digits and underscores, so the raw parameter "zh-Hans" with its hyphen can't be
// used. The generator has just two outcomes: a third language would also be called
// SimplifiedChinese, and GoogleTest refuses two parameters with the same name, so adding one means
// extending the lambda along with the values. Both branches build a std::string, which fixes the
// lambda's return type.
INSTANTIATE_TEST_SUITE_P(BothLanguages, NamedInterfaceKeys, testing::Values("en", "zh-Hans"),
                         [](const auto& info) { return info.param == "en" ? std::string("English") : std::string("SimplifiedChinese"); });

}  // namespace
}  // namespace velmar::app
