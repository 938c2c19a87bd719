/*
 * Shows two switches whose state lives elsewhere: one in a property of the presentation object,
 * the other in the login-item controller. A click writes to the owner, and refresh then reads both
 * owners back into the switches, so a refused change springs back. Changes from outside arrive by
 * the property's notify signal, by the controller's changed signal, or after the controller is
 * refreshed when the card is shown or the application becomes active.
 */
#include "app/screens/settings/PresenceCard.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/kit/PlainText.h"
#include "app/screens/settings/SettingsDivider.h"
#include "app/screens/settings/SettingsSwitch.h"
#include "app/screens/settings/SettingsText.h"
#include "app/services/LoginItemService.h"

namespace velmar::app {
namespace {

// Used for reading, writing and finding the notify signal, so it must match the property's name
// exactly.
constexpr char showsDockIconProperty[] = "showsDockIcon";

// Lays out a title above its detail, with the switch to the right. The labels and the switch are
// created as children of the card, and adding them to this layout moves them under the row widget.
// The stretch of 1 gives spare width to the texts, so the detail wraps before the switch is
// squeezed.
QWidget* row(QLabel* title, QLabel* detail, QCheckBox* toggle, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setMinimumHeight(42);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    settings::setTextStyle(title, 13, QFont::DemiBold);
    settings::setTextStyle(detail, 10, QFont::Normal, true);
    detail->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    layout->addSpacing(24);
    layout->addWidget(toggle);
    return widget;
}

QCheckBox* toggle(const char* identifier, QWidget* parent) {
    auto* box = new SettingsSwitch(parent);
    box->setObjectName(QLatin1String(identifier));
    return box;
}

}  // namespace

PresenceCard::PresenceCard(VelmarStore& store, QObject& presentation, LoginItemSettingsController& loginItems,
                           QWidget* parent)
    : QWidget(parent),
      store_(store),
      presentation_(&presentation),
      loginItems_(loginItems),
      dockTitle_(plainLabel(this)),
      dockDetail_(plainLabel(this)),
      dockToggle_(toggle("settings.showDockIcon", this)),
      loginTitle_(plainLabel(this)),
      loginDetail_(plainLabel(this)),
      loginToggle_(toggle("settings.launchAtLogin", this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(row(dockTitle_, dockDetail_, dockToggle_, this));
    layout->addSpacing(4);
    layout->addWidget(new SettingsDivider(this));
    layout->addSpacing(4);
    layout->addWidget(row(loginTitle_, loginDetail_, loginToggle_, this));

    // clicked comes from the user's action and not from setChecked, so refresh cannot write a
    // value back to its owner.
    connect(dockToggle_, &QCheckBox::clicked, this, [this](bool checked) {
        if (presentation_) presentation_->setProperty(showsDockIconProperty, checked);
        // Called directly, so the switch is right even when the property has no notify signal or
        // the presentation object is gone.
        refresh();
    });
    // Shows what the platform reports after the attempt, not the value asked for.
    connect(loginToggle_, &QCheckBox::clicked, this, [this](bool checked) { loginItems_.setEnabled(checked); });
    connect(&loginItems_, &LoginItemSettingsController::changed, this, &PresenceCard::refresh);
    // An unknown property gives index -1 and an invalid QMetaProperty, which has no notify signal,
    // so the connection is skipped. Connecting by QMetaMethod looks refresh up by its signature,
    // which is why it must stay a declared slot without parameters.
    auto property = presentation.metaObject()->property(presentation.metaObject()->indexOfProperty(showsDockIconProperty));
    if (property.hasNotifySignal())
        connect(&presentation, property.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("refresh()")));
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A hidden card skips the read, since showEvent does it when the card appears.
        if (state == Qt::ApplicationActive && isVisible()) loginItems_.refresh();
    });
    connect(&store_, &VelmarStore::appLanguageChanged, this, &PresenceCard::relabel);
    relabel();
}

void PresenceCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loginItems_.refresh();
}

void PresenceCard::relabel() {
    using settings::text;
    auto name = store_.applicationDisplayName();
    dockTitle_->setText(text(store_, "settings.show_in_dock"_key));
    dockDetail_->setText(text(store_, "settings.show_in_dock.detail"_key, {name}));
    loginTitle_->setText(text(store_, "settings.launch_at_login"_key));
    loginDetail_->setText(text(store_, "settings.launch_at_login.detail"_key, {name}));
    // The switches carry no text of their own, so the titles beside them serve as their names for
    // assistive technology.
    dockToggle_->setAccessibleName(dockTitle_->text());
    loginToggle_->setAccessibleName(loginTitle_->text());
    refresh();
}

// Copies the owners' values into the switches. The blockers hold back the toggled signals that
// setChecked would emit, and a presentation object that has been destroyed shows as off.
void PresenceCard::refresh() {
    QSignalBlocker dockBlocker(dockToggle_);
    QSignalBlocker loginBlocker(loginToggle_);
    dockToggle_->setChecked(presentation_ && presentation_->property(showsDockIconProperty).toBool());
    loginToggle_->setChecked(loginItems_.isEnabled());
}

}  // namespace velmar::app
