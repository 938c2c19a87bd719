/*
 * Turns an uninstall plan into a tree: groups at the top, their items below, and items that lie
 * inside another item below that one. regroup() derives the rows from plan_ as positions in its
 * item list, and the internal id of each index says whose child it is, which lets parent() and
 * itemAt() find their way without node objects. The ticks are not kept here: data() reads them
 * from the store, setData() writes them there, and the store's change signal comes back through
 * announceSelection(). Because rows are positions, plan_ and the rows must change together inside
 * a model reset, as setPlan() does.
 */
#include "app/screens/uninstall/ApplicationUninstallItemOutlineModel.h"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QDir>
#include <QStyle>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/CountText.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/ApplicationUninstallItemTexts.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// An item's row carries its group's row + 1, or, inside another item, that item's plan
// position from `itemParentBase` on.
constexpr quintptr groupRowID = 0;
// Ids from 1 to 2^24 - 1 are left for groups. The items of the group in row 2 carry 3, and those
// inside the item at plan position 7 carry 16777216 + 7 = 16777223.
constexpr quintptr itemParentBase = quintptr(1) << 24;

TextKey groupTitleKey(ApplicationUninstallItemGroup group) {
    switch (group) {
        case ApplicationUninstallItemGroup::application: return "common.application"_key;
        case ApplicationUninstallItemGroup::exactData: return "application_uninstall.group.exact_data"_key;
        case ApplicationUninstallItemGroup::accountData: return "application_uninstall.group.account_data"_key;
        case ApplicationUninstallItemGroup::sharedAndSpecialData: return "application_uninstall.group.shared_special"_key;
    }
    // Reached just for a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new group is not handled.
    return "common.application"_key;
}

TextKey groupSummaryKey(ApplicationUninstallItemGroup group) {
    switch (group) {
        case ApplicationUninstallItemGroup::application: return "common.removed_from_mac"_key;
        case ApplicationUninstallItemGroup::exactData: return "application_uninstall.group.summary.application_data"_key;
        case ApplicationUninstallItemGroup::accountData: return "application_uninstall.group.summary.account_data"_key;
        case ApplicationUninstallItemGroup::sharedAndSpecialData: return "application_uninstall.group.summary.other_data"_key;
    }
    return "common.removed_from_mac"_key;
}

// Identifiers for identifierRole, not shown text, so they are not translated. Two differ from
// their enumerators: exactData gives applicationData and sharedAndSpecialData gives otherData.
QString groupSuffix(ApplicationUninstallItemGroup group) {
    switch (group) {
        case ApplicationUninstallItemGroup::application: return QStringLiteral("application");
        case ApplicationUninstallItemGroup::exactData: return QStringLiteral("applicationData");
        case ApplicationUninstallItemGroup::accountData: return QStringLiteral("accountData");
        case ApplicationUninstallItemGroup::sharedAndSpecialData: return QStringLiteral("otherData");
    }
    return {};
}

Qt::CheckState checkState(ApplicationUninstallGroupSelection selection) {
    switch (selection) {
        case ApplicationUninstallGroupSelection::none: return Qt::Unchecked;
        case ApplicationUninstallGroupSelection::partial: return Qt::PartiallyChecked;
        case ApplicationUninstallGroupSelection::all: return Qt::Checked;
    }
    return Qt::Unchecked;
}

}  // namespace

// The order of visibleGroups is the order of the group rows, and items of a group not listed get
// no row of their own at the top. The store is held by reference and must outlive the model.
ApplicationUninstallItemOutlineModel::ApplicationUninstallItemOutlineModel(
    VelmarStore& store, protocol::InspectApplicationUninstallResponse plan,
    std::vector<ApplicationUninstallItemGroup> visibleGroups, QObject* parent)
    : QAbstractItemModel(parent), store_(store), plan_(std::move(plan)), visibleGroups_(std::move(visibleGroups)),
      home_(userHomeDirectory()) {
    regroup();
    auto& uninstall = store_.uninstall();
    connect(&uninstall, &ApplicationUninstallStore::selectedApplicationUninstallItemIDsChanged, this,
            &ApplicationUninstallItemOutlineModel::announceSelection);
    // What flags() answers depends on whether a plan is being executed, and Qt has no signal for
    // changed flags, so dataChanged makes the views look again.
    connect(&uninstall, &ApplicationUninstallStore::executingApplicationUninstallChanged, this,
            &ApplicationUninstallItemOutlineModel::announceAll);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ApplicationUninstallItemOutlineModel::announceAll);
}

