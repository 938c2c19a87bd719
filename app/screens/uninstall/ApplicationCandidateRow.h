#pragma once

#include <QWidget>
#include <optional>

#include "app/model/ApplicationUninstallSelection.h"

class QLabel;
class QPushButton;

// One installed application in the list: its icon, name, version and size as one button that
// opens the application, then reveal, clone and uninstall. The row keeps no state: what is
// under way comes from the page and the store; the clone and uninstall steps are the page's.
namespace velmar::app {

class ApplicationListButton;
class ApplicationUninstallIconCache;
class ApplicationUninstallIconView;
class VelmarStore;

// What a row reads from and asks of the page that holds it.
class ApplicationCandidateRowHost {
public:
    virtual ~ApplicationCandidateRowHost() = default;
    virtual VelmarStore& store() const = 0;
    virtual ApplicationUninstallIconCache& iconCache() const = 0;
    // The candidate whose inspection a row started and the page still awaits.
    virtual std::optional<Uuid> inspectingCandidateID() const = 0;
    // The candidate a clone draft is being prepared for.
    virtual std::optional<Uuid> preparingCloneCandidateID() const = 0;
    virtual void cloneCandidate(const InstalledApplicationCandidate& candidate) = 0;
    virtual void uninstallCandidate(const InstalledApplicationCandidate& candidate) = 0;
};

class ApplicationCandidateRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumRowHeight = 76;
    static constexpr int dividerInset = 78;

    ApplicationCandidateRow(ApplicationCandidateRowHost& host, InstalledApplicationCandidate candidate, QWidget* parent = nullptr);

    const InstalledApplicationCandidate& candidate() const { return candidate_; }
    void setCandidate(InstalledApplicationCandidate candidate);
    // The last row of the list draws no divider.
    void setLast(bool last);
    // Reads the store and the page again: texts, size, enabled and busy states.
    void refresh();

    // The size line as the size rule gives it.
    static QString sizeText(const InstalledApplicationCandidate& candidate, const VelmarStore& store);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rename();

    ApplicationCandidateRowHost& host_;
    InstalledApplicationCandidate candidate_;
    bool last_ = false;
    QPushButton* open_ = nullptr;
    ApplicationUninstallIconView* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* size_ = nullptr;
    QPushButton* reveal_ = nullptr;
    ApplicationListButton* clone_ = nullptr;
    ApplicationListButton* uninstall_ = nullptr;
};

}  // namespace velmar::app
