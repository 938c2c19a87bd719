/*
 * Shows what an uninstall could not remove and keeps the list in step with the store. The
 * constructor builds the header once and connects three store signals to refresh(), which picks
 * the mode, rewrites the header texts and then lets rebuildItems() replace the item rows. The
 * header button reads the mode flag that refresh() last set, so its label and its action change
 * together. No residual item is kept in the panel; a refresh reads them from the store again.
 */
#include "app/screens/uninstall/ResidualFilesPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "app/kit/AccessibleControls.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/FeedbackLink.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// The warning bullet before each line.
class Bullet final : public QWidget {
public:
    explicit Bullet(QWidget* parent) : QWidget(parent) { setFixedSize(5, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::warning());
        // The dot fills the lower half of the 5 by 10 widget, from y 5 to y 10. As the row aligns
        // the widget to its top, this lowers the dot towards the middle of the first text line.
        painter.drawEllipse(QRectF(0, 5, 5, 5));
    }
};

}  // namespace

ResidualFilesPanel::ResidualFilesPanel(VelmarStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("applicationUninstall.residuals"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* symbol = plainLabel(this);
    symbol->setPixmap(cachedSymbolIcon("exclamationmark.triangle", Palette::warning(), 16).pixmap(16, 16));
    header->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = makeUninstallLabel(12, QFont::DemiBold, this);
    title_->setObjectName(QStringLiteral("applicationUninstall.residuals.title"));
    detail_ = makeUninstallLabel(11, QFont::Normal, this);
    detail_->setObjectName(QStringLiteral("applicationUninstall.residuals.detail"));
    detail_->setForegroundRole(QPalette::PlaceholderText);
    detail_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    header->addLayout(texts, 1);
    feedback_ = makeUninstallFeedbackLink(store_, "application_uninstall_residuals", this);
    feedback_->setObjectName(QStringLiteral("applicationUninstall.residuals.feedback"));
    header->addWidget(feedback_);
    action_ = new QPushButton(this);
    applyButtonRole(*action_, ButtonRole::quiet);
    // The mode is read when the click arrives, not when the connection is made, so this one
    // connection serves both actions however often the mode changes.
    connect(action_, &QPushButton::clicked, this, [this] {
        if (rescanMode_) {
            // The store is passed as a parameter because a coroutine keeps its parameters in its
            // own frame, while captures stay in the lambda object, here a temporary that is gone
            // after this statement. The returned task is dropped, so the click handler does not
            // wait for the rescan. The store must outlive the coroutine, which holds only a
            // reference to it.
            [](VelmarStore& store) -> QCoro::Task<> { co_await store.uninstall().reselectResidualApplication(); }(store_);
            return;
        }
        store_.uninstall().dismissApplicationUninstallResiduals();
    });
    header->addWidget(action_);
    column->addLayout(header);
    items_ = new QVBoxLayout;
    items_->setSpacing(8);
    column->addLayout(items_);

    auto& uninstall = store_.uninstall();
    connect(&uninstall, &ApplicationUninstallStore::applicationUninstallResidualResultsChanged, this, &ResidualFilesPanel::refresh);
    connect(&uninstall, &ApplicationUninstallStore::applicationUninstallCandidatesChanged, this, &ResidualFilesPanel::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ResidualFilesPanel::refresh);
    // Has to come last: refresh() writes through the title, detail, feedback, button and item
    // layout pointers set above.
    refresh();
}

void ResidualFilesPanel::refresh() {
    const auto& uninstall = store_.uninstall();
    // Taken before the texts, since the detail line, the button's label and its object name all
    // depend on it.
    rescanMode_ = uninstall.isResidualApplicationListed();
    title_->setText(uninstallText(store_, "application_uninstall.residual.title"_key));
    detail_->setText(uninstallText(store_, rescanMode_ ? "application_uninstall.residual.detail"_key
                                                       : "application_uninstall.residual.reinstall_detail"_key));
    action_->setText(uninstallText(store_, rescanMode_ ? "application_uninstall.rescan"_key
                                                       : "application_uninstall.residual.dismiss"_key));
    // The object name follows the mode, so code that looks the button up by name finds it only
    // under the action it performs at that moment.
    action_->setObjectName(rescanMode_ ? QStringLiteral("applicationUninstall.rescan")
                                       : QStringLiteral("applicationUninstall.dismissResiduals"));
    relabelUninstallFeedbackLink(*feedback_, store_);
    rebuildItems();
}

void ResidualFilesPanel::rebuildItems() {
    // takeAt() gives up the layout item but neither deletes it nor its widget, so both are
    // disposed of here. It returns null once the layout is empty, which ends the loop.
    while (auto* item = items_->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
    const auto& uninstall = store_.uninstall();
    for (const auto& item : applicationUninstallResidualDisplayItems(uninstall.applicationUninstallResidualItems(),
                                                                     uninstall.applicationUninstallResidualPaths())) {
        auto* line = new QWidget(this);
        line->setObjectName(QStringLiteral("applicationUninstall.residualItem.") + qText(item.itemID));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new Bullet(line), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* kindLine = new QHBoxLayout;
        auto* kind = makeUninstallLabel(10, QFont::Normal, line);
        kind->setForegroundRole(QPalette::PlaceholderText);
        kind->setText(uninstallText(store_, titleKey(item.kind)));
        auto* mark = makeUninstallLabel(10, QFont::Medium, line);
        mark->setText(uninstallText(store_, "application_uninstall.residual.not_removed"_key));
        // Works on a copy of the label's palette and replaces one role, so the other colours stay
        // as they were.
        QPalette warning = mark->palette();
        warning.setColor(QPalette::WindowText, Palette::warning());
        mark->setPalette(warning);
        kindLine->addWidget(kind);
        kindLine->addStretch(1);
        kindLine->addWidget(mark);
        texts->addLayout(kindLine);
        // An item without a path still gets its bullet, kind and mark; only the path line and its
        // reveal button are left out.
        if (item.path) {
            auto* path = makeUninstallLabel(9, QFont::Normal, line);
            path->setObjectName(QStringLiteral("applicationUninstall.residualPath.") + qText(item.itemID));
            QFont mono = path->font();
            // The hint guides Qt's font matching if no family of the name below is found.
            mono.setStyleHint(QFont::Monospace);
            mono.setFamily(QStringLiteral("monospace"));
            path->setFont(mono);
            path->setForegroundRole(QPalette::PlaceholderText);
            path->setText(qText(*item.path));
            path->setToolTip(plainToolTip(path->text()));
            path->setWordWrap(true);
            path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            auto* pathLine = new QHBoxLayout;
            pathLine->setSpacing(6);
            pathLine->addWidget(path, 1);
            auto* reveal = new QPushButton(line);
            reveal->setObjectName(QStringLiteral("applicationUninstall.residualReveal.") + qText(item.itemID));
            reveal->setFlat(true);
            reveal->setFixedSize(22, 22);
            reveal->setIcon(cachedSymbolIcon("magnifyingglass", palette().color(QPalette::PlaceholderText), 11));
            reveal->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
            reveal->setToolTip(uninstallText(store_, "common.reveal_in_finder"_key));
            // The button shows just an icon, so the tooltip text also serves as the name read out
            // by assistive tools.
            reveal->setAccessibleName(reveal->toolTip());
            // The ID is copied into the lambda because the loop's item is gone by the time of a
            // click. The store is given the ID, not the path shown in the row.
            connect(reveal, &QPushButton::clicked, this,
                    [this, id = item.itemID] { store_.uninstall().revealApplicationUninstallResidualItem(id); });
            pathLine->addWidget(reveal, 0, Qt::AlignTop);
            texts->addLayout(pathLine);
        }
        row->addLayout(texts, 1);
        items_->addWidget(line);
    }
}

void ResidualFilesPanel::paintEvent(QPaintEvent*) {
    // The outline uses the warning colour at a quarter of its opacity, over the normal card fill.
    paintUninstallPanel(*this, 12, Palette::cardBackground(palette()), withOpacity(Palette::warning(), 0.25));
}

}  // namespace velmar::app
