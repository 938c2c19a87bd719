#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <vector>

#include "app/model/Workspace.h"

class QLineEdit;
class QPushButton;

namespace velmar::app {

class VelmarStore;

// One accent's round swatch; the chosen one carries a ring.
class AccentSwatch final : public QAbstractButton {
    Q_OBJECT
public:
    AccentSwatch(WorkspaceAccent accent, QWidget* parent = nullptr);
    WorkspaceAccent accent() const { return accent_; }
    QSize sizeHint() const override { return {35, 35}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WorkspaceAccent accent_;
};

// Makes a workspace from a name of at most 20 characters and one of the accents; closes
// itself once the store made it.
class NewWorkspaceSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int nameLimit = 20;

    NewWorkspaceSheet(VelmarStore& store, QWidget* parent = nullptr);
    WorkspaceAccent accent() const { return accent_; }

private:
    void chooseAccent(WorkspaceAccent accent);
    void create();

    VelmarStore& store_;
    WorkspaceAccent accent_ = WorkspaceAccent::indigo;
    QLineEdit* name_;
    std::vector<AccentSwatch*> swatches_;
    QPushButton* create_;
};

// Keeps a name field to the sheets' limit and a button enabled only while the name has
// more than white space.
void limitWorkspaceName(QLineEdit& field, QPushButton& confirm);

}  // namespace velmar::app
