/*
 * Builds the settings page as a scrolling column of titled cards and keeps the alert for
 * login-item problems. The cards work directly with the store and controllers passed in, so the
 * view itself only handles the header, the section titles and their language. Construction order
 * matters: the sections register their titles first, then relabel fills them in.
 */
#include "app/screens/settings/SettingsView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/CardSurface.h"
#include "app/kit/FocusRing.h"
#include "app/kit/PlainText.h"
#include "app/screens/settings/AboutCard.h"
#include "app/screens/settings/AppearanceCard.h"
#include "app/screens/settings/LoginItemIssueAlert.h"
#include "app/screens/settings/PresenceCard.h"
#include "app/screens/settings/SettingsText.h"

namespace velmar::app {

SettingsView::SettingsView(VelmarStore& store, QObject& presentation, LoginItemSettingsController& loginItems,
                           SoftwareUpdatePresentation* updates, const Bundle& mainBundle, QWidget* parent)
    : QScrollArea(parent), store_(store), header_(plainLabel()) {
    setObjectName(QStringLiteral("settings"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The page takes the focus to scroll by the keys.
    new FocusRingOverlay(*this, 0);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settings.content"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(30, 28, 30, 72);
    layout->setSpacing(22);
    header_->setObjectName(QStringLiteral("settings.header"));
    settings::setTextStyle(header_, 28, QFont::Bold);
    layout->addWidget(header_);
    layout->addWidget(section("settings.appearance"_key, new AppearanceCard(store, content)));
    layout->addWidget(
        section("settings.application_presence"_key, new PresenceCard(store, presentation, loginItems, content)));
    layout->addWidget(section("settings.about"_key, new AboutCard(store, mainBundle, updates, content)));
    layout->addStretch();
    // The scroll area takes ownership of the content, and with it the header, cards and titles
    // that the layouts have placed under it.
    setWidget(content);

    alert_ = new LoginItemIssueAlert(store, loginItems, this);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &SettingsView::relabel);
    // Header and section titles are empty until this call, which must come after every section has
    // been added.
    relabel();
    // The alert listens only for later changes, so an issue that was already set before this view
    // existed is picked up here.
    alert_->follow();
}

// Wraps a card under a small title and records the label with its text key, which lets relabel
// reach it later. The frame has no parent until the caller adds it to the page's layout.
QWidget* SettingsView::section(TextKey title, QWidget* content) {
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* label = plainLabel(frame);
    settings::setTextStyle(label, 11, QFont::Bold, true);
    // Letter spacing is added to a copy of the font just set, so the size and weight from
    // setTextStyle are kept.
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(font);
    sectionTitles_.emplace_back(label, title);
    layout->addWidget(label);
    layout->addWidget(CardSurface::wrapping(content, 18, frame));
    return frame;
}

void SettingsView::relabel() {
    header_->setText(settings::text(store_, "common.settings"_key));
    // Capitals are made from the localized text at each change of language, so the stored texts
    // keep their normal case.
    for (auto& [label, key] : sectionTitles_) label->setText(settings::text(store_, key).toUpper());
}

}  // namespace velmar::app
