#pragma once

#include <QFrame>
#include <optional>
#include <string>

#include "app/screens/clonelibrary/CloneScreenText.h"

class QLabel;

namespace velmar::app {

class FeedbackLink;
class VelmarStore;

// A failure as each step shows it: the message in red with its symbol, the daemon's detail
// in a small monospaced selectable text when there is one, and the feedback link carrying
// the failure's code. Hidden while there is no message.
class WizardErrorBlock final : public QFrame {
    Q_OBJECT
public:
    WizardErrorBlock(VelmarStore& store, const QString& identifier, QWidget* parent = nullptr);

    void show(const std::optional<std::string>& message, const std::optional<std::string>& detail,
              const std::optional<std::string>& feedbackErrorCode);
    QString message() const;
    QString detail() const;
    FeedbackLink* feedbackLink() const { return feedback_; }

private:
    VelmarStore& store_;
    QLabel* symbol_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    FeedbackLink* feedback_ = nullptr;
};

}  // namespace velmar::app
