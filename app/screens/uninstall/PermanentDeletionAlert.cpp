#include "app/screens/uninstall/PermanentDeletionAlert.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include "app/screens/uninstall/PackageOriginText.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

QMessageBox* makePermanentDeletionAlert(QWidget* parent, const VelmarStore& store, const std::vector<std::string>& shownPackages,
                                        int minimumWidth) {
    auto* alert = new QMessageBox(parent);
    alert->setTextFormat(Qt::PlainText);
    alert->setObjectName(QStringLiteral("applicationUninstall.permanentConfirmAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    // The title names the packages the removal takes, as the sheet lists them.
    const auto packages = removedPackagesText(shownPackages);
    alert->setText(packages.isEmpty() ? uninstallText(store, "application_uninstall.permanent_confirm.title"_key)
                                      : uninstallText(store, "application_uninstall.permanent_confirm.title_packages"_key,
                                                      {packages.toStdString()}));
    auto message = uninstallText(store, "application_uninstall.permanent_confirm.message"_key);
    // Packages that go along with the program's are confirmed here, by name.
    if (const auto& set = store.uninstall().applicationUninstallPackageSet(); set && set->packages.size() > 1)
        message += QStringLiteral("\n\n") + uninstallText(store, "application_uninstall.permanent_confirm.packages"_key,
                                                           {removedPackagesText(set->packages).toStdString()});
    // And the applications they take away, by name.
    if (auto along = applicationsRemovedAlongText(store, store.uninstall().applicationsRemovedAlong()); !along.isEmpty())
        message += QStringLiteral("\n\n") + along;
    alert->setInformativeText(message);
    auto* remove = alert->addButton(uninstallText(store, "application_uninstall.permanent_confirm.action"_key),
                                    QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("applicationUninstall.permanentConfirm"));
    auto* cancel = alert->addButton(uninstallText(store, "common.cancel"_key), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("applicationUninstall.permanentConfirm.cancel"));
    alert->setDefaultButton(static_cast<QPushButton*>(cancel));
    alert->setEscapeButton(cancel);
    // As wide as a sheet's alert reads well: the box would otherwise shrink to its shortest
    // line, its title wrapped word by word.
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout()))
        grid->addItem(new QSpacerItem(minimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0,
                      1, grid->columnCount());
    return alert;
}

}  // namespace velmar::app
