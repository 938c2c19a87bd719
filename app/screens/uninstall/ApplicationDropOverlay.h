#pragma once

#include <QWidget>

// Shown over the list area while files are dragged over it: a dashed, tinted frame with the
// drop prompt in a capsule. It takes no mouse or drop events, so the list area below keeps
// receiving the drag.
namespace velmar::app {

class VelmarStore;

class ApplicationDropOverlay final : public QWidget {
    Q_OBJECT

public:
    explicit ApplicationDropOverlay(const VelmarStore& store, QWidget* parent = nullptr);
    QString prompt() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const VelmarStore& store_;
};

}  // namespace velmar::app
