/*
 * Links two pickers to the store in a loop: a choice is written to the store, and the store's
 * signal brings the value back to refresh(), which selects the matching item. Each item carries
 * its enum value as data, while texts and symbols are set by position from the tables below. The
 * items therefore have to stay in table order, and have to exist before relabel() runs.
 */
#include "app/screens/settings/AppearanceCard.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <array>

#include "app/kit/AccessibleControls.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/settings/SettingsDivider.h"
#include "app/screens/settings/SettingsText.h"

namespace velmar::app {
namespace {

struct AppearanceOption {
    AppearanceMode mode;
    TextKey title;
    const char* symbol;
};

// A row's position is also its item's index in the picker, so dark is item 2. A mode without a row
// here could be neither chosen nor shown.
constexpr std::array<AppearanceOption, 3> appearanceOptions{{
    {AppearanceMode::system, "appearance.system"_key, "circle.lefthalf.filled"},
    {AppearanceMode::light, "appearance.light"_key, "sun.max"},
    {AppearanceMode::dark, "appearance.dark"_key, "moon.stars"},
}};

struct LanguageOption {
    AppLanguage language;
    TextKey title;
};

constexpr std::array<LanguageOption, 3> languageOptions{{
    {AppLanguage::system, "language.system"_key},
    {AppLanguage::simplifiedChinese, "language.simplified_chinese"_key},
    {AppLanguage::english, "language.english"_key},
}};

// The fixed width keeps the two pickers equally wide, whatever the length of the translated items.
QComboBox* picker(const char* identifier, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(identifier));
    box->setFixedWidth(190);
    box->setFocusPolicy(Qt::StrongFocus);
    announceByLabel(*box);
    return box;
}

// Adding the title and the picker to this layout makes the row widget their parent in place of the
// card. The stretch between them takes the spare width and pushes the picker to the right edge.
QWidget* row(QLabel* title, QComboBox* picker, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setMinimumHeight(42);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    settings::setTextStyle(title, 13, QFont::DemiBold);
    title->setBuddy(picker);
    layout->addWidget(title);
    layout->addSpacing(24);
    layout->addStretch();
    layout->addWidget(picker);
    return widget;
}

}  // namespace

AppearanceCard::AppearanceCard(VelmarStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      appearanceTitle_(plainLabel(this)),
      languageTitle_(plainLabel(this)),
      appearancePicker_(picker("settings.appearancePicker", this)),
      languagePicker_(picker("settings.languagePicker", this)) {
    // The items start with empty texts because relabel() fills them in the current language;
    // setting a text on an item not yet added would do nothing.
    for (const auto& option : appearanceOptions) appearancePicker_->addItem(QString(), static_cast<int>(option.mode));
    for (const auto& option : languageOptions) languagePicker_->addItem(QString(), static_cast<int>(option.language));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(row(appearanceTitle_, appearancePicker_, this));
    layout->addSpacing(4);
    layout->addWidget(new SettingsDivider(this));
    layout->addSpacing(4);
    layout->addWidget(row(languageTitle_, languagePicker_, this));

    // A choice goes to the store at once; the shell restyles and relabels from there.
    connect(appearancePicker_, &QComboBox::activated, this, [this](int index) {
        // QComboBox sends activated only for a choice by the user, not for setCurrentIndex(), so
        // refresh() cannot write back to the store through this.
        store_.setAppearanceMode(static_cast<AppearanceMode>(appearancePicker_->itemData(index).toInt()));
    });
    connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
        store_.setAppLanguage(static_cast<AppLanguage>(languagePicker_->itemData(index).toInt()));
    });
    connect(&store_, &VelmarStore::appearanceModeChanged, this, &AppearanceCard::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &AppearanceCard::relabel);
    relabel();
}

// The language signal is connected here and not to refresh(), so the call at the end is what moves
// the language picker to the new value.
void AppearanceCard::relabel() {
    using settings::text;
    appearanceTitle_->setText(text(store_, "settings.window_color"_key));
    languageTitle_->setText(text(store_, "settings.interface_language"_key));
    appearancePicker_->setAccessibleName(appearanceTitle_->text());
    languagePicker_->setAccessibleName(languageTitle_->text());
    for (std::size_t index = 0; index < appearanceOptions.size(); ++index)
        appearancePicker_->setItemText(int(index), text(store_, appearanceOptions[index].title));
    tintSymbols();
    for (std::size_t index = 0; index < languageOptions.size(); ++index)
        languagePicker_->setItemText(int(index), text(store_, languageOptions[index].title));
    refresh();
}

void AppearanceCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbols are drawn in the text colour of the appearance in force.
    if (event->type() == QEvent::PaletteChange) tintSymbols();
}

// An icon is drawn in a fixed colour and does not follow the palette by itself, so each one is
// made again. Only the appearance picker has symbols.
void AppearanceCard::tintSymbols() {
    for (std::size_t index = 0; index < appearanceOptions.size(); ++index)
        appearancePicker_->setItemIcon(int(index),
                                       symbolIcon(appearanceOptions[index].symbol, palette().color(QPalette::Text)));
}

void AppearanceCard::refresh() {
    // Until the function returns, the blockers silence the pickers' own signals, so showing the
    // stored values is not reported as a change.
    QSignalBlocker appearanceBlocker(appearancePicker_);
    QSignalBlocker languageBlocker(languagePicker_);
    // The item is found by its data, not by casting the mode to an index, so table order is free
    // to differ from the enum's values. A value without an item gives -1, which leaves the picker
    // with nothing selected.
    appearancePicker_->setCurrentIndex(appearancePicker_->findData(static_cast<int>(store_.appearanceMode())));
    languagePicker_->setCurrentIndex(languagePicker_->findData(static_cast<int>(store_.appLanguage())));
}

}  // namespace velmar::app
