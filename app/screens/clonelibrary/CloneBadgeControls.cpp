/*
 * Shows a clone badge's settings as controls and reports the user's changes without keeping them.
 * A change of kind, text, symbol or colour goes through edit(), which alters a copy of state_ and
 * emits it; the owner answers with setState(), and showState() then brings the controls into line.
 * Position and scale changes are passed on as bare requests from the position controls. Symbol
 * buttons and swatches are tied to their values by index alone, so buttons, lists and enumerators
 * must keep one order.
 */
#include "app/screens/clonelibrary/CloneBadgeControls.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/BadgePositionControls.h"
#include "app/kit/InterfaceText.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/Graphemes.h"
#include "app/model/QtText.h"
#include "app/model/RawValues.h"

namespace velmar::app {
namespace {

constexpr int swatchSide = 20;

QColor qColor(const BadgeColor& color) { return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue)); }

// A filled circle with a ring three points beyond it: thick in violet when chosen.
QIcon swatchIcon(const BadgeColor& color, bool chosen, const QPalette& palette) {
    // The canvas is 28 points, held as 56 pixels at a ratio of 2. The disc spans 4 to 24. The
    // ring's line runs 1.5 points in from the edge, so the chosen pen of 3 covers 0 to 3: it just
    // fits the canvas and stays one point clear of the disc.
    const int side = swatchSide + 8;
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qColor(color));
    painter.drawEllipse(QRectF(4, 4, swatchSide, swatchSide));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(chosen ? Palette::brandDeep() : Palette::hairline(palette), chosen ? 3 : 1));
    painter.drawEllipse(QRectF(1.5, 1.5, swatchSide + 5, swatchSide + 5));
    return QIcon(pixmap);
}

}  // namespace

// Built on first use and then shared. A colour's place gives its swatch's object name, counted
// from 0, and its spoken number, counted from 1, so inserting a colour renames those after it.
const std::vector<BadgeColor>& CloneBadgeControls::presetColors() {
    static const std::vector<BadgeColor> colors{{0.055, 0.075, 0.13}, {0.36, 0.32, 0.94}, {0.16, 0.66, 0.88},
                                                {0.95, 0.4, 0.42},    {0.2, 0.72, 0.52},  {0.96, 0.66, 0.2}};
    return colors;
}

CloneBadgeControls::CloneBadgeControls(CloneBadgeEditorState state, ScreenText text, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), text_(std::move(text)) {
    setObjectName(QStringLiteral("clone.badgeEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeKindPicker(), 0, Qt::AlignLeft);

    content_ = new QStackedWidget;
    textField_ = new QLineEdit;
    textField_->setObjectName(QStringLiteral("clone.badgeText"));
    textField_->setFixedWidth(160);
    connect(textField_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        // The limit counts graphemes, while the field's own maximum counts UTF-16 units, so the
        // exact cut is made here. With a limit of 4, typing x after the b of "abcd" gives "abxcd"
        // with the cursor at 3; the text is cut to "abxc" and the cursor put back at 3, since
        // replacing the text moves it to the end.
        auto cut = graphemePrefix(typed.toStdString(), state_.maximumTextLength);
        if (qText(cut) != typed) {
            int cursor = std::min<int>(textField_->cursorPosition(), int(qText(cut).size()));
            setTextQuietly(*textField_, qText(cut));
            textField_->setCursorPosition(cursor);
        }
        // cut can be captured by reference because edit() runs the function before it returns.
        edit([&](CloneBadgeEditorState& state) { state.text = cut; });
    });
    auto* textPage = new QWidget;
    auto* textRow = new QHBoxLayout(textPage);
    textRow->setContentsMargins(0, 0, 0, 0);
    textRow->addWidget(textField_);
    textRow->addStretch(1);
    // The page order is fixed: showState() selects index 0 for text and 1 for symbols.
    content_->addWidget(textPage);
    content_->addWidget(makeSymbolGrid());
    column->addWidget(content_);
    column->addWidget(makeColorRow(), 0, Qt::AlignLeft);

    position_ = new BadgePositionControls(InterfaceText{text_.localization, text_.language}, state_.position, state_.scale);
    connect(position_, &BadgePositionControls::moveRequested, this, &CloneBadgeControls::moveRequested);
    connect(position_, &BadgePositionControls::resizeRequested, this, &CloneBadgeControls::resizeRequested);
    connect(position_, &BadgePositionControls::resetRequested, this, &CloneBadgeControls::resetRequested);
    column->addWidget(position_, 0, Qt::AlignLeft);
    // Both calls reach the controls through their member pointers, so they must follow the
    // creation of the last one.
    relabel();
    showState();
}

QWidget* CloneBadgeControls::makeKindPicker() {
    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("clone.badgeKind"));
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A button group is exclusive by default, so checking one kind unchecks the other.
    auto* group = new QButtonGroup(picker);
    textKind_ = new QPushButton;
    textKind_->setObjectName(QStringLiteral("clone.badgeKind.text"));
    symbolKind_ = new QPushButton;
    symbolKind_->setObjectName(QStringLiteral("clone.badgeKind.symbol"));
    for (auto* button : {textKind_, symbolKind_}) {
        button->setCheckable(true);
        announceAsClickable(*button, QAccessible::RadioButton);
        group->addButton(button);
        row->addWidget(button);
    }
    // clicked comes from the user, not from setChecked(), so showState() can set the checks
    // without reporting an edit.
    connect(textKind_, &QPushButton::clicked, this, [this] { edit([](auto& state) { state.kind = CloneBadgeKind::text; }); });
    connect(symbolKind_, &QPushButton::clicked, this,
            [this] { edit([](auto& state) { state.kind = CloneBadgeKind::symbol; }); });
    return picker;
}