void ApplicationUninstallItemOutlineModel::setPlan(protocol::InspectApplicationUninstallResponse plan) {
    // A reset makes views forget expanded rows and the current index, so an equal plan must not
    // cause one.
    if (plan == plan_) return;
    beginResetModel();
    plan_ = std::move(plan);
    regroup();
    endResetModel();
}

// Rebuilds the rows from plan_. With items 0, 1 and 2, where 2 lies inside 1 and all belong to one
// group, that group's rows are {0, 1} and item 2 is reached through nesting_.children[1]. An item
// inside another follows its holder even when its own group differs.
void ApplicationUninstallItemOutlineModel::regroup() {
    groups_.clear();
    // Comes first, since the loop below reads nesting_.parent to leave out nested items.
    nesting_ = ApplicationUninstallItemNesting::of(plan_.items);
    for (auto group : visibleGroups_) {
        GroupRows rows{group, {}};
        // An item inside another is shown under it, not in a group of its own.
        for (std::size_t index = 0; index < plan_.items.size(); ++index)
            if (!nesting_.parent[index] && applicationUninstallItemGroup(plan_.items[index]) == group) rows.items.push_back(index);
        // A group without items shows nothing at all.
        if (!rows.items.empty()) groups_.push_back(std::move(rows));
    }
}

// The items of a group row, each followed by those nested in it, so that the group's box and count
// cover nested items too. A row out of range throws, through at().
std::vector<ApplicationUninstallPlanItem> ApplicationUninstallItemOutlineModel::groupItems(int row) const {
    std::vector<ApplicationUninstallPlanItem> items;
    for (auto index : groups_.at(std::size_t(row)).items) {
        items.push_back(plan_.items[index]);
        for (auto inner : nesting_.descendants(index)) items.push_back(plan_.items[inner]);
    }
    return items;
}

// Gives an invalid index for a group that has no row, be it empty or not among the visible ones.
QModelIndex ApplicationUninstallItemOutlineModel::groupIndex(ApplicationUninstallItemGroup group, int column) const {
    for (std::size_t row = 0; row < groups_.size(); ++row)
        if (groups_[row].group == group) return index(int(row), column);
    return {};
}

// Gives an invalid index for an id that is not in the plan, or for an outer item whose group is
// not shown.
QModelIndex ApplicationUninstallItemOutlineModel::itemIndex(const std::string& itemID, int column) const {
    auto found = std::ranges::find(plan_.items, itemID, &ApplicationUninstallPlanItem::id);
    if (found == plan_.items.end()) return {};
    return indexOfItem(std::size_t(found - plan_.items.begin()), column);
}

// The plan position of an item's row; the index must be valid and must not be a group's, whose id
// 0 would wrap around in the subtraction. Id 3 with row 4 is read as groups_[2].items[4], and id
// 16777223 with row 0 as nesting_.children[7][0].
std::size_t ApplicationUninstallItemOutlineModel::itemAt(const QModelIndex& index) const {
    const auto id = index.internalId();
    if (id < itemParentBase) return groups_[std::size_t(id - 1)].items[std::size_t(index.row())];
    return nesting_.children[std::size_t(id - itemParentBase)][std::size_t(index.row())];
}

// The inverse of itemAt(): finds the list a plan position stands in and builds the id from that
// list's owner. A nested item is looked up under its holder first, because regroup() leaves it out
// of the groups' lists.
QModelIndex ApplicationUninstallItemOutlineModel::indexOfItem(std::size_t position, int column) const {
    if (auto holder = nesting_.parent[position]) {
        const auto& siblings = nesting_.children[*holder];
        const auto row = std::ranges::find(siblings, position) - siblings.begin();
        return createIndex(int(row), column, itemParentBase + *holder);
    }
    for (std::size_t group = 0; group < groups_.size(); ++group) {
        const auto& rows = groups_[group].items;
        if (auto row = std::ranges::find(rows, position); row != rows.end())
            return createIndex(int(row - rows.begin()), column, quintptr(group + 1));
    }
    return {};
}

