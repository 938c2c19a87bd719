#pragma once

#include <QWidget>

class QLabel;

namespace velmar::app {

// The title block of the dashboard's sheets: a bold title over a small secondary detail line.
class SheetHeader final : public QWidget {
    Q_OBJECT
public:
    explicit SheetHeader(QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& detail);
    QLabel* title() const { return title_; }

private:
    QLabel* title_;
    QLabel* detail_;
};

// A sheet's name field keeps at most this many characters (grapheme clusters).
QString firstCharacters(const QString& text, int limit);
int characterCount(const QString& text);

}  // namespace velmar::app
