/*
 * Binds a checkbox and a button to the update presentation, which holds the actual state. Clicks
 * go to the presentation, and refresh copies its answers back, whether called after a click, on
 * its changed signal or after a change of language. The presentation is held by a guarded pointer,
 * so once it is destroyed the checkbox shows as off and the button is disabled.
 */
#include "app/screens/settings/SoftwareUpdateSettingsControls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/kit/AccessibleControls.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/settings/SettingsText.h"
#include "app/services/SoftwareUpdatePresentation.h"

namespace velmar::app {

SoftwareUpdateSettingsControls::SoftwareUpdateSettingsControls(VelmarStore& store,
                                                               SoftwareUpdatePresentation& presentation,
                                                               QWidget* parent)
    : QWidget(parent),
      store_(store),
      presentation_(&presentation),
      automaticChecks_(new QCheckBox(this)),
      checkNow_(new QPushButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // A tile under the application icon's column; decoration only.
    auto* tile = plainLabel(this);
    tile->setFixedSize(30, 30);
    tile->setAlignment(Qt::AlignCenter);
    QColor accent = Palette::brand();
    tile->setPixmap(symbolPixmap("arrow.triangle.2.circlepath", 14, accent, devicePixelRatioF()));
    // The tile's background is the icon's own colour at an alpha of 31 out of 255, about 12
    // percent.
    tile->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,31); border-radius: 8px;")
                            .arg(accent.red())
                            .arg(accent.green())
                            .arg(accent.blue()));
    tile->setAccessibleName(QString());
    tile->setFocusPolicy(Qt::NoFocus);
    auto* column = new QWidget(this);
    // The 30-pixel tile sits centred in 46 pixels, leaving 8 on each side.
    column->setFixedWidth(46);
    auto* columnLayout = new QHBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(tile, 0, Qt::AlignCenter);
    layout->addWidget(column);

    automaticChecks_->setObjectName(QStringLiteral("settings.softwareUpdate.automaticChecks"));
    // The setting follows clicks, so an assistive technology's Toggle must be one.
    announceAsClickable(*automaticChecks_, QAccessible::CheckBox);
    settings::setTextStyle(automaticChecks_, 13, QFont::DemiBold);
    checkNow_->setObjectName(QStringLiteral("settings.softwareUpdate.check"));
    layout->addWidget(automaticChecks_);
    layout->addSpacing(24);
    layout->addStretch();
    layout->addWidget(checkNow_);

    // Listening to clicked rather than toggled keeps refresh, which calls setChecked, from writing
    // the setting back.
    connect(automaticChecks_, &QCheckBox::clicked, this, [this](bool checked) {
        if (presentation_) presentation_->setAutomaticallyChecksForUpdates(checked);
        refresh();  // shows what the provider kept
    });
    // Nothing is refreshed here; the button's enabled state follows when the presentation reports
    // a change.
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        if (presentation_) presentation_->checkForUpdates();
    });
    connect(&presentation, &SoftwareUpdatePresentation::changed, this, &SoftwareUpdateSettingsControls::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &SoftwareUpdateSettingsControls::relabel);
    // Sets the first texts and, through refresh, the first state of both controls.
    relabel();
}

// Asks the presentation to refresh itself each time the controls appear; what it finds reaches
// them through the changed signal.
void SoftwareUpdateSettingsControls::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (presentation_) presentation_->refresh();
}

// The accessible names are copied from the visible texts, so both change language together. Ending
// with refresh is what lets the constructor make a single call.
void SoftwareUpdateSettingsControls::relabel() {
    automaticChecks_->setText(settings::text(store_, "software_update.automatic_checks"_key));
    checkNow_->setText(settings::text(store_, "software_update.check"_key));
    automaticChecks_->setAccessibleName(automaticChecks_->text());
    checkNow_->setAccessibleName(checkNow_->text());
    refresh();
}

// Reads the presentation and never writes to it. The blocker keeps setChecked from emitting
// toggled, and the button is enabled only while the presentation says a check can be started.
void SoftwareUpdateSettingsControls::refresh() {
    QSignalBlocker blocker(automaticChecks_);
    automaticChecks_->setChecked(presentation_ && presentation_->automaticallyChecksForUpdates());
    checkNow_->setEnabled(presentation_ && presentation_->canCheckForUpdates());
}

}  // namespace velmar::app
