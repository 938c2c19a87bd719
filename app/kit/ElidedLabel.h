#pragma once

#include <QLabel>

namespace velmar::app {

// A one-line plain-text label that ends its text with an ellipsis where it does not fit, at
// whatever width the layout gives it, now or later (a card made before its window is laid
// out is elided again once it has its width). Its accessible name is the whole text.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    // The same as setFullText: the label's own text is what fits of it.
    void setText(const QString& text) { setFullText(text); }
    const QString& fullText() const { return fullText_; }
    bool isElided() const { return text() != fullText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString fullText_;
};

}  // namespace velmar::app
