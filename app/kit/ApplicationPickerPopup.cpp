/*
 * Builds a frameless tool window around a model it does not own and draws the rows with its own
 * delegate. Typed text goes to the model as the search, and the model's reset comes back as a
 * choice between three pages: rows, loading, empty. Clicks, activation and Return meet in one
 * method that hands the application to the caller and does not itself hide the window. While open,
 * the popup watches the application's events for presses elsewhere; hiding it ends the watch and
 * empties the search.
 */
#include "app/kit/ApplicationPickerPopup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/kit/ApplicationPickerModel.h"
#include "app/kit/BusyIndicator.h"
#include "app/kit/ButtonStyles.h"

namespace velmar::app {
namespace {

constexpr int rowHeight = 48;
constexpr int iconSide = 30;

// One application row: icon, name, bundle identifier, and a check when it is the source.
class SourceRowDelegate final : public QStyledItemDelegate {
public:
    explicit SourceRowDelegate(ApplicationPickerModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    // The extra 3 points are the gap between rows: paint() takes them off the bottom again, so 51
    // are laid out and 48 painted.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {360, rowHeight + 3}; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The view paints its rows with one painter, so the font, pen and render hint set here
        // must not reach the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(0, 0, 0, -3);
        // This is the model's chosen application, not the view's selection. The view's selection,
        // the keyboard focus and the mouse all count as hovering below and get the fainter tint,
        // unless the row is also the chosen one.
        const bool selected = index.data(ApplicationPickerModel::selectedRole).toBool();
        const bool hovered = option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_Selected);
        if (selected || hovered) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(row), 9, 9);
            painter->fillPath(shape, withOpacity(Palette::brandDeep(), selected ? 0.08 : 0.04));
        }
        const double ratio = painter->device()->devicePixelRatioF();
        painter->drawPixmap(row.left() + 9, row.top() + (row.height() - iconSide) / 2,
                            model_.icon(index.row(), iconSide, ratio));
        const int textLeft = row.left() + 9 + iconSide + 10;
        // For a row at x 0 and 360 wide, the text begins at 9 + 30 + 10 = 49 and is 359 - 9 - 49 =
        // 301 wide (QRect's right edge is one less than left plus width). The check takes 24 of
        // that and leaves 277.
        const int markSpace = selected ? 24 : 0;
        QRect text(textLeft, row.top() + 7, row.right() - 9 - markSpace - textLeft, row.height() - 14);
        QFont name = option.font;
        name.setPointSizeF(11);
        name.setBold(true);
        // Set before the text is shortened, because fontMetrics() measures with the painter's
        // current font. The same order holds for the small font below.
        painter->setFont(name);
        painter->setPen(option.palette.color(QPalette::WindowText));
        // The 34 points of text height are halved: the name stands on the bottom of the upper 17,
        // and the identifier hangs from the top of the lower part, one point further down. The two
        // lines so stay together round the middle.
        QRect nameRect = text.adjusted(0, 0, 0, -text.height() / 2);
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignBottom,
                          painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        QFont small = option.font;
        small.setPointSizeF(9);
        painter->setFont(small);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        QRect bundleRect = text.adjusted(0, text.height() / 2 + 1, 0, 0);
        painter->drawText(bundleRect, Qt::AlignLeft | Qt::AlignTop,
                          painter->fontMetrics().elidedText(index.data(ApplicationPickerModel::bundleIdentifierRole).toString(),
                                                            Qt::ElideRight, text.width()));
        // Lands in the space kept free above: in a row 360 wide the check begins at x 338, while
        // the text ends before 326.
        if (selected)
            painter->drawPixmap(row.right() - 9 - 12, row.top() + (row.height() - 12) / 2,
                                symbolPixmap("checkmark", 12, Palette::brandDeep(), ratio));
        painter->restore();
    }

private:
    // Needed besides the index because the icon is fetched by a method, not a data role. The model
    // must outlive the delegate.
    ApplicationPickerModel& model_;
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

