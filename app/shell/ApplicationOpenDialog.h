#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "app/store/StoreServices.h"

namespace velmar::app {

// The open dialog through which the user chooses an application bundle again: a folder
// dialog that accepts only ".app" folders. The chosen bundle must be the application the
// registration names.
class ApplicationOpenDialog final : public ApplicationAccessServing {
public:
    // Shows the dialog and gives the chosen folder, none when the user cancels.
    using FolderChoosing = std::function<std::optional<std::filesystem::path>()>;

    explicit ApplicationOpenDialog(QWidget* parent = nullptr);
    explicit ApplicationOpenDialog(FolderChoosing chooseFolder) : chooseFolder_(std::move(chooseFolder)) {}

    Expected<std::optional<PersistedApplicationRecord>> chooseReplacementApplication(
        const std::string& expectedBundleIdentifier) override;

private:
    FolderChoosing chooseFolder_;
};

}  // namespace velmar::app
