#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <functional>

#include "app/model/ApplicationUninstallSelection.h"
#include "app/screens/uninstall/ApplicationUninstallAuthorizationGuide.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

// The sheet in which the user reviews the daemon's plan for one application and removes it
// with the selected items, permanently: who is removed, what blocks or qualifies it (running,
// clones, developer data, Full Disk Access, the last failure), the item outline, the summary
// of the selection with the plan's expiry checked every second, and the removal after a
// second confirmation. It reads the plan through the store (its own copy while the store has
// none) and cannot be closed while the removal runs.
namespace velmar::app {

class ApplicationUninstallIconCache;
class ApplicationUninstallItemOutline;
class ApplicationUninstallNotices;
class VelmarStore;

class ApplicationUninstallConfirmationSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize sheetSize{640, 560};
    // The least height of the list of items; the sheet's body scrolls to keep it.
    static constexpr int outlineMinimumHeight = 240;
    // The least width of the removal's last confirmation.
    static constexpr int alertMinimumWidth = 420;
    using Clock = std::function<Timestamp()>;

    ApplicationUninstallConfirmationSheet(VelmarStore& store, ApplicationUninstallIconCache& iconCache,
                                          protocol::InspectApplicationUninstallResponse inspection, QWidget* parent = nullptr,
                                          Clock clock = &Timestamp::now);
    ~ApplicationUninstallConfirmationSheet() override;

    // The store's plan, else the one the sheet was opened with.
    const protocol::InspectApplicationUninstallResponse& currentInspection() const;
    // Whether the removal may be asked for now, and the plan's expiry, at the last tick.
    bool canRemove() const;
    bool isExpired() const { return expired_; }
    // What the removal takes, by count and size: the application, selected or not, and the rows
    // ticked; or why nothing can go.
    QString selectionSummary() const;
    // The packages the uninstall removes, as the header, the note and the last alert name them.
    std::vector<std::string> shownPackages() const;

    ApplicationUninstallItemOutline* outline() const { return outline_; }
    QMessageBox* confirmationAlert() const { return alert_; }
    ApplicationUninstallAuthorizationGuide* authorizationGuide() const { return guide_; }
    // The tick of the once-a-second timeline, for tests.
    void tick();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFooter();
    void buildSections(QVBoxLayout* body);
    void refresh();
    void refreshFooter();
    void confirmPermanentDeletion();
    void openPermanentDeletionAlert();
    // "Quit and Uninstall": the application quit, then on to its removal's last confirmation,
    // or to what stands in its way.
    void quitAndUninstall();
    void goOnToRemoval();
    void openAuthorizationGuide();
    bool requiresDiskAccess() const;

    VelmarStore& store_;
    ApplicationUninstallIconCache& iconCache_;
    protocol::InspectApplicationUninstallResponse inspection_;
    Clock clock_;
    bool expired_ = false;
    bool requiredDiskAccess_ = false;
    bool askingPackages_ = false;  // the package system is asked again before the alert
    QTimer* timeline_ = nullptr;
    QPointer<QMessageBox> alert_;
    QPointer<ApplicationUninstallAuthorizationGuide> guide_;

    QLabel* eyebrow_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* version_ = nullptr;
    ApplicationUninstallNotices* notices_ = nullptr;
    ApplicationUninstallItemOutline* outline_ = nullptr;
    QWidget* noData_ = nullptr;
    QLabel* noDataTitle_ = nullptr;
    QLabel* noDataDetail_ = nullptr;
    QLabel* summary_ = nullptr;
    QWidget* expiredRow_ = nullptr;
    QLabel* expiredSymbol_ = nullptr;
    QLabel* expiredLabel_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
    QWidget* executingRow_ = nullptr;
    QLabel* executingLabel_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* permanent_ = nullptr;
};

}  // namespace velmar::app
