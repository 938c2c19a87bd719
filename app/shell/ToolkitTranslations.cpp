/*
 * Keeps Qt's Chinese translators installed in step with the interface language. The list of
 * installed translators is the state: apply() compares it with the wanted language, and
 * removeAll() empties it on a change and at destruction.
 */
#include "app/shell/ToolkitTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace velmar::app {

namespace {

// Qt's base texts, and the web view's for the website clone windows.
constexpr const char* catalogues[] = {"qtbase", "qtwebengine"};
constexpr const char* chineseSuffix = "_zh_CN";

}  // namespace

ToolkitTranslations::ToolkitTranslations(QString folder) : folder_(std::move(folder)) {}

ToolkitTranslations::~ToolkitTranslations() { removeAll(); }

QString ToolkitTranslations::defaultFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

void ToolkitTranslations::apply(AppLanguage resolved) {
    bool chinese = resolved == AppLanguage::simplifiedChinese;
    // Nothing to do when the state already fits. If no catalogue could be loaded the list is
    // empty, so the next call for Chinese tries again.
    if (chinese == !installed_.empty()) return;
    removeAll();
    if (!chinese) return;
    for (const char* catalogue : catalogues) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(QLatin1String(catalogue) + QLatin1String(chineseSuffix), folder_)) continue;
        // Qt keeps a plain pointer; installed_ owns the translator.
        QCoreApplication::installTranslator(translator.get());
        installed_.push_back(std::move(translator));
    }
}

void ToolkitTranslations::removeAll() {
    // Withdrawn from Qt first, then destroyed by clear().
    for (auto& translator : installed_) QCoreApplication::removeTranslator(translator.get());
    installed_.clear();
}

}  // namespace velmar::app
