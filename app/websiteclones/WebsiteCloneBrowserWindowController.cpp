/*
 * Builds a menu of the ready website clones and runs the opening of the one picked. A pick travels
 * from the menu action through openExistingClone and runOpening to finishOpening, and isOpening_
 * stays true on the way so that a second pick does nothing. The clone list, the open check and the
 * opening are callbacks set after construction: without them the menu shows its disabled empty
 * entry, nothing is checked, or the opening ends in the launch error.
 */
#include "app/websiteclones/WebsiteCloneBrowserWindowController.h"

#include <QMenu>
#include <QMessageBox>

#include "app/kit/PlainText.h"

namespace velmar::app {

WebsiteCloneBrowserWindowController::WebsiteCloneBrowserWindowController(
    QWidget* window, std::shared_ptr<const Localization> localization, QObject* parent)
    : QObject(parent), window_(window), localization_(std::move(localization)) {
    // open() returns at once, so the box lives on the heap and deletes itself when closed. window_
    // is used unchecked here; finishOpening tests it first.
    showFailure = [this](const QString& message) {
        auto* box = new QMessageBox(QMessageBox::Warning, window_->windowTitle(), message, QMessageBox::Ok, window_);
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
}

QString WebsiteCloneBrowserWindowController::text(TextKey key) const {
    return QString::fromStdString(localization_->text(key, AppLanguage::system));
}

QMenu* WebsiteCloneBrowserWindowController::makeExistingClonesMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("websiteCloneExistingClonesMenu"));
    auto clones = availableClones ? availableClones() : std::vector<WebsiteCloneProfile>{};
    std::erase_if(clones, [](const WebsiteCloneProfile& clone) {
        return clone.installationState != WebsiteCloneInstallationState::ready;
    });
    for (const auto& clone : clones) {
        auto* item = menu->addAction(plainMenuText(QString::fromStdString(clone.name)));
        item->setToolTip(QString::fromStdString(clone.startURLString));
        item->setCheckable(true);
        item->setChecked(isCloneOpen && isCloneOpen(clone.id));
        item->setEnabled(!isOpening_);
        // The menu belongs to the caller and may outlive this controller, so a late trigger has to
        // find a null pointer. The const_cast is needed because opening changes state.
        QPointer<WebsiteCloneBrowserWindowController> self(const_cast<WebsiteCloneBrowserWindowController*>(this));
        auto id = clone.id;
        connect(item, &QAction::triggered, menu, [self, id] {
            if (self) self->openExistingClone(id);
        });
    }
    if (clones.empty()) menu->addAction(text("website_clone.empty.title"_key))->setEnabled(false);
    menu->setToolTipsVisible(true);
    return menu;
}

void WebsiteCloneBrowserWindowController::openExistingClone(const Uuid& websiteCloneID) {
    if (isOpening_) return;  // one opening at a time
    isOpening_ = true;
    runOpening(websiteCloneID);
}

QCoro::Task<> WebsiteCloneBrowserWindowController::runOpening(Uuid websiteCloneID) {
    QPointer<WebsiteCloneBrowserWindowController> self(this);
    if (!openClone) {
        self->finishOpening(text("website_clone.error.launch"_key).toStdString());
        co_return;
    }
    auto opening = openClone(websiteCloneID);
    auto message = co_await std::move(opening);
    // The controller may be destroyed during the await, so no member is touched before this check.
    // A message without a value means success.
    if (self) self->finishOpening(std::move(message));
}

void WebsiteCloneBrowserWindowController::finishOpening(std::optional<std::string> message) {
    if (message && window_ && window_->isVisible() && showFailure) showFailure(QString::fromStdString(*message));
    isOpening_ = false;
}

}  // namespace velmar::app
