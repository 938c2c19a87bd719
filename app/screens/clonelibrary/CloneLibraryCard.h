#pragma once

#include <filesystem>
#include <optional>

#include "app/kit/CardSurface.h"
#include "app/store/StoreListModels.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace velmar::app {

class ElidedLabel;

class AppIconView;
class CloneLibraryPage;
class StatusPill;

// One clone in the library: its icon with its badge, its name, origin and short identifier,
// one status element (its state, a restoration under way with its progress, a restore
// button for a missing clone, or an offered content upgrade) and the launch, edit and delete
// buttons. Drawn again from the row, the store and the page whenever one of them changes;
// its controls start the page's operations.
class CloneLibraryCard final : public CardSurface {
    Q_OBJECT
public:
    CloneLibraryCard(CloneLibraryPage& page, CloneRow row, QWidget* parent = nullptr);

    const CloneRow& row() const { return row_; }
    void setRow(CloneRow row);
    void refresh();
    // The icon alone, when its picture has been read.
    void refreshIcon();

private:
    QWidget* makeDetails();
    QWidget* makeControls();
    std::optional<std::filesystem::path> customIconPath() const;
    void refreshStatus();
    void refreshActions();
    void setIdentifiers();

    CloneLibraryPage& page_;
    CloneRow row_;
    QString iconPath_;  // of the custom picture shown, for the cache's announcements
    AppIconView* icon_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QPushButton* relink_ = nullptr;
    QLabel* origin_ = nullptr;
    QLabel* shortID_ = nullptr;
    QWidget* restoring_ = nullptr;
    QLabel* restoringLabel_ = nullptr;
    QProgressBar* restorationProgress_ = nullptr;
    QWidget* restorePrompt_ = nullptr;
    StatusPill* missingPill_ = nullptr;
    QPushButton* restore_ = nullptr;
    QToolButton* upgrade_ = nullptr;
    StatusPill* upgradePill_ = nullptr;
    StatusPill* statusPill_ = nullptr;
    QProgressBar* operationProgress_ = nullptr;  // a creation, edit or upgrade under way
    QToolButton* launch_ = nullptr;
    QToolButton* edit_ = nullptr;
    QToolButton* delete_ = nullptr;
};

}  // namespace velmar::app
