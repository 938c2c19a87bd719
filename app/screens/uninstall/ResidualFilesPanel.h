#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

// What the last uninstall left behind: a header that says so and offers a rescan while the
// application is still listed (or a dismissal once it is gone), then one line per item that
// was not removed with its kind and its path, which can be selected and revealed. Shown by
// the page while the store holds residual items.
namespace velmar::app {

class FeedbackLink;
class VelmarStore;

class ResidualFilesPanel final : public QWidget {
    Q_OBJECT

public:
    explicit ResidualFilesPanel(VelmarStore& store, QWidget* parent = nullptr);

    // Rescan mode while the application is listed; otherwise the dismissal.
    bool isRescanMode() const { return rescanMode_; }
    // Reads the store again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildItems();

    VelmarStore& store_;
    bool rescanMode_ = false;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    FeedbackLink* feedback_ = nullptr;
    QPushButton* action_ = nullptr;
    QVBoxLayout* items_ = nullptr;
};

}  // namespace velmar::app
