#pragma once

#include <QAbstractButton>
#include <optional>
#include <string>

#include "app/model/CloneBadge.h"
#include "platform/values/Bytes.h"

namespace velmar::app {

class AppIconView;

// The small icon preview of a website sheet's name row: the icon the clone will get, with
// its badge, the "network" tile when there is no picture. Hovering shows a pencil over it;
// a click anywhere on it asks to edit the icon.
class WebsiteCloneEditableIcon final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 30;

    explicit WebsiteCloneEditableIcon(QWidget* parent = nullptr);
    void setIcon(const std::optional<Bytes>& iconData, std::optional<CloneBadge> badge, const QString& name);
    AppIconView* iconView() const { return icon_; }
    bool isHovering() const { return hovering_; }
    QWidget* overlay() const { return overlay_; }
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppIconView* icon_;
    QWidget* overlay_;
    bool hovering_ = false;
};

}  // namespace velmar::app
