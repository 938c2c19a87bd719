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
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

constexpr quintptr groupRowID = 0;  // children carry their group's row + 1

TextKey groupTitleKey(ApplicationUninstallItemGroup group) {
    switch (group) {
        case ApplicationUninstallItemGroup::application: return "common.application"_key;
        case ApplicationUninstallItemGroup::exactData: return "application_uninstall.group.exact_data"_key;
        case ApplicationUninstallItemGroup::accountData: return "application_uninstall.group.account_data"_key;
        case ApplicationUninstallItemGroup::sharedAndSpecialData: return "application_uninstall.group.shared_special"_key;
    }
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

QString groupSuffix(ApplicationUninstallItemGroup group) {
    switch (group) {
        case ApplicationUninstallItemGroup::application: return QStringLiteral("application");
        case ApplicationUninstallItemGroup::exactData: return QStringLiteral("applicationData");
        case ApplicationUninstallItemGroup::accountData: return QStringLiteral("accountData");
        case ApplicationUninstallItemGroup::sharedAndSpecialData: return QStringLiteral("otherData");
    }
    return {};
}

CountTextKey userFileCountKey(protocol::ApplicationUninstallUserFileKind kind) {
    using Kind = protocol::ApplicationUninstallUserFileKind;
    switch (kind) {
        case Kind::passwordDatabase:
            return {"application_uninstall.user_files.password_database.one"_key, "application_uninstall.user_files.password_database"_key};
        case Kind::mail: return {"application_uninstall.user_files.mail.one"_key, "application_uninstall.user_files.mail"_key};
        case Kind::key: return {"application_uninstall.user_files.key.one"_key, "application_uninstall.user_files.key"_key};
        case Kind::database:
            return {"application_uninstall.user_files.database.one"_key, "application_uninstall.user_files.database"_key};
        case Kind::media: return {"application_uninstall.user_files.media.one"_key, "application_uninstall.user_files.media"_key};
        case Kind::document:
            return {"application_uninstall.user_files.document.one"_key, "application_uninstall.user_files.document"_key};
        case Kind::openedDocument:
            return {"application_uninstall.user_files.opened_document.one"_key,
                    "application_uninstall.user_files.opened_document"_key};
        case Kind::note: return {"application_uninstall.user_files.note.one"_key, "application_uninstall.user_files.note"_key};
        case Kind::savedLogin:
            return {"application_uninstall.user_files.saved_login.one"_key, "application_uninstall.user_files.saved_login"_key};
        case Kind::userTemplate:
            return {"application_uninstall.user_files.template.one"_key, "application_uninstall.user_files.template"_key};
    }
    return {"application_uninstall.user_files.document.one"_key, "application_uninstall.user_files.document"_key};
}

TextKey nameMatchRiskKey(protocol::ApplicationUninstallItemNameMatch match) {
    using Match = protocol::ApplicationUninstallItemNameMatch;
    switch (match) {
        case Match::productName: return "application_uninstall.risk.product_name"_key;
        case Match::namedByProgram: return "application_uninstall.risk.named_by_program"_key;
        case Match::otherSpelling:
        case Match::programName: break;
    }
    return "application_uninstall.risk.other_spelling"_key;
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

ApplicationUninstallItemOutlineModel::ApplicationUninstallItemOutlineModel(
    VelmarStore& store, protocol::InspectApplicationUninstallResponse plan,
    std::vector<ApplicationUninstallItemGroup> visibleGroups, QObject* parent)
    : QAbstractItemModel(parent), store_(store), plan_(std::move(plan)), visibleGroups_(std::move(visibleGroups)),
      home_(userHomeDirectory()) {
    regroup();
    auto& uninstall = store_.uninstall();
    connect(&uninstall, &ApplicationUninstallStore::selectedApplicationUninstallItemIDsChanged, this,
            &ApplicationUninstallItemOutlineModel::announceSelection);
    connect(&uninstall, &ApplicationUninstallStore::executingApplicationUninstallChanged, this,
            &ApplicationUninstallItemOutlineModel::announceAll);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ApplicationUninstallItemOutlineModel::announceAll);
}

void ApplicationUninstallItemOutlineModel::setPlan(protocol::InspectApplicationUninstallResponse plan) {
    if (plan == plan_) return;
    beginResetModel();
    plan_ = std::move(plan);
    regroup();
    endResetModel();
}

void ApplicationUninstallItemOutlineModel::regroup() {
    groups_.clear();
    for (auto group : visibleGroups_) {
        GroupRows rows{group, {}};
        for (std::size_t index = 0; index < plan_.items.size(); ++index)
            if (applicationUninstallItemGroup(plan_.items[index]) == group) rows.items.push_back(index);
        // A group without items shows nothing at all.
        if (!rows.items.empty()) groups_.push_back(std::move(rows));
    }
}

std::vector<ApplicationUninstallPlanItem> ApplicationUninstallItemOutlineModel::groupItems(int row) const {
    std::vector<ApplicationUninstallPlanItem> items;
    for (auto index : groups_.at(std::size_t(row)).items) items.push_back(plan_.items[index]);
    return items;
}

QModelIndex ApplicationUninstallItemOutlineModel::groupIndex(ApplicationUninstallItemGroup group, int column) const {
    for (std::size_t row = 0; row < groups_.size(); ++row)
        if (groups_[row].group == group) return index(int(row), column);
    return {};
}

QModelIndex ApplicationUninstallItemOutlineModel::itemIndex(const std::string& itemID, int column) const {
    for (std::size_t row = 0; row < groups_.size(); ++row)
        for (std::size_t child = 0; child < groups_[row].items.size(); ++child)
            if (plan_.items[groups_[row].items[child]].id == itemID) return index(int(child), column, index(int(row), 0));
    return {};
}

std::optional<std::uint64_t> ApplicationUninstallItemOutlineModel::groupTotal(const std::vector<ApplicationUninstallPlanItem>& items) {
    std::uint64_t total = 0;
    for (const auto& item : items) {
        if (!item.byteCount || __builtin_add_overflow(total, *item.byteCount, &total)) return std::nullopt;
    }
    return total;
}

std::string ApplicationUninstallItemOutlineModel::userHomeDirectory() {
    std::string home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) home = entry->pw_dir;
    if (home.empty()) home = QDir::homePath().toStdString();
    return QDir::cleanPath(QString::fromStdString(home)).toStdString();
}

