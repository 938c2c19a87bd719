#pragma once

#include <QWidget>

class QPushButton;

namespace velmar::app {

class BusyIndicator;
class CreateCloneWizard;

// The wizard's footer: Cancel and Back on the left, Next or Create on the right, each
// enabled as the wizard's state allows. No button is the default: Return submits nothing.
class WizardFooter final : public QWidget {
    Q_OBJECT
public:
    explicit WizardFooter(CreateCloneWizard& wizard, QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* createButton() const { return create_; }

private:
    void refresh();

    CreateCloneWizard& wizard_;
    QPushButton* cancel_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* create_ = nullptr;
    BusyIndicator* busy_ = nullptr;
};

}  // namespace velmar::app
