#include "app/screens/uninstall/ApplicationUninstallItemOutline.h"

#include <QAccessible>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <algorithm>
#include <functional>

#include "app/kit/Palette.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutlineAccessible.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutlineModel.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

using Model = ApplicationUninstallItemOutlineModel;

namespace {

constexpr int sizeColumnMinimumWidth = 76;
// The item's own padding and the style's text margins on both sides.
constexpr int sizeColumnPadding = 16;
constexpr int kindColumnMinimumWidth = 60;
// A longer kind wraps onto the row's second line rather than take the names' room.
constexpr int kindColumnMaximumWidth = 110;
constexpr int textColumnPadding = 18;

// A column whose text wraps at word boundaries within the row's two lines.
class WrappingTextDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideRight;
    }
};

// The names column: a name or path is never cut, in any language; it wraps after a "/", ".",
// "-" or "_" (inside a part too long for a line, anywhere) onto as many lines as it takes, and
// its row is as high as that.
class WholeTextDelegate final : public QStyledItemDelegate {
public:
    explicit WholeTextDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem shown = option;
        initStyleOption(&shown, index);
        shown.rect = QRect(0, 0, std::max(cellWidth(index), 1), 1);
        return QStyledItemDelegate::sizeHint(shown, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideNone;
        option->text = breakable(option->text, option->fontMetrics, textRoom(*option, index));
    }

private:
    // The width the view gives the cell: its column, less the branches' indentation at its
    // depth; a group's row spans the whole width.
    int cellWidth(const QModelIndex& index) const {
        int depth = 1;
        for (auto parent = index.parent(); parent.isValid(); parent = parent.parent()) ++depth;
        const bool spanned = !index.parent().isValid();
        return (spanned ? view_->viewport()->width() : view_->columnWidth(index.column())) - depth * view_->indentation();
    }
    // What of it the text may take beside its box and its icon, a little less for safety.
    int textRoom(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        auto* style = view_->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, view_) + 1;
        int room = cellWidth(index) - 2 * margin - 12;
        if (option.features & QStyleOptionViewItem::HasCheckIndicator)
            room -= style->pixelMetric(QStyle::PM_IndicatorWidth, &option, view_) + 2 * margin;
        if (option.features & QStyleOptionViewItem::HasDecoration) room -= option.decorationSize.width() + 2 * margin;
        return room;
    }
    // Places to break a text that has no spaces: after "/", ".", "-" and "_", and between the
    // letters of a part wider than `room`.
    static QString breakable(const QString& text, const QFontMetrics& metrics, int room) {
        QString broken, part;
        auto flush = [&] {
            if (metrics.horizontalAdvance(part) <= room) {
                broken += part;
            } else {
                for (const QChar c : std::as_const(part)) broken += QString(c) + QChar(0x200B);
            }
            part.clear();
        };
        for (const QChar c : text) {
            part += c;
            if (c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                c == QLatin1Char(' ') || c == QLatin1Char('\n')) {
                flush();
                if (c != QLatin1Char(' ') && c != QLatin1Char('\n')) broken += QChar(0x200B);
            }
        }
        flush();
        return broken;
    }

    QTreeView* view_;
};

}  // namespace

ApplicationUninstallItemOutline::ApplicationUninstallItemOutline(VelmarStore& store,
                                                                 protocol::InspectApplicationUninstallResponse plan,
                                                                 QWidget* parent)
    : QTreeView(parent), store_(store) {
    // Its own interface for assistive technologies, which tells a partly selected group.
    static const bool accessible = [] {
        QAccessible::installFactory(&ApplicationUninstallItemOutlineAccessible::create);
        return true;
    }();
    (void)accessible;
    setObjectName(QStringLiteral("applicationUninstall.outline"));
    model_ = new Model(store, std::move(plan),
                       {ApplicationUninstallItemGroup::exactData, ApplicationUninstallItemGroup::accountData,
                        ApplicationUninstallItemGroup::sharedAndSpecialData},
                       this);
    setModel(model_);
    // Rows as high as their whole text.
    setUniformRowHeights(false);
    setWordWrap(true);
    setHeaderHidden(true);
    // An assistive technology's Toggle on an item selects it (Qt's items have no other
    // action): a selection made that way ticks or clears the row's box and goes at once.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);  // by the item itself, not its row's number
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setAnimated(true);
    setIconSize(QSize(22, 22));
    setItemDelegateForColumn(Model::nameColumn, new WholeTextDelegate(this));
    setStyleSheet(QStringLiteral("QTreeView { border: 1px solid %1; border-radius: 14px; padding: 4px; }"
                                 "QTreeView::item { padding: 6px 2px; }")
                      .arg(Palette::hairline(palette()).name(QColor::HexArgb)));
    auto* columns = header();
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(Model::nameColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(Model::kindColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(Model::riskColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(Model::sizeColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(Model::revealColumn, QHeaderView::Fixed);
    columns->resizeSection(Model::revealColumn, 30);
    setItemDelegateForColumn(Model::kindColumn, new WrappingTextDelegate(this));
    relabel();
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ApplicationUninstallItemOutline::relabel);
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() != Model::revealColumn || !index.parent().isValid()) return;
        if (!(index.flags() & Qt::ItemIsEnabled)) return;
        store_.uninstall().revealApplicationUninstallItem(index.data(Model::identifierRole).toString().toStdString());
    });
    connect(model_, &QAbstractItemModel::modelReset, this, &ApplicationUninstallItemOutline::expandGroups);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ApplicationUninstallItemOutline::tickSelectedRows);
    expandGroups();
}