// The parent must be valid. The reference points into groups_ or nesting_ and holds until the next
// regroup().
const std::vector<std::size_t>& ApplicationUninstallItemOutlineModel::rowsBelow(const QModelIndex& parent) const {
    if (parent.internalId() == groupRowID) return groups_[std::size_t(parent.row())].items;
    return nesting_.children[itemAt(parent)];
}

// Visits the item rows below parent depth first, a holder before the items inside it. The
// recursion ends at items that hold none, whose rowCount() is 0.
template <class Visit>
void ApplicationUninstallItemOutlineModel::forEachItemRow(const QModelIndex& parent, Visit visit) const {
    for (int row = 0; row < rowCount(parent); ++row) {
        // It must be the name column, since rowCount() answers 0 for a parent in another column
        // and the recursion would stop there.
        const auto item = index(row, nameColumn, parent);
        visit(item);
        forEachItemRow(item, visit);
    }
}

// One item of unknown size leaves the whole total unknown, so that no sum is shown that is too
// small: 100 and 50 give 150, but 100 and an unknown size give nothing. A sum beyond 64 bits is
// treated the same way, and an empty list gives 0.
std::optional<std::uint64_t> ApplicationUninstallItemOutlineModel::groupTotal(const std::vector<ApplicationUninstallPlanItem>& items) {
    std::uint64_t total = 0;
    for (const auto& item : items) {
        if (!item.byteCount || __builtin_add_overflow(total, *item.byteCount, &total)) return std::nullopt;
    }
    return total;
}

// Asks the user database first, because QDir::homePath() goes by the HOME variable, which may be
// set to another place; that is the fallback. The entry lies in a buffer that later calls may
// overwrite, so the path is copied at once. Cleaning drops a trailing slash.
std::string ApplicationUninstallItemOutlineModel::userHomeDirectory() {
    std::string home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) home = entry->pw_dir;
    if (home.empty()) home = QDir::homePath().toStdString();
    return QDir::cleanPath(QString::fromStdString(home)).toStdString();
}

// The last part of the path, with trailing slashes ignored: /Library/Caches/Foo/ gives Foo. The
// root alone has no part and gives an empty name.
std::string ApplicationUninstallItemOutlineModel::displayName(const std::string& path) {
    auto clean = QDir::cleanPath(QString::fromStdString(path));
    return clean.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty).toStdString();
}

QString ApplicationUninstallItemOutlineModel::sizeText(const ApplicationUninstallPlanItem& item) const {
    // Tested before the byte count, so an item that needs disk access says so even if it carries a
    // number.
    if (item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired)
        return uninstallText(store_, "application_uninstall.size.disk_access_required"_key);
    if (item.byteCount) return uninstallByteCount(*item.byteCount, store_);
    return uninstallText(store_, "application_uninstall.size.unavailable"_key);
}

// Takes its cases in the same order as sizeText(), so that the tool tip explains the very text the
// cell shows.
QString ApplicationUninstallItemOutlineModel::sizeHelpText(const ApplicationUninstallPlanItem& item) const {
    if (item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired)
        return uninstallText(store_, "application_uninstall.size.disk_access_required_help"_key);
    if (item.byteCount) return uninstallByteCount(*item.byteCount, store_);
    return uninstallText(store_, "application_uninstall.size.unavailable_help"_key);
}

// The id records the parent, not the row itself: group rows get 0, rows in group 2 get 3, and rows
// inside another item get itemParentBase plus that item's plan position. Rows or columns out of
// range give an invalid index.
QModelIndex ApplicationUninstallItemOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= columnCount_ || row < 0) return {};
    if (!parent.isValid()) return row < int(groups_.size()) ? createIndex(row, column, groupRowID) : QModelIndex();
    // Children hang on the name column alone, as rowCount() also has it; the two must agree, or
    // views would ask for rows that do not exist.
    if (parent.column() != nameColumn || row >= rowCount(parent)) return {};
    if (parent.internalId() == groupRowID) return createIndex(row, column, quintptr(parent.row() + 1));
    return createIndex(row, column, itemParentBase + itemAt(parent));
}

