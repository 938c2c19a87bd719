#pragma once

#include <QString>
#include <QTranslator>
#include <memory>
#include <vector>

#include "app/model/InterfaceSettings.h"

namespace velmar::app {

// The toolkit's own texts (file dialogs, message box buttons, context menus, the web view's
// menus) in the interface language: Qt's catalogues for Simplified Chinese are installed while
// the interface shows Chinese and removed for English. A catalogue that is not installed on
// the machine leaves those texts in English.
class ToolkitTranslations {
public:
    // `folder`: where the catalogues are, Qt's translations folder unless a test gives another.
    explicit ToolkitTranslations(QString folder = defaultFolder());
    ~ToolkitTranslations();

    // Installs or removes the catalogues for a resolved interface language.
    void apply(AppLanguage resolved);
    // How many catalogues are installed now.
    std::size_t installedCount() const { return installed_.size(); }

    static QString defaultFolder();

private:
    void removeAll();

    QString folder_;
    std::vector<std::unique_ptr<QTranslator>> installed_;
};

}  // namespace velmar::app