ApplicationUninstallItemOutline::~ApplicationUninstallItemOutline() = default;

void ApplicationUninstallItemOutline::setPlan(protocol::InspectApplicationUninstallResponse plan) {
    model_->setPlan(std::move(plan));
    fitTextColumns();
}

QItemSelectionModel::SelectionFlags ApplicationUninstallItemOutline::selectionCommand(const QModelIndex&,
                                                                                     const QEvent*) const {
    return QItemSelectionModel::NoUpdate;
}

void ApplicationUninstallItemOutline::tickSelectedRows(const QItemSelection& selection) {
    const auto selected = selection.indexes();
    if (selected.isEmpty()) return;
    selectionModel()->clearSelection();
    // Each row's box is ticked once, whichever of its cells came selected.
    QList<QPersistentModelIndex> boxes;
    for (const auto& index : selected)
        if (QPersistentModelIndex box = index.siblingAtColumn(Model::nameColumn); !boxes.contains(box)) boxes << box;
    for (const auto& box : boxes) {
        if (!box.isValid() || !(model_->flags(box) & Qt::ItemIsEnabled)) continue;
        bool checked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        model_->setData(box, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
}

void ApplicationUninstallItemOutline::relabel() {
    setAccessibleName(qText(store_.localizedText("application_uninstall.outline.accessibility_label"_key)));
    // The size column is as wide as the longest thing it says in this language ("Needs access"
    // in English), so that no state is cut in the middle.
    int widest = 0;
    for (const QString& shown : {uninstallText(store_, "application_uninstall.size.disk_access_required"_key),
                                 uninstallText(store_, "application_uninstall.size.unavailable"_key),
                                 uninstallByteCount(999'900'000'000, store_)})
        widest = std::max(widest, fontMetrics().horizontalAdvance(shown));
    header()->resizeSection(Model::sizeColumn, std::max(sizeColumnMinimumWidth, widest + sizeColumnPadding));
    fitTextColumns();
}

void ApplicationUninstallItemOutline::fitTextColumns() {
    // The kind and risk columns are as wide as the longest thing they say for this plan in this
    // language, so that no kind is cut in the middle; a plan without a risk shows no risk
    // column and leaves its room to the names.
    int kindWidth = 0;
    int kindWordWidth = 0;
    int riskWidth = 0;
    // Every item's row, those inside another item's too.
    std::function<void(const QModelIndex&)> measure = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            auto textOf = [&](int column) { return model_->index(row, column, parent).data().toString(); };
            const QString kind = textOf(Model::kindColumn);
            kindWidth = std::max(kindWidth, fontMetrics().horizontalAdvance(kind));
            for (const auto& word : kind.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                kindWordWidth = std::max(kindWordWidth, fontMetrics().horizontalAdvance(word));
            riskWidth = std::max(riskWidth, fontMetrics().horizontalAdvance(textOf(Model::riskColumn)));
            measure(model_->index(row, Model::nameColumn, parent));
        }
    };
    for (int group = 0; group < model_->rowCount(); ++group) measure(model_->index(group, 0));
    // Never narrower than its longest word, which cannot wrap.
    const int kindColumnWidth = std::max(std::min(kindWidth, kindColumnMaximumWidth), kindWordWidth) + textColumnPadding;
    header()->resizeSection(Model::kindColumn, std::max(kindColumnMinimumWidth, kindColumnWidth));
    setColumnHidden(Model::riskColumn, riskWidth == 0);
    if (riskWidth > 0) header()->resizeSection(Model::riskColumn, riskWidth + textColumnPadding);
    // The names' room changed: their rows are measured again.
    scheduleDelayedItemsLayout();
}

void ApplicationUninstallItemOutline::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    scheduleDelayedItemsLayout();
}

void ApplicationUninstallItemOutline::expandGroups() {
    // The items inside another show under it from the start.
    expandAll();
    for (int row = 0; row < model_->groupCount(); ++row) setFirstColumnSpanned(row, {}, true);
}

}  // namespace velmar::app
