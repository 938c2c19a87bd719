/*
 * Builds the navigation column and keeps it in step with the store. Clicks on rows and on the card
 * go to the store or its helper object, and the store's change signals lead back to refresh, which
 * recomputes the texts, count, highlight and daemon status together. The rows and the card are
 * buttons that paint only their background and focus ring; child labels show the text and symbols
 * on top. The looks table and the row array are both indexed by the numeric value of
 * SidebarSection, so the two must stay aligned with it.
 */
#include "app/shell/SidebarView.h"

#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// What sets one section's row apart: the key of its title, the name of its symbol and the object
// name the row is given.
struct SectionLook {
    TextKey title;
    const char* symbol;
    const char* accessibilityIdentifier;
};

// The position is the key: a row reads the entry at its section's numeric value. Reordering the
// entries or the enumeration alone would give rows the wrong title and symbol, and a value past
// the last entry makes at() throw.
constexpr std::array<SectionLook, 4> sectionLooks{{
    {"common.workspaces"_key, "square.grid.2x2", "sidebar.workspaces"},
    {"nav.clones"_key, "square.on.square", "sidebar.clones"},
    {"common.applications"_key, "a.circle", "sidebar.applicationUninstall"},
    {"common.settings"_key, "gearshape", "sidebar.settings"},
}};

QString qt(const std::string& text) { return QString::fromStdString(text); }


// Gives a style sheet fragment for white text. The opacity becomes an alpha from 0 to 255, cut
// down to a whole number: 0.62 gives 158.1 and so 158. The closing semicolon lets callers append
// further declarations.
QString whiteText(double opacity, int pointSize, const char* weight) {
    return QStringLiteral("color: rgba(255,255,255,%1); font-size: %2pt; font-weight: %3; background: transparent;")
        .arg(static_cast<int>(opacity * 255))
        .arg(pointSize)
        .arg(QLatin1String(weight));
}

// Labels lie on top of the buttons, so they let mouse events through; otherwise a click on a title
// or symbol would land on the label and not on the button below it.
QLabel* label(QWidget* parent, const QString& style) {
    auto* result = plainLabel(parent);
    result->setStyleSheet(style);
    result->setAttribute(Qt::WA_TransparentForMouseEvents);
    return result;
}

}  // namespace

SidebarRow::SidebarRow(SidebarSection section, QWidget* parent) : QAbstractButton(parent), section_(section) {
    const auto& look = sectionLooks.at(static_cast<std::size_t>(section));
    setObjectName(QLatin1String(look.accessibilityIdentifier));
    // Read out as one of the window's sections, by its title; pressed, it opens the section.
    announceAsClickable(*this, QAccessible::PageTab);
    setFixedHeight(44);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(13, 0, 13, 0);
    layout->setSpacing(12);
    symbol_ = label(this, {});
    symbol_->setFixedWidth(20);
    symbolName_ = look.symbol;
    title_ = label(this, {});
    // The second background declaration overrides the transparent one that whiteText put before
    // it, which gives the count its pill.
    badge_ = label(this, whiteText(0.76, 8, "bold") +
                             QStringLiteral("background: rgba(255,255,255,26); border-radius: 10px; padding: 0 7px;"));
    badge_->setFixedHeight(20);
    badge_->setObjectName(QStringLiteral("count"));
    layout->addWidget(symbol_);
    layout->addWidget(title_);
    layout->addStretch();
    layout->addWidget(badge_);
    // Comes last because it styles title_ and draws symbolName_ into symbol_, which must all be
    // set by then.
    setSelected(false);
}

// The title goes to the visible label and also to the button's own text and accessible name, as
// paintEvent does not draw the button's text. A count of 0 still shows a badge; only an absent
// count hides it.
void SidebarRow::setTexts(const QString& title, std::optional<int> count) {
    title_->setText(title);
    setText(title);
    setAccessibleName(title);
    badge_->setVisible(count.has_value());
    if (count) badge_->setText(locale().toString(*count));
}

void SidebarRow::setSelected(bool selected) {
    setChecked(selected);
    title_->setStyleSheet(whiteText(selected ? 1.0 : 0.62, 11, "600"));
    // The opacity is baked into the pixmap, so the symbol has to be drawn again for the new state,
    // unlike the title, which only needs another style.
    symbol_->setPixmap(symbolPixmap(symbolName_, 15, withOpacity(Qt::white, selected ? 1.0 : 0.62),
                                    devicePixelRatioF()));
    update();
}

