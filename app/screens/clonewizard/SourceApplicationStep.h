#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace velmar::app {

class AppIconView;
class ApplicationPickerPopup;
class BusyIndicator;
class ApplicationPickerModel;
class CreateCloneQuickApplicationGrid;
class CreateCloneWizard;
class WizardErrorBlock;

// The wizard's first step: the heading, the picker field that opens the searchable list of
// offered applications, the quick picks, and the selection error. Each time it is shown it
// asks the store to list the offered applications again.
class SourceApplicationStep final : public QWidget {
    Q_OBJECT
public:
    explicit SourceApplicationStep(CreateCloneWizard& wizard, QWidget* parent = nullptr);

    ApplicationPickerPopup* picker() const { return picker_; }
    CreateCloneQuickApplicationGrid* quickApplications() const { return quickApplications_; }
    void openPicker();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    CreateCloneWizard& wizard_;
    ApplicationPickerModel* model_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* field_ = nullptr;
    QStackedWidget* fieldIcon_ = nullptr;
    AppIconView* selectedIcon_ = nullptr;
    QLabel* fieldName_ = nullptr;
    QLabel* fieldBundle_ = nullptr;
    QLabel* chevron_ = nullptr;
    BusyIndicator* loading_ = nullptr;
    CreateCloneQuickApplicationGrid* quickApplications_ = nullptr;
    WizardErrorBlock* error_ = nullptr;
    ApplicationPickerPopup* picker_ = nullptr;
};

}  // namespace velmar::app
