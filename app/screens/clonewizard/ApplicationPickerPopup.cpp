/*
 * Shows a searchable list of applications in a frameless window and hands the chosen one to a
 * callback. Typing changes the model's search text; that, a model reset and the loading flag all
 * end in showState(), which picks the page to show. Choosing a row only calls the callback, and
 * closing the window is left to others. While open, the popup watches the events of the whole
 * application: openBelow() installs that filter and hideEvent() removes it. The model is held by
 * reference, so it must outlive the popup.
 */
#include "app/screens/clonewizard/ApplicationPickerPopup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/clonewizard/BusyIndicator.h"
#include "app/screens/clonewizard/CloneSourceListModel.h"
#include "app/screens/clonewizard/WizardStepMarks.h"

namespace velmar::app {
namespace {

// Height of the painted part of a row. The delegate adds a gap of 3 below it, so rows repeat every
// 51 pixels.
constexpr int rowHeight = 48;
constexpr int iconSide = 30;

// One application row: icon, name, bundle identifier, and a check when it is the source.
class SourceRowDelegate final : public QStyledItemDelegate {
public:
    // Keeps the concrete model because icons come from its icon() method, with a size and a pixel
    // ratio, and not through a data role.
    explicit SourceRowDelegate(CloneSourceListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    // The 3 added here is the gap that paint() cuts off again, so the two numbers must change
    // together. The size is the same for every index, which the list's uniform item sizes rely on.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {360, rowHeight + 3}; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(0, 0, 0, -3);
        // This is the model's mark for the current source, not the view's own selection, which
        // counts as hovering below.
        const bool selected = index.data(CloneSourceListModel::selectedRole).toBool();
        // Keyboard focus and the view's selection light a row like the mouse does, so moving with
        // the arrow keys stays visible.
        const bool hovered = option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_Selected);
        if (selected || hovered) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(row), 9, 9);
            painter->fillPath(shape, withOpacity(WizardStepMarks::accent(), selected ? 0.08 : 0.04));
        }
        const double ratio = painter->device()->devicePixelRatioF();
        // The icon is centred: (48 - 30) / 2 leaves 9 above and below. The row number goes
        // straight to the model, so a proxy model between list and model would fetch the wrong
        // icon.
        painter->drawPixmap(row.left() + 9, row.top() + (row.height() - iconSide) / 2,
                            model_.icon(index.row(), iconSide, ratio));
        const int textLeft = row.left() + 9 + iconSide + 10;
        const int markSpace = selected ? 24 : 0;
        // The width stops 9 before the right edge, and 24 earlier when a check is drawn. For a row
        // 360 wide starting at 0, right() is 359, so the text gets 359 - 9 - 49 = 301, or 277 with
        // the check.
        QRect text(textLeft, row.top() + 7, row.right() - 9 - markSpace - textLeft, row.height() - 14);
        QFont name = option.font;
        name.setPointSizeF(11);
        name.setBold(true);
        painter->setFont(name);
        painter->setPen(option.palette.color(QPalette::WindowText));
        // The text area is 34 high: the name sits at the bottom of the upper 17, and the
        // identifier starts at 18, so the two lines meet around the middle.
        QRect nameRect = text.adjusted(0, 0, 0, -text.height() / 2);
        // The text is shortened with the painter's metrics, so the font must be set before this
        // call.
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignBottom,
                          painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        QFont small = option.font;
        small.setPointSizeF(9);
        painter->setFont(small);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        QRect bundleRect = text.adjusted(0, text.height() / 2 + 1, 0, 0);
        painter->drawText(bundleRect, Qt::AlignLeft | Qt::AlignTop,
                          painter->fontMetrics().elidedText(index.data(CloneSourceListModel::bundleIdentifierRole).toString(),
                                                            Qt::ElideRight, text.width()));
        if (selected)
            painter->drawPixmap(row.right() - 9 - 12, row.top() + (row.height() - 12) / 2,
                                symbolPixmap("checkmark", 12, WizardStepMarks::accent(), ratio));
        // The view uses one painter for its rows; without this, fonts, pens and hints would leak
        // into the next one.
        painter->restore();
    }

private:
    CloneSourceListModel& model_;
};

QLabel* secondaryLabel() {
    auto* label = plainLabel();
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(11);
    label->setFont(font);
    return label;
}

}  // namespace

