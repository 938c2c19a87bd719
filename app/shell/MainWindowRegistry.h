#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QWidget;

namespace velmar::app {

// The main window's identifier: its object name and the settings key of its frame.
inline constexpr char mainWindowIdentifier[] = "com.ostry.velma.main-window";

// What the first placement needs of a window.
class MainWindowPositioning {
public:
    virtual ~MainWindowPositioning() = default;
    // Takes the frame saved under `name`; false when there is none.
    virtual bool setFrameUsingName(const QString& name) = 0;
    virtual void center() = 0;
    // From now on the window saves its frame under `name`.
    virtual void setFrameAutosaveName(const QString& name) = 0;
};

class MainWindowPlacementApplying {
public:
    virtual ~MainWindowPlacementApplying() = default;
    virtual void apply(MainWindowPositioning& window) = 0;
};

// The saved frame, else centred; saved under the same name from then on.
class MainWindowInitialPlacement final : public MainWindowPlacementApplying {
public:
    explicit MainWindowInitialPlacement(QString frameAutosaveName = QLatin1String(mainWindowIdentifier))
        : frameAutosaveName_(std::move(frameAutosaveName)) {}
    void apply(MainWindowPositioning& window) override;

private:
    QString frameAutosaveName_;
};

// Knows the one main window once it exists. Main thread only.
class MainWindowRegistry {
public:
    using Window = QWidget;
    explicit MainWindowRegistry(std::unique_ptr<MainWindowPlacementApplying> initialPlacement =
                                    std::make_unique<MainWindowInitialPlacement>())
        : initialPlacement_(std::move(initialPlacement)) {}

    // `positioning` is the window's own placement interface.
    void registerWindow(Window* window, MainWindowPositioning& positioning);
    Window* mainWindow() const { return mainWindow_; }
    void setOnWindowRegistered(std::function<void()> handler) { onWindowRegistered_ = std::move(handler); }
    bool hasPendingPresentation() const { return static_cast<bool>(pendingPresentation_); }
    void setPendingPresentation(std::function<void(Window*)> presentation) {
        pendingPresentation_ = std::move(presentation);
    }

private:
    QPointer<Window> mainWindow_;
    std::function<void()> onWindowRegistered_;
    std::function<void(Window*)> pendingPresentation_;
    std::unique_ptr<MainWindowPlacementApplying> initialPlacement_;
    bool didApplyInitialPlacement_ = false;
};

}  // namespace velmar::app
