/*
 * Shows a searchable list of uninstall candidates, building row widgets only for entries on or
 * near the screen. Candidates pass from the source model through a filter to the view, whose own
 * entries merely reserve space. Scrolling, layout, searching and model changes all lead to
 * makeShownRows, which drops distant widgets and builds missing ones a few at a time. Rows are
 * therefore numbered in two ways, and a filtered row must be mapped to the source before the model
 * is read.
 */
#include "app/screens/uninstall/ApplicationCandidateList.h"

#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTimer>

#include "app/kit/AccessibleControls.h"
#include "app/kit/Palette.h"
#include "app/screens/uninstall/ApplicationCandidateRow.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// Candidates whose names, file name or bundle identifier hold the search text.
class CandidateFilter final : public QSortFilterProxyModel {
public:
    // Keeps a reference to the same model that is set as the source, so the model must outlive any
    // filtering.
    CandidateFilter(const ApplicationUninstallCandidateListModel& candidates, QObject* parent)
        : QSortFilterProxyModel(parent), candidates_(candidates) {}
    void setSearch(std::string search) {
        // An unchanged search is ignored, since invalidating makes the filter test every candidate
        // again.
        if (search == search_) return;
        search_ = std::move(search);
        invalidateFilter();
    }

protected:
    // Runs the shared search function on a list holding just this candidate, so the matching rules
    // stay in one place. The row number is the source model's, as the proxy passes it.
    bool filterAcceptsRow(int row, const QModelIndex&) const override {
        return !filteredApplicationUninstallCandidates({candidates_.row(row)}, search_).empty();
    }

private:
    const ApplicationUninstallCandidateListModel& candidates_;
    std::string search_;
};

// Rows are widgets; the entry itself draws nothing and is as tall as a row.
class RowSpace final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {0, ApplicationCandidateRow::minimumRowHeight};
    }
};

}  // namespace

ApplicationCandidateList::ApplicationCandidateList(ApplicationCandidateRowHost& host, QWidget* parent)
    : QListView(parent), host_(host), model_(makeApplicationUninstallCandidateListModel(host.store().uninstall())) {
    auto* filter = new CandidateFilter(*model_, this);
    filter->setSourceModel(model_.get());
    // Set before setModel, because makeShownRows reads filter_ and the view may call
    // updateGeometries once it has a model.
    filter_ = filter;
    setModel(filter_);
    setItemDelegate(new RowSpace(this));
    // A reader meets the rows themselves, with their buttons, not the empty items beneath.
    announceRowsAsItems(*this);
    // Lets the view measure one entry and use its height for all, which holds because RowSpace
    // returns a constant.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    // No style sheet here: it would reach every row and make each one slow to build.
    viewport()->setAutoFillBackground(true);
    QPalette surface = viewport()->palette();
    surface.setColor(QPalette::Base, Palette::cardBackground(palette()));
    viewport()->setPalette(surface);
    connect(filter_, &QAbstractItemModel::dataChanged, this, &ApplicationCandidateList::takeDataChange);
    // Waits for the next turn of the event loop, when the view has also handled the same signal
    // and its positions match the new rows.
    auto later = [this] { QTimer::singleShot(0, this, &ApplicationCandidateList::makeShownRows); };
    connect(filter_, &QAbstractItemModel::rowsInserted, this, later);
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, later);
    connect(filter_, &QAbstractItemModel::rowsMoved, this, later);
    connect(filter_, &QAbstractItemModel::layoutChanged, this,
            [this] { QTimer::singleShot(0, this, &ApplicationCandidateList::makeShownRows); });
    connect(filter_, &QAbstractItemModel::modelReset, this,
            [this] { QTimer::singleShot(0, this, &ApplicationCandidateList::makeShownRows); });
}

// Members are destroyed before the QListView base and its child objects, so the view must let go
// of the filter while model_ still exists.
ApplicationCandidateList::~ApplicationCandidateList() {
    // The rows go before the model they show.
    setModel(nullptr);
}

void ApplicationCandidateList::setSearchText(const QString& text) {
    static_cast<CandidateFilter*>(filter_)->setSearch(text.toStdString());
    makeShownRows();
}

int ApplicationCandidateList::shownCount() const { return filter_->rowCount(); }