ApplicationPickerPopup::ApplicationPickerPopup(CloneSourceListModel& model,
                                               std::function<void(const ApplicationDescriptor&)> choose,
                                               QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), model_(model), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("wizard.applicationPicker"));
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(390, 380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("wizard.applicationPicker.searchBar"));
    bar->setFixedHeight(36);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(11, 0, 11, 0);
    barRow->setSpacing(8);
    auto* glass = plainLabel();
    glass->setPixmap(symbolPixmap("magnifyingglass", 14, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("wizard.search"));
    search_->setFrame(false);
    search_->setClearButtonEnabled(true);
    barRow->addWidget(glass);
    barRow->addWidget(search_, 1);
    // The dots of the object name are escaped because a bare dot in a style sheet selector starts
    // a class name.
    bar->setStyleSheet(QStringLiteral("#wizard\\.applicationPicker\\.searchBar { background: rgba(128,128,128,30); border-radius: 9px; }"
                                      " QLineEdit { background: transparent; }"));
    auto* barHolder = new QVBoxLayout;
    barHolder->setContentsMargins(12, 12, 12, 12);
    barHolder->addWidget(bar);
    column->addLayout(barHolder);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    // The order in which pages are added matters: showState() addresses them as 0 for the list, 1
    // for loading and 2 for empty.
    area_ = new QStackedWidget;
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("wizard.applicationList"));
    list_->setModel(&model_);
    // The view does not take ownership of a delegate, so the list is also passed as its parent to
    // have it deleted.
    list_->setItemDelegate(new SourceRowDelegate(model_, list_));
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setSpacing(0);
    list_->setContentsMargins(8, 8, 8, 8);
    // Clicks come through this signal and the Enter key through the next one. The callback must
    // not be empty, as calling an empty std::function throws.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { choose_(model_.application(index.row())); });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { choose_(model_.application(index.row())); });
    area_->addWidget(list_);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setSpacing(10);
    loadingColumn->addStretch(1);
    spinner_ = new BusyIndicator(18, palette().color(QPalette::PlaceholderText));
    loadingColumn->addWidget(spinner_, 0, Qt::AlignHCenter);
    loadingText_ = secondaryLabel();
    loadingText_->setObjectName(QStringLiteral("wizard.applicationPicker.loading"));
    loadingColumn->addWidget(loadingText_);
    loadingColumn->addStretch(1);
    area_->addWidget(loading);

    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* question = plainLabel();
    question->setPixmap(symbolPixmap("app.badge.questionmark", 22, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    question->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(question);
    emptyText_ = secondaryLabel();
    emptyText_->setObjectName(QStringLiteral("wizard.applicationPicker.empty"));
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch(1);
    area_->addWidget(empty);
    column->addWidget(area_, 1);

    // The model is filtered first because showState() reads its row count. A reset sent by the
    // model may run showState() as well, which does no harm.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.setSearchText(text);
        showState();
    });
    connect(&model_, &QAbstractItemModel::modelReset, this, &ApplicationPickerPopup::showState);
    showState();
}

// The constructor sets no wording, so this has to run before the popup is first opened; it can run
// again to replace the texts.
void ApplicationPickerPopup::setTexts(const QString& title, const QString& placeholder, const QString& loading,
                                     const QString& empty) {
    setWindowTitle(title);
    setAccessibleName(title);
    list_->setAccessibleName(title);
    search_->setPlaceholderText(placeholder);
    search_->setAccessibleName(placeholder);
    loadingText_->setText(loading);
    emptyText_->setText(empty);
}

void ApplicationPickerPopup::setLoading(bool loading) {
    loading_ = loading;
    showState();
}

// Loading wins over rows: with 5 rows it gives page 1 while loading and page 0 after. No rows
// gives page 2, also when the search left none.
void ApplicationPickerPopup::showState() {
    area_->setCurrentIndex(loading_ ? 1 : model_.rowCount() > 0 ? 0 : 2);
}

// Aligns the left edges and leaves 4 pixels between: under an anchor 30 high, the popup starts 34
// below the anchor's top.
void ApplicationPickerPopup::openBelow(QWidget& anchor) {
    move(anchor.mapToGlobal(QPoint(0, anchor.height() + 4)));
    show();
    raise();
    activateWindow();
    // Installed on the application, since presses in other windows would not reach a filter on the
    // popup itself.
    qApp->installEventFilter(this);
    // Typing goes to the search once the popup is up.
    QTimer::singleShot(0, search_, [search = search_] { search->setFocus(Qt::PopupFocusReason); });
}

// Clearing the field emits textChanged when it held text, which resets the model's search, so the
// next opening starts with an unfiltered list.
void ApplicationPickerPopup::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    search_->clear();
    QFrame::hideEvent(event);
}

// A plain frame has no Escape handling of its own, unlike a dialog. Accepting the event keeps it
// from travelling on to a parent.
void ApplicationPickerPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return event->accept();
    }
    QFrame::keyPressEvent(event);
}

// Activation changes arrive on gaining and on losing the front. With no active window in this
// application, as when the user switches to another program, the list stays open.
void ApplicationPickerPopup::changeEvent(QEvent* event) {
    // Another window taken to the front closes the list, as a popup would close.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() && QApplication::activeWindow())
        hide();
    QFrame::changeEvent(event);
}

// Objects that are not widgets are passed over, and presses inside the popup keep it open. hide()
// removes this filter while it is running, which Qt allows.
bool ApplicationPickerPopup::eventFilter(QObject* watched, QEvent* event) {
    // A press anywhere outside the list closes it, and does what it does there.
    if (event->type() == QEvent::MouseButtonPress)
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() != this) hide();
    return QFrame::eventFilter(watched, event);
}

}  // namespace velmar::app
