/*
 * Shows one of five pages in a stacked widget: four message panels or the candidate list. Signals
 * from the store and from the list's model run refresh(), which works out the page again and
 * remembers it in shown_. A new search text goes to the list first and then takes the same path,
 * because the choice between the list and the no-results panel depends on the rows that are left.
 */
#include "app/screens/uninstall/ApplicationListStates.h"

#include "app/screens/uninstall/ApplicationCandidateList.h"
#include "app/screens/uninstall/ApplicationCandidateRow.h"
#include "app/screens/uninstall/ApplicationListStatePanel.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

ApplicationListStates::ApplicationListStates(ApplicationCandidateRowHost& host, std::function<void()> rescan, QWidget* parent)
    : QStackedWidget(parent), host_(host) {
    const auto& store = host_.store();
    loading_ = new ApplicationListStatePanel(store, {std::nullopt, "application_uninstall.loading"_key}, rescan, this);
    loading_->setObjectName(QStringLiteral("applicationUninstall.loading"));
    timedOut_ = new ApplicationListStatePanel(
        store, {"arrow.triangle.2.circlepath", "application_uninstall.scan_incomplete"_key, std::nullopt, true}, rescan, this);
    timedOut_->setObjectName(QStringLiteral("applicationUninstall.scanIncomplete"));
    empty_ = new ApplicationListStatePanel(
        store, {"checkmark.shield", "application_uninstall.empty.title"_key, "application_uninstall.empty.detail"_key, true},
        rescan, this);
    empty_->setObjectName(QStringLiteral("applicationUninstall.empty"));
    noResults_ = new ApplicationListStatePanel(
        store, {"magnifyingglass", "application_uninstall.no_results.title"_key, "application_uninstall.no_results.detail"_key},
        rescan, this);
    noResults_->setObjectName(QStringLiteral("applicationUninstall.noResults"));
    list_ = new ApplicationCandidateList(host_, this);
    list_->setObjectName(QStringLiteral("applicationUninstall.list"));
    // A braced list needs one element type, so each pointer is cast to QWidget*.
    for (QWidget* page : {static_cast<QWidget*>(loading_), static_cast<QWidget*>(timedOut_), static_cast<QWidget*>(empty_),
                          static_cast<QWidget*>(noResults_), static_cast<QWidget*>(list_)})
        addWidget(page);
    auto& uninstall = host_.store().uninstall();
    connect(&uninstall, &ApplicationUninstallStore::applicationUninstallCandidateLoadStateChanged, this,
            &ApplicationListStates::refresh);
    connect(&uninstall, &ApplicationUninstallStore::applicationUninstallCandidatesChanged, this, &ApplicationListStates::refresh);
    // Both signals have the same signature, so one loop connects them. A changed row count can
    // move the choice between noResults and list.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(list_->QListView::model(), signal, this, &ApplicationListStates::refresh);
    refresh();
}

void ApplicationListStates::setSearchText(const QString& text) {
    // The filter has to be in place before refresh() reads shownCount(), or the page would follow
    // the old text.
    list_->setSearchText(text);
    refresh();
}

void ApplicationListStates::refresh() {
    const auto& uninstall = host_.store().uninstall();
    using State = ApplicationUninstallCandidateLoadState;
    switch (uninstall.applicationUninstallCandidateLoadState()) {
        // A scan that has not begun counts as loading, so it is not taken for an empty result.
        case State::idle:
        case State::loading: shown_ = Shown::loading; break;
        case State::timedOut: shown_ = Shown::timedOut; break;
        case State::loaded:
            // The test for no candidates comes first, so a search over nothing still gives empty.
            // With 12 candidates and 0 rows shown the result is noResults, with 3 rows it is list.
            shown_ = uninstall.applicationUninstallCandidates().empty() ? Shown::empty
                     : list_->shownCount() == 0                         ? Shown::noResults
                                                                        : Shown::list;
            break;
    }
    // The order must match the enum Shown, whose value is the index: Shown::empty is 2 and gives
    // empty_.
    QWidget* pages[] = {loading_, timedOut_, empty_, noResults_, list_};
    setCurrentWidget(pages[int(shown_)]);
}

// Hidden pages are relabelled too, since refresh() only switches pages and sets no texts.
void ApplicationListStates::relabel() {
    for (auto* panel : {loading_, timedOut_, empty_, noResults_}) panel->relabel();
    list_->refreshRows();
}

}  // namespace velmar::app
