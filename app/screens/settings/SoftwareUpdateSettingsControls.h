#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace velmar::app {

class SoftwareUpdatePresentation;
class VelmarStore;

// Automatic update checks and the check-now button, bound to the update presentation.
class SoftwareUpdateSettingsControls final : public QWidget {
    Q_OBJECT
public:
    SoftwareUpdateSettingsControls(VelmarStore& store, SoftwareUpdatePresentation& presentation,
                                   QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void relabel();
    void refresh();

    VelmarStore& store_;
    QPointer<SoftwareUpdatePresentation> presentation_;
    QCheckBox* automaticChecks_;
    QPushButton* checkNow_;
};

}  // namespace velmar::app
