#pragma once

#include <QAbstractButton>

namespace velmar::app {

// A tab's close button, drawn as the style draws a tab's close mark. Its accessible Press does
// what a click does, and it sits inside its tab in the accessible tree.
class WebsiteCloneTabCloseButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit WebsiteCloneTabCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace velmar::app
