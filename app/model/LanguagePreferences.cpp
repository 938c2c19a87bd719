/*
 * Reads the language preferences through Qt, from the application's settings and the system
 * locale, and converts them to standard strings without keeping anything between calls.
 */
#include "app/model/LanguagePreferences.h"

#include <QLocale>
#include <QSettings>
#include <QVariant>

namespace velmar::app {

std::optional<std::vector<LanguagePreferencesProviding::StoredValue>> SystemLanguagePreferences::storedLanguages()
    const {
    QVariant value = QSettings().value(QStringLiteral("AppleLanguages"));
    // Both list types are accepted, and toList below converts either one. A single string is not a
    // list and counts as not set.
    if (!value.isValid() || (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList))
        return std::nullopt;
    std::vector<StoredValue> languages;
    for (const QVariant& element : value.toList()) {
        // A non-text element keeps its place as an empty entry, so the caller can tell a mixed
        // list from a shorter one.
        if (element.typeId() == QMetaType::QString) languages.push_back(element.toString().toStdString());
        else languages.push_back(std::nullopt);
    }
    return languages;
}

std::vector<std::string> SystemLanguagePreferences::preferredLanguages() const {
    std::vector<std::string> languages;
    for (const QString& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
    return languages;
}

std::string SystemLanguagePreferences::currentLocaleIdentifier() const { return QLocale::system().name().toStdString(); }

}  // namespace velmar::app
