#pragma once

#include <QAbstractListModel>
#include <QPixmap>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/model/ApplicationDescriptor.h"

namespace velmar::app {

// The rows of the application picker: the offered applications in the caller's order, narrowed
// by a search text (trimmed; matched in the name or the bundle identifier ignoring case).
// Each row's icon is drawn small once, when the row is first shown, and kept.
class ApplicationPickerModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { bundleIdentifierRole = Qt::UserRole + 1, selectedRole, identifierRole };
    using IconLookup = std::function<std::optional<QImage>(const Uuid&)>;

    explicit ApplicationPickerModel(IconLookup icon, QObject* parent = nullptr);

    void setApplications(const std::vector<ApplicationDescriptor>& applications);
    void setSearchText(const QString& text);
    void setSelectedBundleIdentifier(std::optional<std::string> bundleIdentifier);
    // A copy: the rows are made again whenever the search or the list changes, which a choice
    // itself may cause (the picker closes, its search empties).
    ApplicationDescriptor application(int row) const { return rows_.at(std::size_t(row)); }
    // The row's icon at `side` device-independent pixels.
    QPixmap icon(int row, int side, double devicePixelRatio) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Whether `application` is a row for `search` (already trimmed).
    static bool matches(const ApplicationDescriptor& application, const QString& search);

private:
    void filter();

    IconLookup iconLookup_;
    std::vector<ApplicationDescriptor> applications_;
    std::vector<ApplicationDescriptor> rows_;
    QString search_;
    std::optional<std::string> selectedBundleIdentifier_;
    mutable std::unordered_map<Uuid, QPixmap> icons_;
};

}  // namespace velmar::app
