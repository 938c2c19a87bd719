/*
 * Stacks a bold title over a fainter, wrapping detail line, and counts or cuts text by grapheme
 * clusters rather than by UTF-16 units.
 */
#include "app/screens/dashboard/SheetHeader.h"

#include <QLabel>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"

namespace velmar::app {

SheetHeader::SheetHeader(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    title_ = plainLabel(this);
    title_->setObjectName(QStringLiteral("sheet.title"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    detail_ = plainLabel(this);
    detail_->setWordWrap(true);
    QFont detailFont = detail_->font();
    detailFont.setPixelSize(11);
    detail_->setFont(detailFont);
    // HexArgb keeps the alpha, which plain name() would drop: opaque black at 0.6 becomes
    // #99000000.
    detail_->setStyleSheet(QStringLiteral("color: %1;").arg(withOpacity(palette().color(QPalette::Text), 0.6).name(QColor::HexArgb)));
    column->addWidget(title_);
    column->addWidget(detail_);
}

void SheetHeader::setTexts(const QString& title, const QString& detail) {
    title_->setText(title);
    detail_->setText(detail);
}

// Steps over cluster boundaries until the limit is reached or the text ends. With limit 1, an e
// followed by a combining accent and then a b is cut at position 2, so the accent stays with its
// letter. A limit of zero or less gives an empty string.
QString firstCharacters(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (count < limit && finder.toNextBoundary() != -1) ++count;
    return count < limit ? text : text.left(finder.position());
}

// Counts as firstCharacters does, so the two agree on what one character is; empty text gives 0.
int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace velmar::app
