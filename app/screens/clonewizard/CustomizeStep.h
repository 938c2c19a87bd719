#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/screens/clonelibrary/CloneIconEditor.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmar::app {

class BusyIndicator;

class CreateCloneWizard;
class WizardErrorBlock;

// The wizard's second step: the clone's name, the workspace that gets it (or none), the
// clone library's icon editor over the draft's icon, the preflight's error and, when the
// preflight recommends the application's web version and website clones are supported,
// the button that makes that website clone. The editor starts again from the draft each
// time the step is entered.
class CustomizeStep final : public QWidget {
    Q_OBJECT
public:
    explicit CustomizeStep(CreateCloneWizard& wizard, QWidget* parent = nullptr);

    CloneIconEditor* iconEditor() const { return iconEditor_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* workspacePicker() const { return workspace_; }
    QPushButton* websiteFallback() const { return fallback_; }

private:
    void rebuildIconEditor();
    void refresh();

    CreateCloneWizard& wizard_;
    QLabel* nameLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* workspaceLabel_ = nullptr;
    QComboBox* workspace_ = nullptr;
    QStringList workspaceOptions_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* editorSlot_ = nullptr;
    QPointer<CloneIconEditor> iconEditor_;
    WizardErrorBlock* error_ = nullptr;
    QPushButton* fallback_ = nullptr;
    BusyIndicator* fallbackBusy_ = nullptr;
};

}  // namespace velmar::app
