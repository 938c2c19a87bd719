#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// The banner above the Applications page with the store's last uninstall failure, verbatim,
// the feedback link and a retry that drops the failed target and scans again.
namespace velmar::app {

class FeedbackLink;
class VelmarStore;

class ApplicationUninstallErrorBanner final : public QWidget {
    Q_OBJECT

public:
    ApplicationUninstallErrorBanner(VelmarStore& store, std::function<void()> retry, QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString message() const;
    void relabel();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VelmarStore& store_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    FeedbackLink* feedback_ = nullptr;
    QPushButton* retry_ = nullptr;
};

}  // namespace velmar::app
