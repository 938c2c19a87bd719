#pragma once

#include <QFrame>

class QPainter;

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

    // Leaves the shadow to the card's container, which paints it beneath the card with
    // `paintShadow`. A card with its own shadow is drawn again whole, through an off-screen
    // picture, whenever any of its content changes; one without redraws only what changed.
    void setShadowPaintedByContainer();
    // The shadow of a card at `geometry` (in the painter's coordinates), as the card casts it.
    static void paintShadow(QPainter& painter, const QRect& geometry);
    // How far a shadow reaches beyond its card's geometry.
    static QMargins shadowMargins();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmar::app
