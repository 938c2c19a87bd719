/*
 * Shows a warning box that says what a sandboxed clone shares with its original. It starts hidden;
 * each call of show() decides from the isolation passed in whether it appears, and only then fills
 * in the texts.
 */
#include "app/screens/clonewizard/CloneSharingNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"

namespace velmar::app {

CloneSharingNotice::CloneSharingNotice(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("wizard.sharingNotice"));
    // A group its two labels speak for: a name of its own would have its title read twice.
    announceAs(*this, QAccessible::Grouping);
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    auto* symbol = plainLabel();
    symbol->setPixmap(symbolPixmap("exclamationmark.triangle.fill", 14, Palette::warning(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignTop);
    row->addWidget(symbol);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = plainLabel();
    title_->setObjectName(QStringLiteral("wizard.sharingNotice.title"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    lines_ = plainLabel();
    lines_->setObjectName(QStringLiteral("wizard.sharingNotice.lines"));
    lines_->setWordWrap(true);
    // The sandbox name becomes part of this text, so it must not be read as markup.
    lines_->setTextFormat(Qt::PlainText);
    column->addWidget(title_);
    column->addWidget(lines_);
    row->addLayout(column, 1);
    // An explicit hide survives the parent being shown, so the empty box does not appear before
    // the first show().
    setVisible(false);
}

void CloneSharingNotice::show(const std::optional<desktop::CloneIsolation>& isolation, const ScreenText& text) {
    setVisible(isolation && isolation->sharesSomething());
    // isHidden() asks for the notice's own flag; isVisible() would also be false while the page
    // around it is not on screen.
    if (isHidden()) return;
    // Relies on sharesSomething() being true only when a sandbox is set.
    const auto& sandbox = *isolation->sandbox;
    title_->setText(text("wizard.sharing.title"_key));
    // Any system other than "snap" gets the Flatpak wording.
    lines_->setText(text(sandbox.system == "snap" ? "wizard.sharing.snap"_key : "wizard.sharing.flatpak"_key,
                         {sandbox.name}));
}

QString CloneSharingNotice::text() const { return isHidden() ? QString() : lines_->text(); }

}  // namespace velmar::app
