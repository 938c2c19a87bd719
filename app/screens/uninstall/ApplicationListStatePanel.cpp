/*
 * Builds the panel for one state of the list. The constructor decides from Content which widgets
 * exist, and relabel() later only rewrites their texts, so a different state takes a new panel.
 * The title is present in every panel, while detail_ and rescan_ stay null when Content leaves
 * them out.
 */
#include "app/screens/uninstall/ApplicationListStatePanel.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/uninstall/ApplicationListButton.h"
#include "app/screens/uninstall/UninstallScreenText.h"

namespace velmar::app {

ApplicationListStatePanel::ApplicationListStatePanel(const VelmarStore& store, Content content, std::function<void()> rescan,
                                                     QWidget* parent)
    : QWidget(parent), store_(store), content_(std::move(content)) {
    setMinimumHeight(260);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the equal one at the end keep the group centred vertically at any panel
    // height.
    column->addStretch(1);
    if (content_.symbol) {
        auto* symbol = plainLabel(this);
        symbol->setPixmap(cachedSymbolIcon(*content_.symbol, uninstallAccent(), 31).pixmap(31, 31));
        symbol->setAlignment(Qt::AlignCenter);
        column->addWidget(symbol);
    } else {
        auto* progress = new QProgressBar(this);
        progress->setObjectName(QStringLiteral("applicationUninstall.loadingIndicator"));
        // An empty range puts the bar in its indeterminate mode, which shows activity without a
        // percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(160, 6);
        column->addWidget(progress, 0, Qt::AlignHCenter);
    }
    title_ = makeUninstallLabel(16, QFont::DemiBold, this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    column->addWidget(title_);
    if (content_.detail) {
        detail_ = makeUninstallLabel(11, QFont::Normal, this);
        detail_->setForegroundRole(QPalette::PlaceholderText);
        detail_->setAlignment(Qt::AlignCenter);
        detail_->setWordWrap(true);
        column->addWidget(detail_);
    }
    if (content_.rescan) {
        rescan_ = new ApplicationListButton(ApplicationListButton::Style::accent, {}, this);
        rescan_->setObjectName(QStringLiteral("applicationUninstall.rescan"));
        // The lambda holds its own copy of the function, so the caller's may go away.
        // content_.rescan alone decides whether the button exists; with an empty function, a click
        // does nothing.
        connect(rescan_, &QPushButton::clicked, this, [rescan] {
            if (rescan) rescan();
        });
        column->addWidget(rescan_, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    // The labels and the button have no text until this call, which needs all of them to be
    // created first.
    relabel();
}

// Looks the texts up again by their keys, so it has to be called when the store's texts change.
void ApplicationListStatePanel::relabel() {
    title_->setText(uninstallText(store_, content_.title));
    if (detail_) detail_->setText(uninstallText(store_, *content_.detail));
    if (rescan_) {
        rescan_->setText(uninstallText(store_, "application_uninstall.rescan"_key));
        // The button's width comes from its text, so the layout is asked to measure it again.
        rescan_->updateGeometry();
    }
}

void ApplicationListStatePanel::paintEvent(QPaintEvent*) {
    paintUninstallPanel(*this, 14, Palette::cardBackground(palette()), Palette::hairline(palette()));
}

}  // namespace velmar::app
