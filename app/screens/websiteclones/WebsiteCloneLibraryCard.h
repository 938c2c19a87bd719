#pragma once

#include <functional>

#include "app/kit/CardSurface.h"
#include "app/model/WebsiteClone.h"

class QLabel;
class QPushButton;

namespace velmar::app {

class AppIconView;
class StatusPill;
class VelmarStore;

// One website clone in the library: its icon, name, site and short identifier, its state,
// and launch, edit, copy and delete. It is a drag source and a drop target for reordering;
// what a press or a drop does is the library's.
class WebsiteCloneLibraryCard final : public CardSurface {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const WebsiteCloneProfile&)> launch;
        std::function<void(const WebsiteCloneProfile&)> edit;
        std::function<void(const WebsiteCloneProfile&)> copy;
        std::function<void(const WebsiteCloneProfile&)> remove;
        // The text of a drag leaving this card.
        std::function<QString(const WebsiteCloneProfile&)> dragPayload;
        // A drop of these items on this card; true when it reordered.
        std::function<bool(const QStringList& items, const WebsiteCloneProfile& target)> drop;
        std::function<void(const WebsiteCloneProfile& target, bool entered)> hover;
    };

    WebsiteCloneLibraryCard(VelmarStore& store, WebsiteCloneProfile profile, Actions actions, QWidget* parent = nullptr);

    const WebsiteCloneProfile& profile() const { return profile_; }
    void setProfile(WebsiteCloneProfile profile);
    void setTargeted(bool targeted);
    bool isTargeted() const { return targeted_; }
    // Reads the window's state and the texts again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPushButton* actionButton(const QString& name, const char* symbol);
    // The texts cut with an ellipsis where the card is too narrow; the whole text as tooltip.
    void elideTexts();

    VelmarStore& store_;
    WebsiteCloneProfile profile_;
    Actions actions_;
    bool targeted_ = false;
    QPoint pressPosition_;
    AppIconView* icon_;
    QLabel* name_;
    QLabel* site_;
    QLabel* identifier_;
    QString nameText_, siteText_, identifierText_;
    StatusPill* status_;
    QPushButton* launch_;
    QPushButton* edit_;
    QPushButton* copy_;
    QPushButton* delete_;
};

}  // namespace velmar::app
