/*
 * Fills a four-column grid with one button per built-in website and reports a press as a signal
 * carrying the preset. The constructor makes the heading and the grid once, while rebuild() makes
 * the texts and buttons and runs again after each change of the interface language.
 */
#include "app/screens/websiteclones/WebsiteClonePresetPicker.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/PlainText.h"
#include "app/model/QtText.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

// The store's setting is resolved to a concrete language first; simplified Chinese asks for the
// "zh-Hans" list and any other result for the "en" one.
std::vector<core::WebsitePreset> WebsiteClonePresetPicker::presetsFor(const VelmarStore& store) {
    AppLanguage language = store.services().localization->resolvedLanguage(store.appLanguage());
    return core::WebsitePreset::presets(language == AppLanguage::simplifiedChinese ? "zh-Hans" : "en");
}

WebsiteClonePresetPicker::WebsiteClonePresetPicker(VelmarStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("websiteClone.presets"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    heading_ = plainLabel();
    QFont font = heading_->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    heading_->setFont(font);
    heading_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(heading_);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(8);
    column->addLayout(grid_);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &WebsiteClonePresetPicker::rebuild);
    // Comes last because rebuild() writes to both heading_ and grid_.
    rebuild();
}

void WebsiteClonePresetPicker::rebuild() {
    heading_->setText(websiteText(store_, "website_clone.presets.title"_key));
    for (auto* button : buttons_) {
        grid_->removeWidget(button);
        retireWidget(button);
    }
    // The retired buttons must not be reached again by the next rebuild.
    buttons_.clear();
    presets_ = presetsFor(store_);
    for (std::size_t i = 0; i < presets_.size(); ++i) {
        const auto& preset = presets_[i];
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("websiteClone.preset.") + qText(preset.id));
        // Inside a dialog a push button is an auto-default by default, and Enter in a field could
        // then press a preset.
        button->setAutoDefault(false);
        button->setMinimumHeight(26);
        button->setMinimumWidth(10);
        // Ignoring the size hint keeps a long name from widening its column; together with the
        // equal stretches below, the columns share the width evenly.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setToolTip(qText(preset.urlString));
        button->setAccessibleName(qText(preset.name));
        QString name = qText(preset.name);
        button->setText(name);
        // The preset is captured by value, since presets_ is replaced on the next rebuild.
        connect(button, &QPushButton::clicked, this, [this, preset] { emit presetChosen(preset); });
        // Fills row by row: with four columns, index 5 lands in row 1, column 1.
        grid_->addWidget(button, int(i) / columnCount, int(i) % columnCount);
        buttons_.push_back(button);
    }
    for (int column = 0; column < columnCount; ++column) grid_->setColumnStretch(column, 1);
}

}  // namespace velmar::app