// Replaces the button's usual drawing entirely. The checked state decides whether the highlight
// appears, and the focus ring comes last so that the highlight does not cover it.
void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::sidebarSelection());
        painter.drawRoundedRect(rect(), 11, 11);
        painter.setBrush(Palette::brand());
        // The accent bar is centred vertically: in a row 44 high it starts at (44 - 21) / 2.0 =
        // 11.5. It begins at -1, so the widget's edge clips one of its 3 pixels and 2 remain
        // visible.
        painter.drawRoundedRect(QRectF(-1, (height() - 21) / 2.0, 3, 21), 1.5, 1.5);
    }
    if (showsFocus(*this)) drawFocusRing(painter, QRectF(rect()), 11, palette());
}

HelperStatusCard::HelperStatusCard(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("sidebar.helperManagement"));
    announceAsClickable(*this, QAccessible::PushButton);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(10);
    icon_ = label(this, {});
    icon_->setFixedSize(30, 30);
    // The fixed 30 by 30 size goes with the 15 pixel radius that present sets: half the side makes
    // the background a circle.
    icon_->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = label(this, whiteText(0.76, 9, "600"));
    status_ = label(this, whiteText(0.38, 8, "normal"));
    texts->addWidget(title_);
    texts->addWidget(status_);
    trailing_ = label(this, {});
    trailing_->setFixedHeight(22);
    layout->addWidget(icon_);
    layout->addLayout(texts);
    layout->addSpacing(4);
    layout->addStretch();
    layout->addWidget(trailing_);
}

// Fills the whole card from values the caller has worked out; the card does not ask the store. An
// empty action clears the tooltip. The installed flag picks the trailing symbol, and tint colours
// both symbols and, thinned out, their backgrounds.
void HelperStatusCard::present(const QString& title, const QString& accessibleName, const QString& status,
                               const QString& action, const QColor& tint, bool installed) {
    title_->setText(title);
    status_->setText(status);
    setToolTip(action);
    setAccessibleName(accessibleName);
    setAccessibleDescription(status);
    QColor background = tint;
    background.setAlphaF(0.16f);
    // HexArgb keeps the alpha in the colour's name; the default format would drop it and the
    // circle would be opaque.
    icon_->setStyleSheet(QStringLiteral("background: %1; border-radius: 15px;").arg(background.name(QColor::HexArgb)));
    icon_->setPixmap(symbolPixmap("puzzlepiece.extension", 12, tint, devicePixelRatioF()));
    trailing_->setPixmap(symbolPixmap(installed ? "arrow.clockwise" : "chevron.right", 9, tint, devicePixelRatioF()));
    // A pixmap does not tell which symbol it shows, so the name is kept beside it as a property.
    trailing_->setProperty("symbol", QLatin1String(installed ? "arrow.clockwise" : "chevron.right"));
    // An installed daemon that nothing here can reinstall has no action to point at.
    trailing_->setVisible(!installed || !action.isEmpty());
    QColor trailingBackground = tint;
    trailingBackground.setAlphaF(0.12f);
    trailing_->setStyleSheet(QStringLiteral("background: %1; border-radius: 11px; padding: 0 7px;")
                                 .arg(trailingBackground.name(QColor::HexArgb)));
}

void HelperStatusCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::sidebarCard());
    painter.drawRoundedRect(rect(), 12, 12);
    if (showsFocus(*this)) drawFocusRing(painter, QRectF(rect()), 12, palette());
}