// Undoes the id that index() gave: 3 leads to the group in row 2, and 16777223 to the row of the
// item at position 7, wherever that one stands. The parent has to be in the first column, where
// the children hang.
QModelIndex ApplicationUninstallItemOutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == groupRowID) return {};
    const auto id = child.internalId();
    if (id < itemParentBase) return createIndex(int(id - 1), 0, groupRowID);
    return indexOfItem(std::size_t(id - itemParentBase), nameColumn);
}

int ApplicationUninstallItemOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(groups_.size());
    if (parent.column() != nameColumn) return 0;
    return int(rowsBelow(parent).size());
}

int ApplicationUninstallItemOutlineModel::columnCount(const QModelIndex&) const { return columnCount_; }

QVariant ApplicationUninstallItemOutlineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Has to be settled before itemAt(), which cannot take a group's index.
    if (index.internalId() == groupRowID) return groupData(groups_[std::size_t(index.row())], index.column(), role);
    return itemData(plan_.items[itemAt(index)], index.column(), role);
}

// The rows must be an element of groups_ itself, not a copy, because the row number is worked out
// from its address.
QVariant ApplicationUninstallItemOutlineModel::groupData(const GroupRows& rows, int column, int role) const {
    std::vector<ApplicationUninstallPlanItem> items;
    // Gathered on first use, since views ask for many roles that need no items and gathering
    // copies them.
    auto itemsOfGroup = [&] {
        if (items.empty()) items = groupItems(int(&rows - groups_.data()));
        return items;
    };
    // Its total counts the items inside others once, with those that hold them.
    auto total = [&] {
        // The items left out here are still in the count: a group of one folder of 100 bytes with
        // an item of 30 inside reads as 2 items and 100 bytes, not 130.
        std::vector<ApplicationUninstallPlanItem> outer;
        for (auto index : rows.items) outer.push_back(plan_.items[index]);
        return groupTotal(outer);
    };
    // Answered before the column is looked at, so each cell of the row gives the same identifier.
    if (role == identifierRole) return groupSuffix(rows.group);
    switch (column) {
        case nameColumn:
            if (role == Qt::DisplayRole) {
                // The group's row spans the outline: title and badge, then summary, count and total.
                QString title = uninstallText(store_, groupTitleKey(rows.group));
                if (rows.group == ApplicationUninstallItemGroup::sharedAndSpecialData ||
                    rows.group == ApplicationUninstallItemGroup::accountData)
                    title += QStringLiteral("  ·  ") + uninstallText(store_, "application_uninstall.group.default_keep"_key);
                const auto count = std::int64_t(itemsOfGroup().size());
                QString summary = uninstallText(store_, groupSummaryKey(rows.group)) + QStringLiteral(" · ") +
                                  uninstallText(store_,
                                                countTextKey({"application_uninstall.group.item_count.one"_key,
                                                              "application_uninstall.group.item_count"_key},
                                                             count, store_.resolvedAppLanguage()),
                                                {count});
                // When the total is unknown the summary ends after the count.
                if (auto bytes = total()) summary += QStringLiteral(" · ") + uninstallByteCount(*bytes, store_);
                return title + QLatin1Char('\n') + summary;
            }
            // Worked out from the store's selection at each call, nested items included, so a
            // group's box has no state of its own to keep in step.
            if (role == Qt::CheckStateRole)
                return checkState(applicationUninstallGroupSelectionState(itemsOfGroup(),
                                                                          store_.uninstall().selectedApplicationUninstallItemIDs()));
            if (role == Qt::AccessibleTextRole) return uninstallText(store_, groupTitleKey(rows.group));
            if (role == Qt::AccessibleDescriptionRole) {
                // The box's three states read out, the partial one included.
                switch (applicationUninstallGroupSelectionState(itemsOfGroup(),
                                                                store_.uninstall().selectedApplicationUninstallItemIDs())) {
                    case ApplicationUninstallGroupSelection::none: return uninstallText(store_, "common.not_selected"_key);
                    case ApplicationUninstallGroupSelection::partial:
                        return uninstallText(store_, "common.partially_selected"_key);
                    case ApplicationUninstallGroupSelection::all: return uninstallText(store_, "common.selected"_key);
                }
                return {};
            }
            if (role == Qt::FontRole) {
                QFont font = QApplication::font();
                font.setWeight(QFont::DemiBold);
                return font;
            }
            return {};
        default: return {};
    }
}

