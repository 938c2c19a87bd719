/*
 * Builds labels and converts strings so that Qt's markup and mnemonic rules leave the text as
 * written.
 */
#include "app/kit/PlainText.h"

#include <QLabel>
#include <QTextDocument>

namespace velmar::app {

QLabel* plainLabel(QWidget* parent) { return plainLabel(QString(), parent); }

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so that the label never guesses a format for it.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text) {
    // Tooltips have no format of their own: they are read as markup when they look like it.
    if (!Qt::mightBeRichText(text)) return text;
    // The pre-wrap style keeps line breaks and runs of spaces, which markup would otherwise
    // collapse.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString plainMenuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString withoutMnemonicMarks(const QString& text) {
    QString read;
    read.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        // Skips the mark and takes the next character unexamined, so "&&&" reads as "&&".
        if (text[index] == QLatin1Char('&') && index + 1 < text.size()) ++index;
        read += text[index];
    }
    return read;
}

}  // namespace velmar::app
