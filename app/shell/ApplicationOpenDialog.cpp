#include "app/shell/ApplicationOpenDialog.h"

#include <QDir>
#include <QFileDialog>

#include "app/store/ApplicationBundleRecord.h"
#include "app/store/ApplicationRegistry.h"

namespace velmar::app {
namespace {

std::optional<std::filesystem::path> chooseBundleFolder(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(QStringLiteral("/Applications"));
    dialog.setWindowModality(Qt::WindowModal);
    // A bundle is a folder: the dialog would otherwise open it like any other.
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [&dialog](const QString& path) {
        if (path.endsWith(QStringLiteral(".app"))) dialog.selectFile(path);
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(QDir::cleanPath(dialog.selectedFiles().front()).toStdString());
}

}  // namespace

ApplicationOpenDialog::ApplicationOpenDialog(QWidget* parent)
    : chooseFolder_([window = QPointer<QWidget>(parent)] { return chooseBundleFolder(window.data()); }) {}

Expected<std::optional<PersistedApplicationRecord>> ApplicationOpenDialog::chooseReplacementApplication(
    const std::string& expectedBundleIdentifier) {
    auto folder = chooseFolder_();
    if (!folder) return std::optional<PersistedApplicationRecord>{};
    auto record = applicationRecordOfBundle(*folder);
    if (!record) return unexpected(record.error());
    if (!equalIgnoringCase(record->bundleIdentifier, expectedBundleIdentifier))
        return failure("the chosen application is " + record->bundleIdentifier + ", not " + expectedBundleIdentifier);
    return std::optional(*record);
}

}  // namespace velmar::app
