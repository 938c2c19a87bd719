/*
 * Decides whether the daemon's prompts show and picks their titles, messages and button labels.
 * Showing and dismissing set flags and emit promptsChanged only on a real change; the installation
 * and reinstallation flags go through setShowingPrompts, while the restart flag is handled apart.
 * No text is stored: each call works it out from the status, the last error and whether an
 * installation is offered. The installation prompt's title, message and button rest on the same
 * tests, so they agree only when all three are asked with the same context.
 */
#include "app/store/HelperReadiness.h"

// What the daemon's prompts say and whether they show.
namespace velmar::app {

// A call made before the program was found replaced is dropped, not remembered. The flag changes
// before the signal, so a slot reading it on promptsChanged sees the new value.
void HelperReadiness::showRestartPrompt() {
    if (!applicationReplaced_ || showingRestartPrompt_) return;
    showingRestartPrompt_ = true;
    emit promptsChanged();
}

void HelperReadiness::dismissRestartPrompt() {
    if (!showingRestartPrompt_) return;
    showingRestartPrompt_ = false;
    emit promptsChanged();
}

// The prompt is closed first, so its flag is already down when the restart is asked for. Without a
// running program, closing it is all that happens.
void HelperReadiness::restartApplication() {
    dismissRestartPrompt();
    if (runningProgram_) runningProgram_->restart();
}

std::string HelperReadiness::restartPromptTitle() const {
    return text(isReinstallation() ? "app_update.reinstalled.title"_key : "app_update.title"_key);
}
std::string HelperReadiness::restartPromptMessage() const {
    return text(isReinstallation() ? "app_update.reinstalled.message"_key : "app_update.message"_key);
}
bool HelperReadiness::isReinstallation() const { return runningProgram_ && runningProgram_->isReplacedBySameVersion(); }
std::string HelperReadiness::restartActionTitle() const { return text("app_update.restart"_key); }

// Both flags are stored before the single signal, so no listener sees one new and one old. The
// show and dismiss methods pass the other flag's current value, which keeps the two prompts
// independent: both can be true at once.
void HelperReadiness::setShowingPrompts(bool installation, bool reinstallation) {
    if (showingInstallationPrompt_ == installation && showingReinstallationPrompt_ == reinstallation) return;
    showingInstallationPrompt_ = installation;
    showingReinstallationPrompt_ = reinstallation;
    emit promptsChanged();
}

void HelperReadiness::showInstallationPrompt() { setShowingPrompts(true, showingReinstallationPrompt_); }
void HelperReadiness::dismissInstallationPrompt() { setShowingPrompts(false, showingReinstallationPrompt_); }
void HelperReadiness::showReinstallationPrompt() {
    if (offersInstallation()) setShowingPrompts(showingInstallationPrompt_, true);
}
void HelperReadiness::dismissReinstallationPrompt() { setShowingPrompts(showingInstallationPrompt_, false); }

// There is room for one toast: a new one replaces one not yet taken. It is stored before the
// signal so that a slot can take it at once.
void HelperReadiness::setToast(Toast toast) {
    toast_ = std::move(toast);
    emit toastReady();
}

bool HelperReadiness::shouldShowHelperPrompt(const HelperPromptContext& context) const {
    bool installed = std::holds_alternative<HelperStatus::Installed>(status_.value);
    bool notInstalled = std::holds_alternative<HelperStatus::NotInstalled>(status_.value);
    // A stored error message decides alone, whatever the status and the context.
    if (errorMessage_) return true;
    // An installed daemon that still needs the prompt lacks what was asked of it.
    if (showingInstallationPrompt_ && installed && !userSelectedUninstallAvailable_) return true;
    if (context.userSelectedUninstallTarget && !userSelectedUninstallAvailable_) return true;
    // Here a missing daemon counts as a first installation. With uninstallAvailable_ false and
    // nothing above matching, the status "not installed" answers false (install wording) and any
    // other status true (update wording).
    if (context.applicationUninstallSelected && !uninstallAvailable_) return !notInstalled;
    return false;
}

bool HelperReadiness::isHelperNotRunning() const {
    if (std::holds_alternative<HelperStatus::Installed>(status_.value) || !lastError_) return false;
    const auto* connection = std::get_if<HelperConnectionError>(&*lastError_);
    // Only these two connection errors count. A HelperFailure leaves `connection` null and
    // HelperConnectionError::notInstalled matches neither value, so both answer false.
    return connection && (*connection == HelperConnectionError::connectionInvalidated ||
                          *connection == HelperConnectionError::connectionInterrupted);
}

bool HelperReadiness::isRemovedWithThePackage() const {
    return !offersInstallation() && programMissing_ &&
           std::holds_alternative<HelperStatus::NotInstalled>(status_.value);
}

std::string HelperReadiness::helperPromptTitle(const HelperPromptContext& context) const {
    if (isHelperNotRunning()) return textWithApplicationName("helper.not_running.title"_key);
    if (isRemovedWithThePackage()) return textWithApplicationName("helper.system_package.removed.title"_key);
    if (!offersInstallation()) return textWithApplicationName("helper.system_package.title"_key);
    return textWithApplicationName(shouldShowHelperPrompt(context) ? "helper.update.title"_key
                                                                   : "helper.install.title"_key);
}

std::string HelperReadiness::helperPromptMessage(const HelperPromptContext& context) const {
    // Must come before the next check, which a removed package satisfies too and which would
    // answer with the general package text.
    if (isRemovedWithThePackage()) return textWithApplicationName("helper.system_package.removed.message"_key);
    if (!offersInstallation())
        return textWithApplicationName(isHelperNotRunning() ? "helper.system_package.not_running.message"_key
                                                            : "helper.system_package.message"_key);
    if (isHelperNotRunning()) return textWithApplicationName("helper.not_running.message"_key);
    return textWithApplicationName(shouldShowHelperPrompt(context) ? "helper.update.message"_key
                                                                   : "helper.install.message"_key);
}

std::string HelperReadiness::helperPromptButtonTitle(const HelperPromptContext& context) const {
    if (!offersInstallation()) return {};
    // Tested before shouldShowHelperPrompt, which does not look at whether the daemon runs and
    // would choose between update and install.
    if (isHelperNotRunning()) return text("helper.reinstall.action"_key);
    return text(shouldShowHelperPrompt(context) ? "helper.update.action"_key : "helper.install.action"_key);
}

std::string HelperReadiness::helperReinstallPromptTitle() const {
    return textWithApplicationName("helper.reinstall.title"_key);
}

// The status decides here, without a prompt context: "not installed" gives the install label even
// when an error message is stored, where shouldShowHelperPrompt would answer true.
std::string HelperReadiness::helperPromptActionTitle() const {
    if (!offersInstallation()) return {};
    if (std::holds_alternative<HelperStatus::NotInstalled>(status_.value)) return text("helper.install.action"_key);
    if (std::holds_alternative<HelperStatus::Installed>(status_.value) || isHelperNotRunning())
        return text("helper.reinstall.action"_key);
    return text("helper.update.action"_key);
}

}  // namespace velmar::app
