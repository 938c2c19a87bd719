/*
 * Finds and reads files in a bundle folder through Qt's file classes, which take disk paths and
 * compiled-in ":/" paths alike. Lookups go through `resourcesFolder`, which picks the nested or
 * flat layout on each call, and `resourcePath` returns only paths that exist. `infoDictionary`
 * goes straight to its fixed place under the bundle's root.
 */
#include "app/model/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/model/QtText.h"

namespace velmar::app {

namespace {

bool exists(const std::string& path) { return QFileInfo::exists(qText(path)); }

bool isFolder(const std::string& path) { return QFileInfo(qText(path)).isDir(); }

}  // namespace

Bundle Bundle::compiledIn() { return Bundle(":/Velmar.app"); }

Bundle Bundle::main() {
    QDir folder(QCoreApplication::applicationDirPath());
    // Each `cdUp` moves `folder` itself, so the name tests climb one level at a time from "MacOS"
    // to the ".app" folder.
    if (folder.dirName() == QLatin1String("MacOS") && folder.cdUp() && folder.dirName() == QLatin1String("Contents") &&
        folder.cdUp() && folder.dirName().endsWith(QLatin1String(".app")))
        return Bundle(folder.absolutePath().toStdString());
    // Asks for the program's folder again, because `folder` may already have moved up.
    return Bundle(QCoreApplication::applicationDirPath().toStdString());
}

bool Bundle::opens() const { return isFolder(path_); }

std::string Bundle::resourcesFolder() const {
    std::string contents = path_ + "/Contents/Resources";
    return isFolder(contents) ? contents : path_;
}

std::optional<std::string> Bundle::resourcePath(std::string_view name, std::string_view type,
                                                std::optional<std::string_view> localization) const {
    std::string path = resourcesFolder() + "/";
    if (localization) path += std::string(*localization) + ".lproj/";
    path += std::string(name);
    // An empty type adds no point, so a name can be looked up as it stands.
    if (!type.empty()) path += "." + std::string(type);
    if (!exists(path)) return std::nullopt;
    return path;
}

std::optional<Bundle> Bundle::localizationBundle(std::string_view localization) const {
    // A localization folder is looked up like a resource: "en" becomes "en.lproj" in the resources
    // folder.
    auto path = resourcePath(localization, "lproj");
    if (!path) return std::nullopt;
    Bundle bundle(*path);
    // `resourcePath` also accepts a plain file of that name, which cannot serve as a bundle.
    if (!bundle.opens()) return std::nullopt;
    return bundle;
}

std::optional<plist::Dictionary> Bundle::infoDictionary() const {
    auto data = readResourceFile(path_ + "/Contents/Info.plist");
    if (!data) return std::nullopt;
    auto value = plist::parse(*data);
    if (!value) return std::nullopt;
    // The parsed value is local to this call, so its dictionary can be moved out instead of
    // copied.
    if (auto* dictionary = value->as<plist::Dictionary>()) return std::move(*dictionary);
    return std::nullopt;
}

std::string Bundle::fileBaseName() const { return pathBaseName(path_); }

// Trailing separators go first, since Qt sees an empty file name after one; a lone "/" is kept.
// Only the last extension is dropped: "My.Tool.app" gives "My.Tool".
std::string pathBaseName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return QFileInfo(qText(path)).completeBaseName().toStdString();
}

std::optional<Bytes> readResourceFile(const std::string& path) {
    QFile file(qText(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray data = file.readAll();
    // `readAll` returns whatever it got even when reading fails, so the file's error state is what
    // tells a partial read from a whole one.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return Bytes(data.begin(), data.end());
}

}  // namespace velmar::app
