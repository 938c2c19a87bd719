#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <array>
#include <functional>

#include "app/model/InterfaceSettings.h"
#include "app/shell/ReturnedHomeEntriesPrompt.h"

class QLabel;
class QPushButton;

namespace velmar::app {

class SidebarView;
class VelmarStore;

// The main window's content: the sidebar beside the selected section's screen, with the
// state-file banner, the toast (of something done, or of a failure), the daemon prompts, the
// restart prompt after an upgrade and the prompt about the user's files returned from clones over
// it.
class AppShellView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 800;
    static constexpr int minimumHeight = 600;
    static constexpr int toastMilliseconds = 2200;
    static constexpr int toastMillisecondsPerCharacter = 60;
    static constexpr int toastLongestMilliseconds = 10000;

    explicit AppShellView(VelmarStore& store, QWidget* parent = nullptr);

    // Puts a built screen in place of a section's empty page.
    void setSectionScreen(SidebarSection section, QWidget* screen);
    QWidget* currentSectionScreen() const { return pages_->currentWidget(); }
    SidebarView* sidebar() const { return sidebar_; }
    QWidget* persistenceBanner() const { return banner_; }
    QWidget* toast() const { return toast_; }
    QMessageBox* installationPrompt() const { return installationPrompt_; }
    QMessageBox* reinstallationPrompt() const { return reinstallationPrompt_; }
    QMessageBox* restartPrompt() const { return restartPrompt_; }
    ReturnedHomeEntriesPrompt* returnedHomeEntriesPrompt() const { return returnedHomeEntriesPrompt_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showSelectedSection();
    void refreshDetailBackground();
    void refreshBanner();
    void refreshToast();
    void refreshPrompts();
    // One of the daemon's prompts: what it shows and what its two buttons do.
    struct DaemonPrompt {
        QMessageBox::Icon icon;
        QString objectName;
        QString title;
        QString message;
        QString actionTitle;
        std::function<void()> accepted;
        std::function<void()> dismissed;
    };
    // Opens the prompt when it is wanted and not shown yet, closes it when no longer wanted.
    void showOrClosePrompt(QPointer<QMessageBox>& shown, bool wanted, const std::function<DaemonPrompt()>& describe);
    // Tells what went back to the user's home from clones' old homes, once.
    void refreshReturnedHomeEntriesPrompt();
    void relocalize();
    void placeOverlays();

    VelmarStore& store_;
    SidebarView* sidebar_;
    QWidget* detail_;
    QStackedWidget* pages_;
    std::array<QLabel*, 4> emptyPageTitles_{};
    QWidget* banner_;
    QLabel* bannerMessage_;
    QPushButton* retry_;
    QPushButton* backupReset_;
    QPushButton* dismissPersistence_;
    QWidget* toast_;
    QLabel* toastMark_;
    QLabel* toastMessage_;
    QPointer<QMessageBox> installationPrompt_;
    QPointer<QMessageBox> reinstallationPrompt_;
    QPointer<QMessageBox> restartPrompt_;
    QPointer<ReturnedHomeEntriesPrompt> returnedHomeEntriesPrompt_;
};

}  // namespace velmar::app