SidebarView::SidebarView(VelmarStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("sidebar"));
    // This is the class's own constant, 224, which hides QWidget::width() here.
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(22, 28, 8, 30);
    header->setSpacing(10);
    auto* logo = plainLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    QPixmap mark(38, 38);
    mark.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // label takes it.
        QPainter painter(&mark);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::brand());
        painter.drawRoundedRect(QRectF(5 - 4, 5 - 3, 28, 28), 9, 9);
        // Screen mode lightens the area where the squares overlap. The second one spans 10 to 38
        // across and 9 to 37 down, so it just fits the 38 pixel pixmap.
        painter.setCompositionMode(QPainter::CompositionMode_Screen);
        painter.setBrush(Palette::success());
        painter.drawRoundedRect(QRectF(5 + 5, 5 + 4, 28, 28), 9, 9);
    }
    logo->setPixmap(mark);
    auto* brand = new QVBoxLayout;
    brand->setSpacing(2);
    name_ = label(this, whiteText(1.0, 15, "bold"));
    tagline_ = label(this, whiteText(0.48, 8, "500"));
    brand->addWidget(name_);
    brand->addWidget(tagline_);
    header->addWidget(logo);
    header->addLayout(brand, 1);
    column->addLayout(header);

    heading_ = label(this, whiteText(0.38, 8, "bold") + QStringLiteral("letter-spacing: 1.3px;"));
    heading_->setContentsMargins(24, 0, 24, 10);
    column->addWidget(heading_);

    auto* list = new QVBoxLayout;
    list->setContentsMargins(12, 0, 12, 0);
    list->setSpacing(7);
    // Together these sections must fill every slot of rows_, because refresh goes through the
    // array without checking for null.
    for (auto section : {SidebarSection::workspaces, SidebarSection::clones, SidebarSection::applicationUninstall,
                         SidebarSection::settings}) {
        auto* row = new SidebarRow(section, this);
        // Needed for the highlight: setChecked has no effect on a button that is not checkable,
        // and paintEvent looks at isChecked.
        row->setCheckable(true);
        // The section is captured by value, as the loop variable is gone by the time of a click.
        connect(row, &QAbstractButton::clicked, this, [this, section] { store_.setSelectedSection(section); });
        rows_[static_cast<std::size_t>(section)] = row;
        list->addWidget(row);
    }
    column->addLayout(list);
    column->addStretch();

    helperCard_ = new HelperStatusCard(this);
    connect(helperCard_, &QAbstractButton::clicked, this, &SidebarView::helperCardClicked);
    auto* cardPadding = new QVBoxLayout;
    cardPadding->setContentsMargins(14, 14, 14, 14);
    cardPadding->addWidget(helperCard_);
    column->addLayout(cardPadding);

    for (auto signal : {&VelmarStore::selectedSectionChanged, &VelmarStore::appLanguageChanged})
        connect(&store_, signal, this, &SidebarView::refresh);
    // The badge adds up two stores, so a change in either one must lead to a refresh.
    connect(&store_.clones(), &CloneStore::clonesChanged, this, &SidebarView::refresh);
    connect(&store_.websiteClones(), &WebsiteCloneStore::websiteClonesChanged, this, &SidebarView::refresh);
    connect(&store_.helper(), &HelperReadiness::statusChanged, this, &SidebarView::refresh);
    // Fills in the first texts. It needs the labels, the rows and the card, so it runs after all
    // of them are made.
    refresh();
}

void SidebarView::refresh() {
    auto text = [this](TextKey key, const TextArguments& arguments = {}) {
        return qt(store_.localizedText(key, arguments));
    };
    std::string name = store_.applicationDisplayName();
    name_->setText(qt(name));
    tagline_->setText(text("app.tagline"_key));
    heading_->setText(text("sidebar.console"_key));
    // Both kinds of clones share one number: 3 clones and 2 website clones show as 5.
    int cloneCount = static_cast<int>(store_.clones().clones().size() + store_.websiteClones().websiteClones().size());
    for (auto* row : rows_) {
        const auto& look = sectionLooks.at(static_cast<std::size_t>(row->section()));
        row->setTexts(text(look.title),
                      row->section() == SidebarSection::clones ? std::optional(cloneCount) : std::nullopt);
        row->setSelected(row->section() == store_.selectedSection());
    }
    const auto& helper = store_.helper();
    const auto& status = helper.helperStatus();
    // The first match wins, so the order matters. A replaced application outranks an installed
    // daemon, and "not running" is considered only once both installed and not installed are ruled
    // out.
    TextKey statusKey = helper.isApplicationReplaced()                                ? "app_update.status"_key
                        : status.isInstalled()                                         ? "helper.installed"_key
                        : std::holds_alternative<HelperStatus::NotInstalled>(status.value) ? "helper.not_installed"_key
                        : helper.isHelperNotRunning()                                      ? "status.not_running"_key
                                                                                           : "status.unavailable"_key;
    QString action = qt(helper.isApplicationReplaced() ? helper.restartActionTitle() : helper.helperPromptActionTitle());
    // An installed daemon that nothing here can reinstall has no action to name.
    QString accessibleName = action.isEmpty() ? text("sidebar.helper_title"_key, {name})
                                              : text("sidebar.helper_accessibility"_key, {name, action.toStdString()});
    // An installed daemon does not count as working once the application has been replaced: the
    // card then gets the warning colour and the chevron, matching the status text chosen above.
    const bool working = status.isInstalled() && !helper.isApplicationReplaced();
    helperCard_->present(text("sidebar.helper_title"_key, {name}), accessibleName, text(statusKey), action,
                         working ? Palette::success() : Palette::warning(), working);
}

// Tests the conditions in the same order as refresh, replaced before installed, so that a click
// fits the status on the card. Changing the order in one place calls for the same change in the
// other.
void SidebarView::helperCardClicked() {
    if (store_.helper().isApplicationReplaced()) {
        store_.helper().showRestartPrompt();
    } else if (store_.helper().helperStatus().isInstalled()) {
        store_.helper().showReinstallationPrompt();
    } else {
        store_.helper().ensureHelperReady();
    }
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Runs from corner to corner of the current rectangle and is rebuilt at each paint, so it
    // follows the column's height.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, Palette::sidebarTop());
    gradient.setColorAt(1, Palette::sidebarBottom());
    painter.fillRect(rect(), gradient);
}

}  // namespace velmar::app
