#pragma once

#include <QStackedWidget>
#include <functional>

// The list area of the Applications page: the loading, timed-out, empty and no-results panels
// or the candidate list, chosen from the store's scan state, its candidates and the search.
namespace velmar::app {

class ApplicationCandidateList;
class ApplicationCandidateRowHost;
class ApplicationListStatePanel;

class ApplicationListStates final : public QStackedWidget {
    Q_OBJECT

public:
    enum class Shown { loading, timedOut, empty, noResults, list };

    ApplicationListStates(ApplicationCandidateRowHost& host, std::function<void()> rescan, QWidget* parent = nullptr);

    void setSearchText(const QString& text);
    // Chooses the content again from the store.
    void refresh();
    void relabel();
    Shown shown() const { return shown_; }
    ApplicationCandidateList& list() const { return *list_; }

private:
    ApplicationCandidateRowHost& host_;
    Shown shown_ = Shown::loading;
    ApplicationListStatePanel* loading_ = nullptr;
    ApplicationListStatePanel* timedOut_ = nullptr;
    ApplicationListStatePanel* empty_ = nullptr;
    ApplicationListStatePanel* noResults_ = nullptr;
    ApplicationCandidateList* list_ = nullptr;
};

}  // namespace velmar::app