ApplicationUninstallItemTexts ApplicationUninstallItemOutlineModel::texts() const {
    // The store's localized name goes first, the plan's own is the fallback. The texts are built
    // anew on each call, so they follow a name that the store learns later.
    return {store_, store_.uninstall().applicationUninstallLocalizedDisplayName().value_or(plan_.application.displayName), home_};
}

QVariant ApplicationUninstallItemOutlineModel::itemData(const ApplicationUninstallPlanItem& item, int column, int role) const {
    if (role == identifierRole) return qText(item.id);
    switch (column) {
        case nameColumn:
            // The name, then where it lies and what of the user's it holds.
            if (role == Qt::DisplayRole) {
                // The lines make up one string, the path with the home directory abbreviated. A
                // third line appears just for an item that has something to tell.
                auto lines = qText(displayName(item.path)) + QLatin1Char('\n') + qText(abbreviatedHomePath(item.path, home_));
                // The user's files go before the name match: an item with both shows the first
                // alone, so a row has at most three lines.
                if (auto holds = texts().userFiles(item); !holds.isEmpty()) lines += QLatin1Char('\n') + holds;
                else if (auto named = texts().nameMatch(item); !named.isEmpty()) lines += QLatin1Char('\n') + named;
                return lines;
            }
            if (role == Qt::ToolTipRole) return plainToolTip(texts().place(item));
            if (role == Qt::AccessibleTextRole) return qText(displayName(item.path));
            // Items of the same name in different folders are told apart by where they are.
            if (role == Qt::AccessibleDescriptionRole) return texts().place(item) + QStringLiteral(", ") + sizeText(item);
            // A nested item shows its own tick, independent of its holder's; an item's box has no
            // partial state, unlike a group's.
            if (role == Qt::CheckStateRole)
                return store_.uninstall().selectedApplicationUninstallItemIDs().contains(item.id) ? Qt::Checked : Qt::Unchecked;
            // Chosen by the ending of the path alone, without a look at the disk.
            if (role == Qt::DecorationRole)
                return QApplication::style()->standardIcon(QString::fromStdString(item.path).endsWith(QStringLiteral(".plist"))
                                                               ? QStyle::SP_FileIcon
                                                               : QStyle::SP_DirIcon);
            return {};
        case kindColumn:
            if (role == Qt::DisplayRole) return uninstallText(store_, titleKey(item.kind));
            return {};
        case riskColumn:
            // An item that holds the user's own files.
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal && !texts().userFiles(item).isEmpty()) {
                if (role == Qt::DisplayRole) return uninstallText(store_, "application_uninstall.risk.user_files"_key);
                if (role == Qt::ToolTipRole) return plainToolTip(texts().userFiles(item));
                if (role == Qt::ForegroundRole) return QBrush(Palette::warning());
                return {};
            }
            // An item of the application's name that another application goes by too.
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal && !item.sharedWith.empty()) {
                if (role == Qt::DisplayRole) return uninstallText(store_, "application_uninstall.risk.shared"_key);
                if (role == Qt::ToolTipRole) return plainToolTip(texts().shared(item));
                if (role == Qt::ForegroundRole) return QBrush(Palette::warning());
                return {};
            }
            // An item its name alone does not make the program's.
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal && !texts().nameMatch(item).isEmpty()) {
                if (role == Qt::DisplayRole) return uninstallText(store_, nameMatchRiskKey(item.nameMatch));
                if (role == Qt::ToolTipRole) return plainToolTip(texts().nameMatch(item));
                if (role == Qt::ForegroundRole) return QBrush(Palette::warning());
                return {};
            }
            // Normal risk with none of the reasons above leaves the cell empty.
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal) return {};
            // What remains is not of normal risk: high has its label and the warning colour,
            // anything else reads as account data in violet.
            if (role == Qt::DisplayRole)
                return uninstallText(store_, item.risk == protocol::ApplicationUninstallItemRisk::high
                                                 ? "application_uninstall.risk.high"_key
                                                 : "application_uninstall.risk.account_data"_key);
            if (role == Qt::ForegroundRole)
                return QBrush(item.risk == protocol::ApplicationUninstallItemRisk::high ? Palette::warning() : uninstallViolet());
            return {};
        case sizeColumn:
            if (role == Qt::DisplayRole) return sizeText(item);
            if (role == Qt::ToolTipRole) return sizeHelpText(item);
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
            // Marks the text that sizeText() gives for this same state; other sizes keep the
            // view's usual colour.
            if (role == Qt::ForegroundRole && item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired)
                return QBrush(Palette::warning());
            return {};
        case revealColumn:
            if (role == Qt::DecorationRole)
                return cachedSymbolIcon("magnifyingglass", QApplication::palette().color(QPalette::PlaceholderText), 12);
            // The cell displays an icon and no text, so this is the name an assistive technology
            // reads for it.
            if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
                return uninstallText(store_, "common.reveal_in_finder"_key);
            return {};
        default: return {};
    }
}

