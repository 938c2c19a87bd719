/*
 * Reads version and build from the bundle once, lays out the card, and leaves the texts that
 * depend on language to relabel(), which runs at the end of construction and again on each
 * language change. Whether update controls appear is settled at construction.
 */
#include "app/screens/settings/AboutCard.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/FeedbackLink.h"
#include "app/kit/PlainText.h"
#include "app/screens/settings/SettingsDivider.h"
#include "app/screens/settings/SettingsText.h"
#include "app/screens/settings/SoftwareUpdateSettingsControls.h"
#include "app/services/SoftwareUpdatePresentation.h"
#include "app/store/FeedbackContext.h"

namespace velmar::app {
namespace {

constexpr char emDash[] = "\u2014";

// A value that is missing or not a text shows as a dash.
std::string infoText(const std::optional<plist::Dictionary>& info, const char* key) {
    // Without an information dictionary, version and build each become the dash, so the version
    // line is still complete.
    if (!info) return emDash;
    auto value = plist::Value(plist::Dictionary(*info)).string(key);
    return value ? *value : emDash;
}

}  // namespace

AboutCard::AboutCard(VelmarStore& store, const Bundle& mainBundle, SoftwareUpdatePresentation* updates,
                     QWidget* parent)
    : QWidget(parent), store_(store), icon_(plainLabel(this)), name_(plainLabel(this)), version_(plainLabel(this)) {
    auto info = mainBundle.infoDictionary();
    shortVersion_ = infoText(info, "CFBundleShortVersionString");
    build_ = infoText(info, "CFBundleVersion");

    icon_->setObjectName(QStringLiteral("settings.about.appIcon"));
    icon_->setFixedSize(46, 46);
    // On a screen with a pixel ratio of 2 this asks for 92 by 92 pixels for the 46 by 46 label.
    // Scaled contents fill the label when the icon has only a smaller picture.
    icon_->setPixmap(QApplication::windowIcon().pixmap(QSize(46, 46), devicePixelRatioF()));
    icon_->setScaledContents(true);
    name_->setObjectName(QStringLiteral("settings.about.name"));
    settings::setTextStyle(name_, 14, QFont::Bold);
    version_->setObjectName(QStringLiteral("settings.about.version"));
    settings::setTextStyle(version_, 10, QFont::Normal, true);
    auto environment = FeedbackEnvironment::current(store.services().localization);
    InterfaceText text{store.services().localization, store.appLanguage()};
    // The callback runs after the constructor has returned, so it holds its own copy of the
    // environment; language and error code are given at each call.
    feedback_ = new FeedbackLink(
        [environment](AppLanguage language, const std::optional<std::string>& errorCode) {
            return feedbackURL(FeedbackContext::settings, language, errorCode, environment);
        },
        text, std::nullopt, this);
    feedback_->setObjectName(QStringLiteral("settings.feedback"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(icon_);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    names->addWidget(name_);
    names->addWidget(version_);
    top->addLayout(names);
    top->addStretch();
    top->addWidget(feedback_);
    layout->addLayout(top);
    // Builds without an update provider show no update controls at all.
    if (updates && updates->provider()) {
        // `updates` may be null and is dereferenced only behind this check.
        layout->addWidget(new SettingsDivider(this));
        layout->addWidget(new SoftwareUpdateSettingsControls(store, *updates, this));
    }
    connect(&store_, &VelmarStore::appLanguageChanged, this, &AboutCard::relabel);
    relabel();
}

// Version and build are put into the sentence anew because its wording changes with the language,
// which is why both are kept as members.
void AboutCard::relabel() {
    auto name = QString::fromStdString(store_.applicationDisplayName());
    name_->setText(name);
    icon_->setAccessibleName(name + QStringLiteral(" AppIcon"));
    version_->setText(settings::text(store_, "settings.about.version_build"_key, {shortVersion_, build_}));
    feedback_->setLanguage(InterfaceText{store_.services().localization, store_.appLanguage()});
}

}  // namespace velmar::app
