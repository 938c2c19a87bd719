#pragma once

#include <QObject>

#include "app/model/ApplicationDescriptor.h"

class QWidget;

namespace velmar::app {

class ApplicationPickerModel;
class ApplicationPickerPopup;
class VelmarStore;

// What "Add Application" of a workspace opens: the searchable application picker the clone
// wizard has, over the applications the system offers with their names and icons, and below
// it the folder dialog for an application the user keeps elsewhere. A chosen row is added to
// the selected workspace as the folder dialog's choices are.
class WorkspaceApplicationPicker final : public QObject {
    Q_OBJECT
public:
    WorkspaceApplicationPicker(VelmarStore& store, QWidget& owner);

    // Opens below `anchor` and asks the store to list the offered applications again.
    void open(QWidget& anchor);
    ApplicationPickerPopup* popup() const { return popup_; }

private:
    void refresh();
    void add(const ApplicationDescriptor& application);

    VelmarStore& store_;
    ApplicationPickerModel* model_ = nullptr;
    ApplicationPickerPopup* popup_ = nullptr;
};

}  // namespace velmar::app