// Passes a tick on to the store and emits nothing itself; the boxes are redrawn when the store
// reports the changed selection.
bool ApplicationUninstallItemOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != nameColumn) return false;
    // Flags hold back a view's own editing, but setData() can also be called directly, so a tick
    // during execution has to be refused here too.
    if (!(flags(index) & Qt::ItemIsEnabled)) return false;
    auto& uninstall = store_.uninstall();
    if (index.internalId() == groupRowID) {
        // All selected clears the group; anything else selects it whole.
        uninstall.applyApplicationUninstallItemSelection(groupItems(index.row()));
        return true;
    }
    // Just Qt::Checked ticks the item; another value, the partial one included, clears it.
    uninstall.setApplicationUninstallItemSelection(plan_.items[itemAt(index)].id, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ApplicationUninstallItemOutlineModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The boxes and the reveal cells wait while the plan is executed; groups still fold.
    bool executing = store_.uninstall().isExecutingApplicationUninstall();
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (index.column() == nameColumn) {
        // Selectable only for an assistive technology's Toggle, which the outline turns into a tick.
        flags |= Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        // This disables the name cells of groups as well as items; the other cells of a row keep
        // their state.
        if (executing) flags &= ~Qt::ItemIsEnabled;
    }
    // A group's row has no single place to reveal, so its cell there stays disabled at all times.
    if (index.column() == revealColumn && (executing || index.internalId() == groupRowID)) flags &= ~Qt::ItemIsEnabled;
    return flags;
}

// Announces each row's box rather than working out which changed: one tick can alter the item's
// own box and its group's. Naming the one role spares views from reading the rest again.
void ApplicationUninstallItemOutlineModel::announceSelection() {
    for (int row = 0; row < int(groups_.size()); ++row) {
        auto group = index(row, nameColumn);
        emit dataChanged(group, group, {Qt::CheckStateRole});
        forEachItemRow(group, [this](const QModelIndex& item) { emit dataChanged(item, item, {Qt::CheckStateRole}); });
    }
}

// Used when the language or the execution state changes, which can touch texts and flags in all
// columns; no role is named, which means all of them. Unlike a reset, this keeps expanded rows and
// the current index.
void ApplicationUninstallItemOutlineModel::announceAll() {
    for (int row = 0; row < int(groups_.size()); ++row) {
        auto group = index(row, nameColumn);
        emit dataChanged(group, index(row, columnCount_ - 1));
        // The two corners of a dataChanged range must share a parent, so the group's own signal
        // cannot cover the rows below it.
        forEachItemRow(group, [this](const QModelIndex& item) {
            emit dataChanged(item, item.siblingAtColumn(columnCount_ - 1));
        });
    }
}

}  // namespace velmar::app
