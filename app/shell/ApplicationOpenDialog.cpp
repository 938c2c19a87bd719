/*
 * Runs a folder dialog until the user closes it, then turns the selection into a list of cleaned
 * bundle paths. The dialog lives on the stack, so its settings and connections end with the call.
 */
#include "app/shell/ApplicationOpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

#include "platform/system/SystemPaths.h"

namespace velmar::app {

std::vector<std::filesystem::path> chooseApplicationBundles(QWidget* parent, const BundleChoice& choice) {
    bool allowsMultipleSelection = choice.allowsMultipleSelection;
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!choice.confirmButtonText.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(choice.confirmButtonText));
    dialog.setDirectory(QString::fromStdString(SystemPaths::fromEnvironment().resolve("/Applications").string()));
    dialog.setWindowModality(Qt::WindowModal);
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [&dialog](const QString& path) {
        // Selects a bundle as soon as it becomes the current item; other folders are left to the
        // dialog's normal handling.
        if (path.endsWith(QStringLiteral(".app"), Qt::CaseInsensitive)) dialog.selectFile(path);
    });
    // A folder dialog chooses one folder; its own views allow more when asked.
    if (allowsMultipleSelection)
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Blocks here in a nested event loop, so other events of the application are still handled
    // meanwhile.
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::filesystem::path> bundles;
    // Accepting a plain folder gives an empty result, the same as cancelling; "Foo.APP" passes,
    // since case is ignored.
    for (const auto& file : dialog.selectedFiles())
        if (file.endsWith(QStringLiteral(".app"), Qt::CaseInsensitive))
            bundles.emplace_back(QDir::cleanPath(file).toStdString());
    if (!allowsMultipleSelection && bundles.size() > 1) bundles.resize(1);
    return bundles;
}

}  // namespace velmar::app