std::string ApplicationUninstallItemOutlineModel::displayName(const std::string& path) {
    auto clean = QDir::cleanPath(QString::fromStdString(path));
    return clean.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty).toStdString();
}

QString ApplicationUninstallItemOutlineModel::sizeText(const ApplicationUninstallPlanItem& item) const {
    if (item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired)
        return uninstallText(store_, "application_uninstall.size.disk_access_required"_key);
    if (item.byteCount) return uninstallByteCount(*item.byteCount, store_);
    return uninstallText(store_, "application_uninstall.size.unavailable"_key);
}

QString ApplicationUninstallItemOutlineModel::sizeHelpText(const ApplicationUninstallPlanItem& item) const {
    if (item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired)
        return uninstallText(store_, "application_uninstall.size.disk_access_required_help"_key);
    if (item.byteCount) return uninstallByteCount(*item.byteCount, store_);
    return uninstallText(store_, "application_uninstall.size.unavailable_help"_key);
}

QModelIndex ApplicationUninstallItemOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= columnCount_ || row < 0) return {};
    if (!parent.isValid()) return row < int(groups_.size()) ? createIndex(row, column, groupRowID) : QModelIndex();
    if (parent.internalId() != groupRowID || parent.row() >= int(groups_.size())) return {};
    if (row >= int(groups_[std::size_t(parent.row())].items.size())) return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex ApplicationUninstallItemOutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == groupRowID) return {};
    return createIndex(int(child.internalId() - 1), 0, groupRowID);
}

int ApplicationUninstallItemOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(groups_.size());
    if (parent.internalId() != groupRowID || parent.column() != 0) return 0;
    return int(groups_[std::size_t(parent.row())].items.size());
}

int ApplicationUninstallItemOutlineModel::columnCount(const QModelIndex&) const { return columnCount_; }

QVariant ApplicationUninstallItemOutlineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == groupRowID) return groupData(groups_[std::size_t(index.row())], index.column(), role);
    const auto& rows = groups_[std::size_t(index.internalId() - 1)];
    return itemData(plan_.items[rows.items[std::size_t(index.row())]], index.column(), role);
}