// The model is held by reference and the list does not take ownership of it, so it must outlive
// the popup.
ApplicationPickerPopup::ApplicationPickerPopup(ApplicationPickerModel& model,
                                               std::function<void(ApplicationDescriptor)> choose, QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), model_(model), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("applicationPicker"));
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(390, 380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("applicationPicker.searchBar"));
    bar->setFixedHeight(36);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(11, 0, 11, 0);
    barRow->setSpacing(8);
    auto* glass = plainLabel();
    glass->setPixmap(symbolPixmap("magnifyingglass", 14, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("applicationPicker.search"));
    search_->setFrame(false);
    search_->setClearButtonEnabled(true);
    barRow->addWidget(glass);
    barRow->addWidget(search_, 1);
    // The object name contains a dot, which a style sheet would read as the start of a class name.
    // The doubled backslash puts a single one into the sheet and escapes it.
    bar->setStyleSheet(QStringLiteral("#applicationPicker\\.searchBar { background: rgba(128,128,128,30); border-radius: 9px; }"
                                      " QLineEdit { background: transparent; }"));
    auto* barHolder = new QVBoxLayout;
    barHolder->setContentsMargins(12, 12, 12, 12);
    barHolder->addWidget(bar);
    column->addLayout(barHolder);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    // The order in which pages are added is their number in showState(): 0 the rows, 1 loading, 2
    // empty. Adding a page in between means changing the numbers there.
    area_ = new QStackedWidget;
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("applicationPicker.list"));
    list_->setModel(&model_);
    // A view does not own its delegate, so the list is also made its parent and deletes it.
    list_->setItemDelegate(new SourceRowDelegate(model_, list_));
    // Lets the view measure one row and use that size for the rest, which holds as long as the
    // delegate's sizeHint() is the same for each row.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setSpacing(0);
    list_->setContentsMargins(8, 8, 8, 8);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { chooseRow(index.row()); });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { chooseRow(index.row()); });
    area_->addWidget(list_);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setSpacing(10);
    loadingColumn->addStretch(1);
    spinner_ = new BusyIndicator(18, palette().color(QPalette::PlaceholderText));
    loadingColumn->addWidget(spinner_, 0, Qt::AlignHCenter);
    loadingText_ = secondaryLabel();
    loadingText_->setObjectName(QStringLiteral("applicationPicker.loading"));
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
    emptyText_->setObjectName(QStringLiteral("applicationPicker.empty"));
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch(1);
    area_->addWidget(empty);
    column->addWidget(area_, 1);

    otherBar_ = new QWidget;
    otherBar_->setBackgroundRole(QPalette::Base);
    otherBar_->setAutoFillBackground(true);
    auto* otherColumn = new QVBoxLayout(otherBar_);
    otherColumn->setContentsMargins(0, 0, 0, 0);
    auto* otherLine = new QFrame;
    otherLine->setFrameShape(QFrame::HLine);
    otherColumn->addWidget(otherLine);
    auto* otherRow = new QHBoxLayout;
    otherRow->setContentsMargins(12, 4, 12, 10);
    otherColumn->addLayout(otherRow);
    otherChoice_ = new QPushButton;
    otherChoice_->setObjectName(QStringLiteral("applicationPicker.otherChoice"));
    otherChoice_->setAutoDefault(false);
    applyButtonRole(*otherChoice_, ButtonRole::quiet);
    connect(otherChoice_, &QPushButton::clicked, this, [this] {
        // Hidden first, so the popup is closed and its search emptied before the callback runs. An
        // empty callback is skipped, since calling one would throw.
        hide();
        if (other_) other_();
    });
    otherRow->addWidget(otherChoice_);
    otherRow->addStretch(1);
    otherBar_->hide();
    column->addWidget(otherBar_);

    // Return in the search takes the row in the list's focus, else the first one shown.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        const QModelIndex current = list_->currentIndex();
        // With no rows this passes 0, which chooseRow() turns down as out of range.
        chooseRow(current.isValid() ? current.row() : 0);
    });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.setSearchText(text);
        showState();
    });
    // Also catches a new application list arriving while the popup is open, when the search text
    // does not change.
    connect(&model_, &QAbstractItemModel::modelReset, this, &ApplicationPickerPopup::showState);
    // Picks the first page; it must follow the making of all three pages.
    showState();
}

