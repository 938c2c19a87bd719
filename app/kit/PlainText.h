#pragma once

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// Texts shown exactly as written. Names and paths come from disk and from the user; read as
// rich text, a name with markup ("<b>", "<!--") would change or hide what is shown, such as
// part of a path the user is told to remove. No text of the application is rich text.
namespace velmar::app {

// A label that never reads its text as markup.
QLabel* plainLabel(QWidget* parent = nullptr);
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// A tooltip that shows `text` as written: a text that would be taken for markup is escaped.
QString plainToolTip(const QString& text);

// Text for a menu entry, action, tab or button label, where Qt reads "&" as the mark of a
// keyboard mnemonic: `text` shown as written ("R&D", not "RD" with D underlined).
QString plainMenuText(const QString& text);
// What such a label reads as: each mark removed, "&&" one "&", a last lone "&" kept.
QString withoutMnemonicMarks(const QString& text);

}  // namespace velmar::app