QWidget* CloneBadgeControls::makeSymbolGrid() {
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("clone.badgeSymbols"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    const auto& names = protocol::WireNames<CloneBadgeSymbol>::names;
    // The index serves as the enumerator's value, both in the cast on a click and in the
    // comparison in showState(). The enumerators must therefore count from 0 in the order of the
    // wire names.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* button = new QToolButton;
        auto name = names[i];
        button->setObjectName(QStringLiteral("clone.badgeSymbol.") + QString::fromLatin1(name.data(), int(name.size())));
        button->setIcon(symbolIcon(name, palette().color(QPalette::WindowText)));
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(27, 27);
        button->setCheckable(true);
        announceAsClickable(*button, QAccessible::RadioButton);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [this, i] {
            edit([i](auto& state) { state.symbol = CloneBadgeSymbol(i); });
        });
        // Eight to a row: index 10 lands in row 1, column 2.
        layout->addWidget(button, int(i / 8), int(i % 8));
        symbolButtons_.push_back(button);
    }
    // The empty ninth column takes the spare width, which keeps the buttons packed to the left.
    layout->setColumnStretch(8, 1);
    return grid;
}

QWidget* CloneBadgeControls::makeColorRow() {
    auto* rowWidget = new QWidget;
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const auto& presets = presetColors();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // A swatch is not checkable; the choice shows only in the ring that showState() draws into
        // its icon.
        auto* swatch = new QToolButton;
        swatch->setObjectName(QStringLiteral("clone.badgeColor.%1").arg(i));
        swatch->setAutoRaise(true);
        swatch->setIconSize(QSize(swatchSide + 8, swatchSide + 8));
        connect(swatch, &QToolButton::clicked, this, [this, color = presets[i]] {
            edit([&](auto& state) { state.color = color; });
        });
        row->addWidget(swatch);
        swatches_.push_back(swatch);
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(20);
    row->addWidget(divider);
    customColor_ = new QToolButton;
    customColor_->setObjectName(QStringLiteral("clone.badgeCustomColor"));
    customColor_->setFixedWidth(30);
    connect(customColor_, &QToolButton::clicked, this, [this] {
        // open() returns at once, so the dialog lives on the heap: it is deleted when it closes,
        // or with this widget as its parent if that goes first.
        auto* dialog = new QColorDialog(qColor(state_.color), this);
        dialog->setObjectName(QStringLiteral("clone.badgeCustomColorDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& chosen) {
            // The conversion gives red, green and blue whichever colour model the dialog used.
            // edit() starts from state_ as it is at the moment of choosing, not as it was when the
            // dialog opened.
            auto srgb = chosen.toRgb();
            edit([&](auto& state) { state.color = BadgeColor{srgb.redF(), srgb.greenF(), srgb.blueF()}; });
        });
        dialog->open();
    });
    row->addWidget(customColor_);
    return rowWidget;
}