void ApplicationPickerPopup::setTexts(const QString& title, const QString& placeholder, const QString& loading,
                                     const QString& empty) {
    setWindowTitle(title);
    setAccessibleName(title);
    list_->setAccessibleName(title);
    search_->setPlaceholderText(placeholder);
    // The field has no label of its own, so the placeholder also serves as its name for assistive
    // technologies.
    search_->setAccessibleName(placeholder);
    loadingText_->setText(loading);
    emptyText_->setText(empty);
}

// The text alone decides whether the bar is seen. A later call replaces the earlier callback.
void ApplicationPickerPopup::offerOtherChoice(const QString& text, std::function<void()> other) {
    other_ = std::move(other);
    otherChoice_->setText(text);
    otherChoice_->setAccessibleName(text);
    otherBar_->setVisible(!text.isEmpty());
}

// The range check also covers the -1 of an invalid index. The callback is called unchecked, so the
// constructor must be given one that is not empty.
void ApplicationPickerPopup::chooseRow(int row) {
    if (row < 0 || row >= model_.rowCount()) return;
    // Taken before anything the choice does can make the rows again.
    choose_(model_.application(row));
}

void ApplicationPickerPopup::setLoading(bool loading) {
    loading_ = loading;
    showState();
}

void ApplicationPickerPopup::showState() {
    // Loading comes before the row count: rows already in the model stay out of sight until
    // loading ends.
    area_->setCurrentIndex(loading_ ? 1 : model_.rowCount() > 0 ? 0 : 2);
}

void ApplicationPickerPopup::openBelow(QWidget& anchor) {
    // Placed before it is shown, so it does not appear elsewhere and jump. Under an anchor 30 high
    // its top is 34 below the anchor's top, a gap of 4.
    move(anchor.mapToGlobal(QPoint(0, anchor.height() + 4)));
    show();
    raise();
    activateWindow();
    // On the application object the filter sees presses in other windows too. Opening again while
    // open is harmless, as Qt keeps one entry for the same filter.
    qApp->installEventFilter(this);
    // Typing goes to the search once the popup is up.
    QTimer::singleShot(0, search_, [search = search_] { search->setFocus(Qt::PopupFocusReason); });
}

void ApplicationPickerPopup::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    // Clearing a filled field sends textChanged, which empties the model's search as well, so the
    // next opening starts with the full list.
    search_->clear();
    QFrame::hideEvent(event);
}

void ApplicationPickerPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return event->accept();
    }
    // Down from the search goes into the rows (the search field passes it on).
    if (event->key() == Qt::Key_Down && search_->hasFocus() && model_.rowCount() > 0) {
        list_->setFocus(Qt::TabFocusReason);
        // Gives the arrow keys and Return a row to start from. Row 0 exists, since the count was
        // checked above.
        list_->setCurrentIndex(model_.index(0));
        return event->accept();
    }
    QFrame::keyPressEvent(event);
}

// activeWindow() is null when no window of this application is active, so switching to another
// program leaves the popup open. Only another window of this application closes it here.
void ApplicationPickerPopup::changeEvent(QEvent* event) {
    // Another window taken to the front closes the list, as a popup would close.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() && QApplication::activeWindow())
        hide();
    QFrame::changeEvent(event);
}

bool ApplicationPickerPopup::eventFilter(QObject* watched, QEvent* event) {
    // A press anywhere outside the list closes it, and does what it does there.
    if (event->type() == QEvent::MouseButtonPress)
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() != this) hide();
    // The base filter returns false, so the press still reaches the widget it was meant for.
    return QFrame::eventFilter(watched, event);
}

}  // namespace velmar::app
