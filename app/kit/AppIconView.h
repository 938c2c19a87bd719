#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "app/model/CloneBadge.h"
#include "app/model/Workspace.h"

// The icon of an application, clone or website: its own image when one is known, else a
// rounded tile in the accent colour with a symbol; a clone's badge drawn over it. With a
// drag handler the badge can be dragged: the view reports the drag and the caller moves the
// badge and sets it again.
namespace velmar::app {

struct AppIconContent {
    std::string symbolName;
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    std::optional<QImage> applicationIcon{};
    double size = 64;
    std::optional<CloneBadge> badge{};
};

class AppIconView : public QWidget {
    Q_OBJECT
public:
    // Translation from where the drag began, in the view's points; `ended` once at the end.
    using BadgeDragHandler = std::function<void(QSizeF translation, bool ended)>;

    explicit AppIconView(AppIconContent content, QWidget* parent = nullptr);

    void setContent(AppIconContent content);
    const AppIconContent& content() const { return content_; }

    // With a handler the whole square is the drag area, named for accessibility by
    // `accessibleName`; without one nothing can be dragged.
    void setBadgeDragHandler(BadgeDragHandler handler, const QString& accessibleName = {});

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Everything the picture depends on; the same content is drawn once and kept.
    QString pictureKey() const;
    void paintContent(QPainter& painter) const;
    void paintImage(QPainter& painter, const QImage& image) const;
    void paintTile(QPainter& painter) const;

    AppIconContent content_;
    BadgeDragHandler onBadgeDrag_;
    std::optional<QPointF> dragStart_;
    bool dragging_ = false;
};

}  // namespace velmar::app
