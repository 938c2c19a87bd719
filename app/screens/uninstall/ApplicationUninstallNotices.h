#pragma once

#include <QWidget>

#include "helper/protocol/UninstallMessages.h"

class QLabel;
class QPushButton;

// The notices above the items of the uninstall confirmation, each shown only while it
// applies: the application runs (with the button that quits it and goes on to the removal), or
// else programs run that may be it (which the user quits): one running notice, never both;
// clones of it are kept,
// developer data lies elsewhere, the package manager removes the program, some items could
// not be read, and the last failure. Hidden as a whole while none applies.
namespace velmar::app {

class FeedbackLink;
class VelmarStore;

class ApplicationUninstallNotices final : public QWidget {
    Q_OBJECT

public:
    explicit ApplicationUninstallNotices(VelmarStore& store, QWidget* parent = nullptr);

    // Shows the notices that apply to `plan`, in the interface's language.
    void refresh(const protocol::InspectApplicationUninstallResponse& plan, bool requiresDiskAccess);

signals:
    // The user asked how to give the cleanup component access.
    void authorizationGuideRequested();
    // The user asked to quit the application and go on to its removal.
    void quitAndUninstallRequested();

private:
    QWidget* makeRunningNotice();
    QWidget* makeNote(const char* symbol, const char* name, QLabel*& title, QLabel*& detail, QLabel** third = nullptr);
    QWidget* makeDiskAccessNotice();
    QWidget* makeErrorNotice();

    VelmarStore& store_;
    QWidget* running_ = nullptr;
    QLabel* runningTitle_ = nullptr;
    QPushButton* quit_ = nullptr;
    QWidget* possiblyRunning_ = nullptr;
    QLabel* possiblyRunningTitle_ = nullptr;
    QLabel* possiblyRunningDetail_ = nullptr;
    QWidget* clones_ = nullptr;
    QLabel* clonesTitle_ = nullptr;
    QLabel* clonesDetail_ = nullptr;
    QLabel* cloneNames_ = nullptr;
    QWidget* xcode_ = nullptr;
    QLabel* xcodeTitle_ = nullptr;
    QLabel* xcodeDetail_ = nullptr;
    QWidget* package_ = nullptr;
    QLabel* packageTitle_ = nullptr;
    QLabel* packageDetail_ = nullptr;
    QWidget* diskAccess_ = nullptr;
    QLabel* diskAccessTitle_ = nullptr;
    QLabel* diskAccessDetail_ = nullptr;
    QPushButton* authorize_ = nullptr;
    QWidget* error_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    FeedbackLink* feedback_ = nullptr;
};

}  // namespace velmar::app
