#pragma once

#include <QFrame>

// The background of grouped content: the control background colour in a rounded card with
// a hairline outline and a faint shadow, the content inset by the caller's padding. The
// shadow falls outside the card's own rectangle (drawn by its graphics effect); background
// and shadow are pictures drawn once per card size and kept, so a screen of cards paints
// them as copies.
namespace velmar::app {

class CardSurface : public QFrame {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 18;

    explicit CardSurface(int padding, QWidget* parent = nullptr);

    // Puts `content` on a new card (the card takes it over).
    static CardSurface* wrapping(QWidget* content, int padding, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmar::app