// state_ itself stays as it was, so a change the owner turns down needs no undoing, only a
// setState() with the old state. Emitting a local copy also keeps the signal's argument intact if
// a connected owner calls setState() during the emission and so overwrites state_.
void CloneBadgeControls::edit(const std::function<void(CloneBadgeEditorState&)>& change) {
    auto state = state_;
    change(state);
    emit stateEdited(state);
}

void CloneBadgeControls::setState(const CloneBadgeEditorState& state) {
    state_ = state;
    showState();
}

void CloneBadgeControls::setText(const ScreenText& text) {
    text_ = text;
    relabel();
}

void CloneBadgeControls::relabel() {
    textKind_->setText(text_("wizard.badge.type.text"_key));
    symbolKind_->setText(text_("common.icon"_key));
    bool english = text_.resolvedLanguage() == AppLanguage::english;
    textField_->setPlaceholderText(text_(english ? "common.badge_text_limit"_key : "wizard.badge.text.placeholder"_key));
    textField_->setAccessibleName(text_("clone_icon.badge_content"_key));
    customColor_->setToolTip(text_("wizard.badge.color.custom"_key));
    customColor_->setAccessibleName(text_("wizard.badge.color.custom"_key));
    for (std::size_t i = 0; i < swatches_.size(); ++i)
        swatches_[i]->setAccessibleName(text_("wizard.badge.color.preset"_key, {std::int64_t(i + 1)}));
    // A symbol is announced by what it shows, in the interface's language.
    static constexpr TextKey symbolNames[] = {
        "clone_icon.symbol.briefcase"_key, "clone_icon.symbol.person"_key, "clone_icon.symbol.star"_key,
        "clone_icon.symbol.message"_key,   "clone_icon.symbol.shield"_key, "clone_icon.symbol.tag"_key,
        "clone_icon.symbol.building"_key,  "clone_icon.symbol.people"_key, "clone_icon.symbol.heart"_key,
        "clone_icon.symbol.phone"_key,     "clone_icon.symbol.mail"_key,   "clone_icon.symbol.cart"_key,
        "clone_icon.symbol.globe"_key,     "clone_icon.symbol.book"_key,   "clone_icon.symbol.tools"_key,
        "clone_icon.symbol.game"_key,
    };
    // This checks the count only; the order of the names must be kept by hand, as each is looked
    // up by its button's index.
    static_assert(std::size(symbolNames) == protocol::WireNames<CloneBadgeSymbol>::names.size());
    for (std::size_t i = 0; i < symbolButtons_.size(); ++i) {
        symbolButtons_[i]->setAccessibleName(text_(symbolNames[i]));
        symbolButtons_[i]->setToolTip(symbolButtons_[i]->accessibleName());
    }
}

void CloneBadgeControls::showState() {
    // The checked button of an exclusive group ignores setChecked(false). When the kind goes from
    // text to symbol, the first call does nothing and the second, by checking the symbol button,
    // clears the text button.
    textKind_->setChecked(state_.kind == CloneBadgeKind::text);
    symbolKind_->setChecked(state_.kind == CloneBadgeKind::symbol);
    content_->setCurrentIndex(state_.kind == CloneBadgeKind::text ? 0 : 1);
    // Setting equal text again would still move the cursor to the end, so text that has come back
    // unchanged from the owner is left alone while the user types.
    if (textField_->text() != qText(state_.text)) setTextQuietly(*textField_, qText(state_.text));
    // A coarse bound in UTF-16 units, as one grapheme can take several: a limit of 4 allows 32
    // units, and the textChanged handler does the exact cut.
    textField_->setMaxLength(int(state_.maximumTextLength) * 8);
    for (std::size_t i = 0; i < symbolButtons_.size(); ++i) symbolButtons_[i]->setChecked(CloneBadgeSymbol(i) == state_.symbol);
    const auto& presets = presetColors();
    // A colour equal to no preset leaves every ring thin; the custom button below shows the
    // current colour in either case.
    for (std::size_t i = 0; i < swatches_.size(); ++i)
        swatches_[i]->setIcon(swatchIcon(presets[i], presets[i] == state_.color, palette()));
    QPixmap current(24, 24);
    current.fill(qColor(state_.color));
    customColor_->setIcon(QIcon(current));
    position_->setBadge(state_.position, state_.scale);
}

}  // namespace velmar::app