QVariant ApplicationUninstallItemOutlineModel::groupData(const GroupRows& rows, int column, int role) const {
    std::vector<ApplicationUninstallPlanItem> items;
    auto itemsOfGroup = [&] {
        if (items.empty())
            for (auto index : rows.items) items.push_back(plan_.items[index]);
        return items;
    };
    if (role == identifierRole) return groupSuffix(rows.group);
    switch (column) {
        case nameColumn:
            if (role == Qt::DisplayRole) {
                // The group's row spans the outline: title and badge, then summary, count and total.
                QString title = uninstallText(store_, groupTitleKey(rows.group));
                if (rows.group == ApplicationUninstallItemGroup::sharedAndSpecialData ||
                    rows.group == ApplicationUninstallItemGroup::accountData)
                    title += QStringLiteral("  ·  ") + uninstallText(store_, "application_uninstall.group.default_keep"_key);
                QString summary = uninstallText(store_, groupSummaryKey(rows.group)) + QStringLiteral(" · ") +
                                  uninstallText(store_,
                                                countTextKey({"application_uninstall.group.item_count.one"_key,
                                                              "application_uninstall.group.item_count"_key},
                                                             std::int64_t(rows.items.size()), store_.resolvedAppLanguage()),
                                                {std::int64_t(rows.items.size())});
                if (auto total = groupTotal(itemsOfGroup())) summary += QStringLiteral(" · ") + uninstallByteCount(*total, store_);
                return title + QLatin1Char('\n') + summary;
            }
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

QString ApplicationUninstallItemOutlineModel::sharedText(const ApplicationUninstallPlanItem& item) const {
    QStringList names;
    for (const auto& name : item.sharedWith) names << qText(name);
    return uninstallText(store_, "application_uninstall.item.shared_with"_key, {names.join(QStringLiteral(", ")).toStdString()});
}

QString ApplicationUninstallItemOutlineModel::userFilesText(const ApplicationUninstallPlanItem& item) const {
    QStringList parts;
    for (const auto& [kind, count] : item.userFiles) {
        const auto key = userFileCountKey(kind);
        parts << uninstallText(store_, countTextKey(key, std::int64_t(count), store_.resolvedAppLanguage()), {std::int64_t(count)});
    }
    if (item.isContentUnknown) parts << uninstallText(store_, "application_uninstall.item.content_unknown"_key);
    if (parts.isEmpty()) return {};
    return uninstallText(store_, "application_uninstall.item.holds"_key,
                         {parts.join(uninstallText(store_, "application_uninstall.package.name_separator"_key)).toStdString()});
}

QString ApplicationUninstallItemOutlineModel::nameMatchText(const ApplicationUninstallPlanItem& item) const {
    using Match = protocol::ApplicationUninstallItemNameMatch;
    switch (item.nameMatch) {
        case Match::programName: return {};
        case Match::productName: return uninstallText(store_, "application_uninstall.item.product_name"_key);
        case Match::namedByProgram: return uninstallText(store_, "application_uninstall.item.named_by_program"_key);
        case Match::otherSpelling: {
            const auto name = store_.uninstall().applicationUninstallLocalizedDisplayName().value_or(plan_.application.displayName);
            return uninstallText(store_, "application_uninstall.item.other_spelling"_key, {name});
        }
    }
    return {};
}

QString ApplicationUninstallItemOutlineModel::placeText(const ApplicationUninstallPlanItem& item) const {
    auto place = qText(abbreviatedHomePath(item.path, home_));
    // Why an item of the application's name is not selected: the user's own files are in it,
    // another application's too, or its name does not make it the program's.
    if (auto holds = userFilesText(item); !holds.isEmpty()) place += QStringLiteral(" · ") + holds;
    if (!item.sharedWith.empty()) place += QStringLiteral(" · ") + sharedText(item);
    if (auto named = nameMatchText(item); !named.isEmpty()) place += QStringLiteral(" · ") + named;
    return place;
}

QVariant ApplicationUninstallItemOutlineModel::itemData(const ApplicationUninstallPlanItem& item, int column, int role) const {
    if (role == identifierRole) return qText(item.id);
    switch (column) {
        case nameColumn:
            // The name, then where it lies and what of the user's it holds.
            if (role == Qt::DisplayRole) {
                auto lines = qText(displayName(item.path)) + QLatin1Char('\n') + qText(abbreviatedHomePath(item.path, home_));
                if (auto holds = userFilesText(item); !holds.isEmpty()) lines += QLatin1Char('\n') + holds;
                else if (auto named = nameMatchText(item); !named.isEmpty()) lines += QLatin1Char('\n') + named;
                return lines;
            }
            if (role == Qt::ToolTipRole) return plainToolTip(placeText(item));
            if (role == Qt::AccessibleTextRole) return qText(displayName(item.path));
            // Items of the same name in different folders are told apart by where they are.
            if (role == Qt::AccessibleDescriptionRole) return placeText(item) + QStringLiteral(", ") + sizeText(item);
            if (role == Qt::CheckStateRole)
                return store_.uninstall().selectedApplicationUninstallItemIDs().contains(item.id) ? Qt::Checked : Qt::Unchecked;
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
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal && !userFilesText(item).isEmpty()) {
                if (role == Qt::DisplayRole) return uninstallText(store_, "application_uninstall.risk.user_files"_key);
                if (role == Qt::ToolTipRole) return plainToolTip(userFilesText(item));
                if (role == Qt::ForegroundRole) return QBrush(Palette::warning());
                return {};
            }
            // An item of the application's name that another application goes by too.
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal && !item.sharedWith.empty()) {
                if (role == Qt::DisplayRole) return uninstallText(store_, "application_uninstall.risk.shared"_key);
                if (role == Qt::ToolTipRole) return plainToolTip(sharedText(item));
                if (role == Qt::ForegroundRole) return QBrush(Palette::warning());
                return {};
            }
            // An item its name alone does not make the program's.
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal && !nameMatchText(item).isEmpty()) {
                if (role == Qt::DisplayRole) return uninstallText(store_, nameMatchRiskKey(item.nameMatch));
                if (role == Qt::ToolTipRole) return plainToolTip(nameMatchText(item));
                if (role == Qt::ForegroundRole) return QBrush(Palette::warning());
                return {};
            }
            if (item.risk == protocol::ApplicationUninstallItemRisk::normal) return {};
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
            if (role == Qt::ForegroundRole && item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired)
                return QBrush(Palette::warning());
            return {};
        case revealColumn:
            if (role == Qt::DecorationRole)
                return cachedSymbolIcon("magnifyingglass", QApplication::palette().color(QPalette::PlaceholderText), 12);
            if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
                return uninstallText(store_, "common.reveal_in_finder"_key);
            return {};
        default: return {};
    }
}

