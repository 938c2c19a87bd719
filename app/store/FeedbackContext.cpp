/*
 * Builds the address that opens the feedback page with the facts a report needs in its query. The
 * three base addresses are built once, on first use, and handed out by reference, so feedbackURL
 * works on a copy before it adds its query. FeedbackEnvironment::current gathers version, system
 * and localization; feedbackURL turns them into text, cut to a length, and adds the context and
 * perhaps an error code.
 */
#include "app/store/FeedbackContext.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QUrlQuery>
#include <array>

#include "app/model/Bundle.h"
#include "app/model/Graphemes.h"

namespace velmar::app {
namespace {

// The position of a text is the value of its enumerator: rawValue indexes with it and
// feedbackContextFrom casts the index back. "helper" stands at index 3 because
// FeedbackContext::helper is 3, so a new context goes to the same place in both lists.
constexpr std::array<std::string_view, 5> rawValues{"settings", "application_clone_creation", "website_clone_creation",
                                                    "helper", "application_uninstall"};

QString limited(const std::string& text, std::size_t characters) {
    return QString::fromStdString(graphemePrefix(text, characters));
}

// A page below the site.
QUrl sitePage(const QString& component) {
    // A copy, as siteURL returns a shared constant. The path "/velmar" with "help" becomes
    // "/velmar/help".
    auto page = siteURL();
    page.setPath(page.path() + "/" + component);
    return page;
}

}  // namespace

std::string_view rawValue(FeedbackContext context) { return rawValues[static_cast<std::size_t>(context)]; }

std::optional<FeedbackContext> feedbackContextFrom(std::string_view raw) {
    for (std::size_t i = 0; i < rawValues.size(); ++i)
        if (rawValues[i] == raw) return static_cast<FeedbackContext>(i);
    return std::nullopt;
}

const QUrl& siteURL() {
    static const QUrl url(QStringLiteral("https://ostry.com/velmar"));
    return url;
}

const QUrl& feedbackPageURL() {
    static const QUrl url = sitePage(QStringLiteral("feedback"));
    return url;
}

const QUrl& helpPageURL() {
    static const QUrl url = sitePage(QStringLiteral("help"));
    return url;
}

FeedbackEnvironment FeedbackEnvironment::current(std::shared_ptr<const Localization> localization) {
    FeedbackEnvironment environment;
    // The version stays none when there is no dictionary, no such key or a value that is not a
    // string.
    if (auto info = Bundle::main().infoDictionary())
        if (auto found = info->find("CFBundleShortVersionString"); found != info->end())
            if (const auto* text = found->second.as<std::string>()) environment.applicationVersion = *text;
    environment.operatingSystemVersion =
        (QSysInfo::prettyProductName() + " (" + QSysInfo::kernelVersion() + ")").toStdString();
    environment.localization = std::move(localization);
    return environment;
}

QUrl feedbackURL(FeedbackContext context, AppLanguage language, const std::optional<std::string>& errorCode,
                 const FeedbackEnvironment& environment) {
    // Without a localization the language is taken as given. Any result other than simplified
    // Chinese is sent as "en".
    auto resolved = environment.localization ? environment.localization->resolvedLanguage(language) : language;
    std::string languageCode = resolved == AppLanguage::simplifiedChinese ? "zh-Hans" : "en";
    QUrlQuery query;
    query.addQueryItem("context", QString::fromUtf8(rawValue(context).data(), qsizetype(rawValue(context).size())));
    query.addQueryItem("app_version", limited(environment.applicationVersion.value_or("unknown"), 32));
    query.addQueryItem("macos_version", limited(environment.operatingSystemVersion, 64));
    query.addQueryItem("language", limited(languageCode, 16));
    // A code that does not fit is left out whole, not shortened as the version texts are: one of
    // 65 characters or with a space in it adds no "error_code" at all.
    static const QRegularExpression acceptedCode(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (errorCode && acceptedCode.match(QString::fromStdString(*errorCode)).hasMatch())
        query.addQueryItem("error_code", QString::fromStdString(*errorCode));
    auto url = feedbackPageURL();
    url.setQuery(query);
    return url.isValid() ? url : feedbackPageURL();
}

}  // namespace velmar::app
