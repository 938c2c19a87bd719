/*
 * Lays out a row of arrow buttons, two size buttons and a reset button, and turns their clicks
 * into signals. It stores no badge: the position and scale given to the constructor only decide
 * which buttons are enabled. After acting on a signal the caller passes the new values to
 * setBadge(), which decides that afresh.
 */
#include "app/kit/BadgePositionControls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

#include "app/kit/SymbolButton.h"

namespace velmar::app {

namespace {

constexpr QSize stepButtonSize(25, 23);
constexpr int stepSymbolSide = 10;
constexpr int groupSpacing = 5;
constexpr int rowSpacing = 16;

}  // namespace

BadgePositionControls::BadgePositionControls(const InterfaceText& text, CloneBadgePosition position,
                                             CloneBadgeScale scale, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(rowSpacing);

    auto* arrows = new QHBoxLayout();
    arrows->setSpacing(groupSpacing);
    // The order of the table is the order of the buttons in the row.
    const struct {
        const char* symbol;
        TextKey label;
        const char* identifier;
        BadgeMoveDirection direction;
    } moves[] = {
        {"arrow.left", "wizard.badge.position.left"_key, "wizard.badgePosition.left", BadgeMoveDirection::left},
        {"arrow.up", "wizard.badge.position.up"_key, "wizard.badgePosition.up", BadgeMoveDirection::up},
        {"arrow.down", "wizard.badge.position.down"_key, "wizard.badgePosition.down", BadgeMoveDirection::down},
        {"arrow.right", "wizard.badge.position.right"_key, "wizard.badgePosition.right", BadgeMoveDirection::right},
    };
    for (const auto& move : moves) {
        auto* button = addSymbolButton(move.symbol, text(move.label), move.identifier);
        // The direction is copied into the lambda, because the table is local to the constructor
        // and gone by the time a button is clicked.
        connect(button, &QAbstractButton::clicked, this, [this, direction = move.direction] {
            emit moveRequested(direction);
        });
        arrows->addWidget(button);
    }
    row->addLayout(arrows);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(23);
    row->addWidget(divider);

    auto* scales = new QHBoxLayout();
    scales->setSpacing(groupSpacing);
    // Kept in members, unlike the arrows, because setBadge() switches these two on and off.
    smaller_ = addSymbolButton("minus.magnifyingglass", text("wizard.badge.scale.decrease"_key),
                               "wizard.badgeScale.decrease");
    larger_ = addSymbolButton("plus.magnifyingglass", text("wizard.badge.scale.increase"_key),
                              "wizard.badgeScale.increase");
    connect(smaller_, &QAbstractButton::clicked, this, [this] { emit resizeRequested(BadgeScaleDirection::decrease); });
    connect(larger_, &QAbstractButton::clicked, this, [this] { emit resizeRequested(BadgeScaleDirection::increase); });
    scales->addWidget(smaller_);
    scales->addWidget(larger_);
    row->addLayout(scales);

    reset_ = new QPushButton(text("wizard.badge.position.reset"_key), this);
    reset_->setObjectName(QStringLiteral("wizard.badgePosition.reset"));
    // Has an effect on macOS only; other platforms ignore it.
    reset_->setAttribute(Qt::WA_MacSmallSize);
    connect(reset_, &QAbstractButton::clicked, this, &BadgePositionControls::resetRequested);
    row->addWidget(reset_);
    // Takes up the spare width, so the groups stay together at the leading edge instead of
    // spreading out.
    row->addStretch(1);

    // Comes last, because it uses the three button pointers set above.
    setBadge(position, scale);
}

// The button shows only a symbol, so its label is given both as the accessible name and as the
// tooltip. The identifier is read as Latin-1 and becomes the object name.
SymbolButton* BadgePositionControls::addSymbolButton(const char* symbol, const QString& label,
                                                     const char* identifier) {
    auto* button = new SymbolButton(symbol, stepButtonSize, stepSymbolSide, this);
    button->setObjectName(QString::fromLatin1(identifier));
    button->setAccessibleName(label);
    button->setToolTip(label);
    return button;
}

void BadgePositionControls::setBadge(CloneBadgePosition position, CloneBadgeScale scale) {
    // Plain comparisons of the stored numbers: the steps land exactly on the limits.
    smaller_->setEnabled(scale.value > CloneBadgeScale::minimum);
    larger_->setEnabled(scale.value < CloneBadgeScale::maximum);
    // Either difference is enough to allow a reset: a moved badge at the standard scale, or an
    // unmoved one at another scale.
    reset_->setEnabled(!(position == CloneBadgePosition::standard() && scale.value == CloneBadgeScale::standard().value));
}

}  // namespace velmar::app