bool ApplicationUninstallItemOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != nameColumn) return false;
    if (!(flags(index) & Qt::ItemIsEnabled)) return false;
    auto& uninstall = store_.uninstall();
    if (index.internalId() == groupRowID) {
        // All selected clears the group; anything else selects it whole.
        uninstall.applyApplicationUninstallItemSelection(groupItems(index.row()));
        return true;
    }
    const auto& rows = groups_[std::size_t(index.internalId() - 1)];
    uninstall.setApplicationUninstallItemSelection(plan_.items[rows.items[std::size_t(index.row())]].id,
                                                   value.toInt() == Qt::Checked);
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
        if (executing) flags &= ~Qt::ItemIsEnabled;
    }
    if (index.column() == revealColumn && (executing || index.internalId() == groupRowID)) flags &= ~Qt::ItemIsEnabled;
    return flags;
}

void ApplicationUninstallItemOutlineModel::announceSelection() {
    for (int row = 0; row < int(groups_.size()); ++row) {
        auto group = index(row, nameColumn);
        emit dataChanged(group, group, {Qt::CheckStateRole});
        if (!groups_[std::size_t(row)].items.empty())
            emit dataChanged(index(0, nameColumn, group), index(int(groups_[std::size_t(row)].items.size()) - 1, nameColumn, group),
                             {Qt::CheckStateRole});
    }
}

void ApplicationUninstallItemOutlineModel::announceAll() {
    for (int row = 0; row < int(groups_.size()); ++row) {
        auto group = index(row, nameColumn);
        emit dataChanged(group, index(row, columnCount_ - 1));
        if (!groups_[std::size_t(row)].items.empty())
            emit dataChanged(index(0, 0, group), index(int(groups_[std::size_t(row)].items.size()) - 1, columnCount_ - 1, group));
    }
}

}  // namespace velmar::app
