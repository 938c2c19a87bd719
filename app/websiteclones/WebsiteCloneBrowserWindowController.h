#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/model/Localization.h"
#include "app/model/WebsiteClone.h"

class QMenu;
class QWidget;

namespace velmar::app {

// The new-tab menu of a website clone's window: the user's ready website clones (the open
// ones checked), each opening that clone's window or bringing it forward. One opening at a
// time; a failure is shown on the window while it is visible.
class WebsiteCloneBrowserWindowController final : public QObject {
    Q_OBJECT

public:
    WebsiteCloneBrowserWindowController(QWidget* window, std::shared_ptr<const Localization> localization,
                                        QObject* parent = nullptr);

    std::function<std::vector<WebsiteCloneProfile>()> availableClones;
    std::function<bool(const Uuid&)> isCloneOpen;
    std::function<QCoro::Task<std::optional<std::string>>(Uuid)> openClone;
    // Shows a failure on the window; a message box unless a test replaces it.
    std::function<void(const QString&)> showFailure;

    // The menu as it stands now; the caller owns it.
    QMenu* makeExistingClonesMenu(QWidget* parent) const;
    void openExistingClone(const Uuid& websiteCloneID);
    bool isOpening() const { return isOpening_; }

private:
    QCoro::Task<> runOpening(Uuid websiteCloneID);
    void finishOpening(std::optional<std::string> message);
    QString text(TextKey key) const;

    QPointer<QWidget> window_;
    std::shared_ptr<const Localization> localization_;
    bool isOpening_ = false;
};

}  // namespace velmar::app