// Finds only rows that have a widget at the moment; null can also mean that the candidate is
// scrolled away or filtered out.
ApplicationCandidateRow* ApplicationCandidateList::row(const Uuid& candidateID) const {
    for (auto* made : rows())
        if (made->candidate().id == candidateID) return made;
    return nullptr;
}

// An index becomes invalid when its entry leaves the filtered list, and stays in made_ until the
// next makeShownRows, so it is skipped here.
std::vector<ApplicationCandidateRow*> ApplicationCandidateList::rows() const {
    std::vector<ApplicationCandidateRow*> made;
    for (const auto& index : made_)
        if (index.isValid())
            if (auto* widget = qobject_cast<ApplicationCandidateRow*>(indexWidget(index))) made.push_back(widget);
    return made;
}

void ApplicationCandidateList::refreshRows() {
    for (auto* made : rows()) made->refresh();
}

void ApplicationCandidateList::updateGeometries() {
    QListView::updateGeometries();
    makeShownRows();
}

void ApplicationCandidateList::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    makeShownRows();
}

// Brings the row widgets in line with what the viewport shows. The making_ flag turns away nested
// calls, since changing widgets can lead back here through updateGeometries or scrollContentsBy.
void ApplicationCandidateList::makeShownRows() {
    if (making_) return;
    making_ = true;
    const int count = filter_->rowCount();
    // indexAt gives row -1 where there is no entry, so an empty list starts at 0.
    int first = std::max(0, indexAt(QPoint(1, 1)).row());
    int last = indexAt(QPoint(1, viewport()->height() - 1)).row();
    // No entry lies at the bottom edge, so the end is estimated from the viewport. Were rows 60
    // pixels high in a 600-pixel viewport, starting at 0, this gives 0 + 10 + 1 = 11, cut to the
    // last row. With no rows it is -1 and the loop below does nothing.
    if (last < 0) last = std::min(count - 1, first + viewport()->height() / ApplicationCandidateRow::minimumRowHeight + 1);
    // Rows far from the screen go: the view moves every row it holds at each scroll.
    constexpr int kept = 4;
    // With rows 10 to 20 on screen, widgets for rows 6 to 24 stay. Persistent indexes follow their
    // entries when rows move, so the test uses current positions. Setting a null widget makes the
    // view delete the old one.
    std::erase_if(made_, [&](const QPersistentModelIndex& index) {
        if (index.isValid() && index.row() >= first - kept && index.row() <= last + kept) return false;
        if (index.isValid()) setIndexWidget(index, nullptr);
        return true;
    });
    // A few new rows per turn of the event loop, so that a long jump never holds it up.
    int budget = 4;
    for (int index = first; index <= last && index < count; ++index) {
        auto proxyIndex = filter_->index(index, 0);
        const auto& candidate = model_->row(filter_->mapToSource(proxyIndex).row());
        auto* made = qobject_cast<ApplicationCandidateRow*>(indexWidget(proxyIndex));
        if (!made) {
            // Only missing rows use up the budget. Twelve new rows take three turns: the fifth and
            // the ninth each find it spent and schedule another pass, and the third pass completes
            // the range.
            if (budget-- == 0) {
                QTimer::singleShot(0, this, &ApplicationCandidateList::makeShownRows);
                break;
            }
            made = new ApplicationCandidateRow(host_, candidate);
            setIndexWidget(proxyIndex, made);
            made_.emplace_back(proxyIndex);
        } else {
            // A kept widget is given the candidate again, as the model may have changed since it
            // was built.
            made->setCandidate(candidate);
        }
        // Set on each pass, because a search or a removal can make a different row the last one.
        made->setLast(index == count - 1);
    }
    making_ = false;
}

// Updates only rows that have widgets; the others read the model when they are built. The range
// comes from the filter, so each row is mapped to the source before its candidate is fetched.
void ApplicationCandidateList::takeDataChange(const QModelIndex& first, const QModelIndex& last) {
    for (int index = first.row(); index <= last.row(); ++index) {
        auto proxyIndex = filter_->index(index, 0);
        if (auto* made = qobject_cast<ApplicationCandidateRow*>(indexWidget(proxyIndex)))
            made->setCandidate(model_->row(filter_->mapToSource(proxyIndex).row()));
    }
}

}  // namespace velmar::app
