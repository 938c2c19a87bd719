/*
 * Lays out the title, the chooser menu and the search box in one row and keeps their texts and
 * states in step with the store. Menu entries only call the functions in Actions, and search text
 * is passed on through searchTextChanged, so the actual work is the owner's. refresh() runs at the
 * end of the constructor and again whenever the store reports a change in the inspection state or
 * in whether applications can be cloned. Any other change, such as in the texts, needs a call from
 * outside.
 */
#include "app/screens/uninstall/ApplicationListHeader.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// The search box's surface.
class SearchBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        paintUninstallPanel(*this, 9, Palette::cardBackground(palette()), Palette::hairline(palette()));
    }
};

}  // namespace

ApplicationListHeader::ApplicationListHeader(VelmarStore& store, Actions actions, QWidget* parent)
    : QWidget(parent), store_(store), actions_(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    title_ = makeUninstallLabel(28, QFont::Bold, this);
    title_->setObjectName(QStringLiteral("applicationUninstall.title"));
    // The title keeps the width of its text, so in a narrow header the search box is the part that
    // gives way, down to its minimum of 150 px.
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(title_);
    row->addStretch(1);

    chooser_ = new QToolButton(this);
    chooser_->setObjectName(QStringLiteral("applicationUninstall.chooseApplication"));
    chooser_->setPopupMode(QToolButton::InstantPopup);
    chooser_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chooser_->setFixedHeight(36);
    QFont font = chooser_->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    chooser_->setFont(font);
    // The style's own menu indicator is hidden because refresh() puts an arrow after the text. The
    // colours are written with their alpha; a plain RGB name would make the 0.48 fill opaque.
    chooser_->setStyleSheet(QStringLiteral(
        "QToolButton { padding: 0 14px; border-radius: 10px; border: 1px solid %1; background: %2; }"
        "QToolButton::menu-indicator { image: none; width: 0; }")
                                .arg(Palette::hairline(palette()).name(QColor::HexArgb),
                                     withOpacity(Palette::controlFill(palette()), 0.48).name(QColor::HexArgb)));
    menu_ = new QMenu(chooser_);
    menu_->setObjectName(QStringLiteral("applicationUninstall.chooseApplication.menu"));
    // Both entries are created without text; refresh() fills it in.
    newClone_ = menu_->addAction(cachedSymbolIcon("square.on.square", palette().color(QPalette::Text), 14), {});
    newClone_->setObjectName(QStringLiteral("applicationList.newClone"));
    uninstallOther_ = menu_->addAction(cachedSymbolIcon("trash", palette().color(QPalette::Text), 14), {});
    uninstallOther_->setObjectName(QStringLiteral("applicationList.uninstallOther"));
    connect(newClone_, &QAction::triggered, this, [this] {
        // Calling an empty std::function throws, so the check lets an owner leave this action out.
        if (actions_.newClone) actions_.newClone();
    });
    connect(uninstallOther_, &QAction::triggered, this, [this] {
        if (actions_.uninstallOther) actions_.uninstallOther();
    });
    chooser_->setMenu(menu_);
    new FocusRingOverlay(*chooser_, 10);
    row->addWidget(chooser_);
    row->addWidget(makeSearchBox());

    auto& uninstall = store_.uninstall();
    // An inspection can also begin outside this menu, for example from a row, so the header
    // follows the store and not its own clicks.
    connect(&uninstall, &ApplicationUninstallStore::inspectingApplicationUninstallChanged, this, &ApplicationListHeader::refresh);
    connect(&store_, &VelmarStore::canCloneAppsChanged, this, &ApplicationListHeader::refresh);
    refresh();
}

// Creates the box as a child of the header and sets search_ and clear_ on the way. refresh() uses
// both, so it must not run before this.
QWidget* ApplicationListHeader::makeSearchBox() {
    auto* box = new SearchBox(this);
    box->setObjectName(QStringLiteral("applicationUninstall.search"));
    box->setMinimumWidth(150);
    box->setMaximumWidth(266);
    box->setFixedHeight(34);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(11, 0, 11, 0);
    row->setSpacing(8);
    auto* symbol = plainLabel(box);
    symbol->setPixmap(cachedSymbolIcon("magnifyingglass", palette().color(QPalette::PlaceholderText), 13).pixmap(13, 13));
    row->addWidget(symbol);
    search_ = new QLineEdit(box);
    search_->setObjectName(QStringLiteral("applicationUninstall.searchField"));
    search_->setFrame(false);
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    row->addWidget(search_, 1);
    clear_ = new QToolButton(box);
    clear_->setObjectName(QStringLiteral("applicationUninstall.clearSearch"));
    clear_->setAutoRaise(true);
    clear_->setIcon(cachedSymbolIcon("xmark.circle.fill", withOpacity(palette().color(QPalette::Text), 0.3), 14));
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    // The field starts empty and textChanged has not fired yet, so the first state is set by hand.
    clear_->hide();
    row->addWidget(clear_);
    // Typing, the clear button and setSearchText() all end up in this signal, so the clear
    // button's visibility and the listeners follow each of them by the same path.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        emit searchTextChanged(text);
    });
    connect(clear_, &QToolButton::clicked, search_, &QLineEdit::clear);
    return box;
}

QString ApplicationListHeader::searchText() const { return search_->text(); }

// QLineEdit signals only real changes, so setting the text it already holds emits nothing.
void ApplicationListHeader::setSearchText(const QString& text) { search_->setText(text); }

void ApplicationListHeader::refresh() {
    title_->setText(uninstallText(store_, "common.applications"_key));
    bool inspecting = store_.uninstall().isInspectingApplicationUninstall();
    // The menu shows progress only for an inspection that no row started, as the row's own button
    // shows that one. A missing inspectionStartedByRow counts as no. When a row started it, the
    // plus icon stays, yet the chooser is disabled all the same.
    bool fromMenu = inspecting && !(actions_.inspectionStartedByRow && actions_.inspectionStartedByRow());
    chooser_->setText(uninstallText(store_, "common.select_application"_key) + QStringLiteral("  ▾"));
    chooser_->setIcon(cachedSymbolIcon(fromMenu ? "hourglass" : "plus", palette().color(QPalette::Text), 11));
    chooser_->setProperty("showsProgress", fromMenu);
    chooser_->setEnabled(!inspecting);
    newClone_->setText(uninstallText(store_, "application_list.new_clone"_key));
    newClone_->setVisible(store_.canCloneApps());
    uninstallOther_->setText(uninstallText(store_, "application_list.uninstall_other"_key));
    // Disabling the chooser alone would not stop this action from being triggered through
    // uninstallOtherAction(); a disabled QAction ignores trigger().
    uninstallOther_->setEnabled(!inspecting);
    search_->setPlaceholderText(uninstallText(store_, "application_uninstall.search_placeholder"_key));
    // The field has no label of its own, so the placeholder also serves as its accessible name.
    search_->setAccessibleName(search_->placeholderText());
    clear_->setAccessibleName(uninstallText(store_, "application_uninstall.clear_search"_key));
    clear_->setToolTip(clear_->accessibleName());
}

}  // namespace velmar::app
