/*
 * Builds a dialog with one name field, prefilled from the copied workspace, and two buttons. The
 * length limit and the enabling of the confirm button come from the helper of the new-workspace
 * sheet, so both sheets treat names alike. The copy itself is not changed by a rename; the new
 * name goes to the store alone.
 */
#include "app/screens/dashboard/RenameWorkspaceSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/ButtonStyles.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/NewWorkspaceSheet.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

RenameWorkspaceSheet::RenameWorkspaceSheet(VelmarStore& store, Workspace workspace, QWidget* parent)
    : QDialog(parent), store_(store), workspace_(std::move(workspace)) {
    setObjectName(QStringLiteral("workspace.renameWorkspaceSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(22);
    auto* header = new SheetHeader(this);
    header->setTexts(dashboardText(store_, "sheet.workspace.rename_title"_key),
                     dashboardText(store_, "sheet.workspace.rename_subtitle"_key));
    setWindowTitle(header->title()->text());
    column->addWidget(header);
    // The name is cut before it is shown: one of 24 characters appears with its first 20, and
    // confirming then stores the short form.
    name_ = new QLineEdit(firstCharacters(QString::fromStdString(workspace_.name), NewWorkspaceSheet::nameLimit), this);
    name_->setObjectName(QStringLiteral("workspace.nameField"));
    name_->setPlaceholderText(dashboardText(store_, "sheet.workspace.name"_key));
    name_->setAccessibleName(name_->placeholderText());
    column->addWidget(name_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(dashboardText(store_, "common.cancel"_key), this);
    cancel->setObjectName(QStringLiteral("workspace.sheet.cancel"));
    cancel->setAutoDefault(false);
    applyButtonRole(*cancel, ButtonRole::quiet);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* rename = new QPushButton(dashboardText(store_, "sheet.workspace.rename_action"_key), this);
    rename->setObjectName(QStringLiteral("workspace.sheet.confirm"));
    // As with cancel, this keeps Return in the name field from pressing a button.
    rename->setAutoDefault(false);
    applyButtonRole(*rename, ButtonRole::primary);
    // The identifier comes from the copy, so a change of selection does not redirect the rename. A
    // refusal leaves the sheet open.
    connect(rename, &QPushButton::clicked, this, [this] {
        if (store_.workspaces().renameWorkspace(workspace_.id, name_->text().toStdString())) accept();
    });
    buttons->addWidget(cancel);
    buttons->addWidget(rename);
    column->addLayout(buttons);
    // Runs once both widgets exist, and sets the button at once: a prefilled name enables it, a
    // blank one does not.
    limitWorkspaceName(*name_, *rename);
}

}  // namespace velmar::app
