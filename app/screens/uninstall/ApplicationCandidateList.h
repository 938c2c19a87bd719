#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <memory>

#include "app/store/StoreListModels.h"

class QSortFilterProxyModel;

// The candidate list: a view over the store's candidates, row by row, filtered by the search
// text. Rows are widgets made only for the entries on screen (and let go once far off it), so
// a long list costs no more than a screenful; an entry keeps its row across data changes of
// its candidate.
namespace velmar::app {

class ApplicationCandidateRow;
class ApplicationCandidateRowHost;

class ApplicationCandidateList final : public QListView {
    Q_OBJECT

public:
    ApplicationCandidateList(ApplicationCandidateRowHost& host, QWidget* parent = nullptr);
    ~ApplicationCandidateList() override;

    void setSearchText(const QString& text);
    // Candidates that match the search.
    int shownCount() const;
    // The row made for a candidate, when it is on screen.
    ApplicationCandidateRow* row(const Uuid& candidateID) const;
    std::vector<ApplicationCandidateRow*> rows() const;
    // Every row made reads the store and the page again.
    void refreshRows();
    const ApplicationUninstallCandidateListModel& model() const { return *model_; }

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void makeShownRows();
    void takeDataChange(const QModelIndex& first, const QModelIndex& last);

    ApplicationCandidateRowHost& host_;
    std::unique_ptr<ApplicationUninstallCandidateListModel> model_;
    QSortFilterProxyModel* filter_ = nullptr;
    // The entries that have a row now: those on screen and a few around them.
    std::vector<QPersistentModelIndex> made_;
    bool making_ = false;
};

}  // namespace velmar::app
