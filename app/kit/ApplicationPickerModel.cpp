/*
 * Keeps two lists, the applications as given and copies of those that pass the search, and serves
 * the second to a view. A new list or search text rebuilds the rows under a model reset, while a
 * new selection only announces changed data for one role. Row pictures are made on request by
 * rendering an off-screen icon view, and are held by application id until the list changes.
 */
#include "app/kit/ApplicationPickerModel.h"

#include <QPainter>

#include "app/kit/AppIconView.h"
#include "app/model/ApplicationRegistry.h"
#include "app/model/QtText.h"

namespace velmar::app {

ApplicationPickerModel::ApplicationPickerModel(IconLookup icon, QObject* parent)
    : QAbstractListModel(parent), iconLookup_(std::move(icon)) {}

bool ApplicationPickerModel::matches(const ApplicationDescriptor& application, const QString& search) {
    return search.isEmpty() || qText(application.name).contains(search, Qt::CaseInsensitive) ||
           qText(application.bundleIdentifier).contains(search, Qt::CaseInsensitive);
}

void ApplicationPickerModel::setApplications(const std::vector<ApplicationDescriptor>& applications) {
    // An equal list returns early: the pictures stay, and the view is spared a reset that would
    // lose its current row.
    if (applications == applications_) return;
    applications_ = applications;
    icons_.clear();
    filter();
}

void ApplicationPickerModel::setSearchText(const QString& text) {
    auto trimmed = text.trimmed();
    if (trimmed == search_) return;
    search_ = trimmed;
    filter();
}

void ApplicationPickerModel::setSelectedBundleIdentifier(std::optional<std::string> bundleIdentifier) {
    if (bundleIdentifier == selectedBundleIdentifier_) return;
    selectedBundleIdentifier_ = std::move(bundleIdentifier);
    // The rows themselves stay, so no reset is needed. With no rows there is no last index to
    // name, hence the check.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {selectedRole});
}

void ApplicationPickerModel::filter() {
    beginResetModel();
    rows_.clear();
    for (const auto& application : applications_)
        if (matches(application, search_)) rows_.push_back(application);
    endResetModel();
}

int ApplicationPickerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ApplicationPickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& application = rows_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return qText(application.name);
        case bundleIdentifierRole: return qText(application.bundleIdentifier);
        case identifierRole: return QStringLiteral("applicationPicker.application.") + qText(application.bundleIdentifier);
        case selectedRole:
            return selectedBundleIdentifier_ && equalIgnoringCase(*selectedBundleIdentifier_, application.bundleIdentifier);
        default: return {};
    }
}

QPixmap ApplicationPickerModel::icon(int row, int side, double devicePixelRatio) const {
    const auto& application = rows_.at(std::size_t(row));
    if (auto found = icons_.find(application.id); found != icons_.end()) return found->second;
    // A side of 30 at ratio 2 makes 60 by 60 pixels that still measure 30 by 30 to the painter, so
    // the view below is sized in plain points.
    QPixmap picture(QSize(side, side) * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's pixels are undefined until filled.
    picture.fill(Qt::transparent);
    AppIconView view({application.symbolName, application.accent, iconLookup_(application.id), double(side), std::nullopt});
    view.resize(side, side);
    QPainter painter(&picture);
    // DrawChildren without DrawWindowBackground keeps the widget's background out of the
    // transparent corners.
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    icons_.emplace(application.id, picture);
    return picture;
}

}  // namespace velmar::app
