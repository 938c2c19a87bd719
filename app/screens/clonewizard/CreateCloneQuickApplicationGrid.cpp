/*
 * Keeps a row-by-row grid of cards in step with a list of applications. setApplications rebuilds
 * the cards when the list differs and refreshes their selection on every call, while arrange
 * places them, after a rebuild and on each resize. Clicks go out through the callback given at
 * construction, and the mark moves only when setApplications is called with the new selection.
 */
#include "app/screens/clonewizard/CreateCloneQuickApplicationGrid.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/PlainText.h"
#include "app/model/ApplicationRegistry.h"
#include "app/screens/clonewizard/CreateCloneQuickApplicationCard.h"

namespace velmar::app {
namespace {

// Equal to the width in the card's minimumSizeHint; the column count in arrange relies on it.
constexpr int minimumColumnWidth = 190;
constexpr int spacing = 12;

}  // namespace

CreateCloneQuickApplicationGrid::CreateCloneQuickApplicationGrid(IconLookup icon, Selection select, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), select_(std::move(select)) {
    setObjectName(QStringLiteral("wizard.quickApplications"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    title_ = plainLabel();
    title_->setObjectName(QStringLiteral("wizard.quickApplications.title"));
    QFont font = title_->font();
    font.setPointSizeF(13);
    font.setBold(true);
    title_->setFont(font);
    column->addWidget(title_);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(spacing);
    grid_->setVerticalSpacing(10);
    column->addLayout(grid_);
}

void CreateCloneQuickApplicationGrid::setApplications(const std::vector<ApplicationDescriptor>& applications,
                                                      const std::optional<std::string>& selectedBundleIdentifier,
                                                      const QString& title, const QString& selectedText,
                                                      const QString& notSelectedText) {
    title_->setText(title);
    if (applications != applications_) {
        applications_ = applications;
        // A card may be the one whose click is being handled: it goes once that is over.
        for (auto* card : cards_) {
            grid_->removeWidget(card);
            retireWidget(card);
        }
        cards_.clear();
        for (const auto& application : applications_) {
            // The icon is looked up once, when the card is built, and the card keeps it.
            auto* card = new CreateCloneQuickApplicationCard(application, icon_(application.id), this);
            connect(card, &QAbstractButton::clicked, this, [this, card] { select_(card->application()); });
            cards_.push_back(card);
        }
        // A computed column count is at least 1, so 0 cannot match it and arrange does not return
        // early.
        columns_ = 0;
        arrange();
    }
    // Runs even when the cards were kept, since the selection or the language of the texts may
    // have changed alone. With no selected identifier no card is marked.
    for (auto* card : cards_)
        card->setSelected(selectedBundleIdentifier &&
                              equalIgnoringCase(*selectedBundleIdentifier, card->application().bundleIdentifier),
                          selectedText, notSelectedText);
}

void CreateCloneQuickApplicationGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

// Works out how many columns fit and moves the cards only when that number or the number of cards
// changed. n columns need n - 1 gaps, so one gap is added to the width before dividing: 594 gives
// 606 / 202 = 3 columns, 593 gives 2.
void CreateCloneQuickApplicationGrid::arrange() {
    const int width = std::max(this->width(), minimumColumnWidth);
    const int columns = std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
    if (columns == columns_ && grid_->count() == int(cards_.size())) return;
    columns_ = columns;
    // All cards leave their old cells before the first is placed again.
    for (auto* card : cards_) grid_->removeWidget(card);
    // With 3 columns, card 4 goes to row 1, column 1.
    for (std::size_t i = 0; i < cards_.size(); ++i) grid_->addWidget(cards_[i], int(i) / columns, int(i) % columns);
    for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, 1);
}

}  // namespace velmar::app
