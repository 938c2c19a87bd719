/*
 * Builds the table of source applications that the preflight has to refuse. Each entry pairs a
 * function that alters a fixture bundle on disk with the error code, message and detail expected
 * afterwards. The detail is itself a function of the bundle's path, because that path is known
 * only once a test has made its fixture. The small helpers at the top make those detail functions
 * or change one key of the bundle's Info.plist.
 */
#include "tests/helper/cloneengine/SourceRefusals.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper::testing {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name
// instead of the bytes of the struct.
void PrintTo(const SourceRefusal& refusal, std::ostream* out) { *out << refusal.name; }

namespace {

std::optional<std::string> noDetail(const fsys::path&) { return std::nullopt; }
// The text is captured by value, so the returned function stays valid for as long as the table
// holds it.
auto fixedDetail(std::string text) {
    return [text](const fsys::path&) { return std::optional<std::string>(text); };
}
// The suffix is appended as plain text after the path is joined, not as another path component.
// For a bundle at /t/A.app, "Contents/Private" with the suffix ": Permission denied" gives
// "/t/A.app/Contents/Private: Permission denied".
auto pathDetail(std::string relative, std::string suffix = "") {
    return [relative, suffix](const fsys::path& bundle) {
        return std::optional<std::string>((bundle / relative).string() + suffix);
    };
}

// Sets one key and writes the whole dictionary back, so the fixture's other keys survive. The
// plist must already exist and have a dictionary at its root.
void addInfo(const fsys::path& bundle, const std::string& key, plist::Value value) {
    auto info = *plist::readFile(bundle / "Contents" / "Info.plist");
    (*info.as<plist::Dictionary>())[key] = std::move(value);
    writeInfoPlist(bundle / "Contents" / "Info.plist", *info.as<plist::Dictionary>());
}

}  // namespace

// The cases keep the default expectedIdentifier except BundleIdentifierMismatch. That one leaves
// the bundle alone and asks for com.example.sample, which differs from com.example.Sample only in
// the case of one letter.
const std::vector<SourceRefusal>& sourceRefusals() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<SourceRefusal> refusals = {
        {"SetUserIdFile",
         [](const fsys::path& bundle, const fsys::path&) {
             // The leading 4 in 04755 is the set-user-ID bit; without it this would be an ordinary
             // 0755 script.
             velmar::testing::writeTextFile(bundle / "Contents/Resources/tool", "#!/bin/sh\n", 04755);
         },
         HelperErrorCode::unsupportedStructure, "应用包含 setuid 或 setgid 文件。", pathDetail("Contents/Resources/tool")},
        {"SetGroupIdFile",
         [](const fsys::path& bundle, const fsys::path&) {
             // The leading 2 is the set-group-ID bit. The expected message is the same as above,
             // so either bit alone must be enough.
             velmar::testing::writeTextFile(bundle / "Contents/Resources/tool", "#!/bin/sh\n", 02755);
         },
         HelperErrorCode::unsupportedStructure, "应用包含 setuid 或 setgid 文件。", pathDetail("Contents/Resources/tool")},
        {"LinkLeavingTheBundle",
         [](const fsys::path& bundle, const fsys::path& root) {
             velmar::testing::writeTextFile(root / "outside.txt", "x");
             fsys::create_directories(bundle / "Contents/Resources");
             // The target is resolved from the link's own folder: four steps up lead from
             // Resources to Contents, the bundle, its parent and the folder above. The link
             // reaches outside.txt only while the bundle lies two levels below root.
             fsys::create_symlink("../../../../outside.txt", bundle / "Contents/Resources/escape");
         },
         HelperErrorCode::unsupportedStructure, "应用包含指向 Bundle 外部的符号链接。",
         pathDetail("Contents/Resources/escape")},
        {"DanglingLinkLeavingTheBundle",
         [](const fsys::path& bundle, const fsys::path&) {
             fsys::create_directories(bundle / "Contents/Resources");
             // Creating a link does not need its target to exist. The refusal must be the same as
             // for a live target, so it cannot depend on the link resolving.
             fsys::create_symlink("/nonexistent/elsewhere", bundle / "Contents/Resources/escape");
         },
         HelperErrorCode::unsupportedStructure, "应用包含指向 Bundle 外部的符号链接。",
         pathDetail("Contents/Resources/escape")},
        {"AuthorizedClientsDeclaration",
         [](const fsys::path& bundle, const fsys::path&) {
             addInfo(bundle, "SMAuthorizedClients", plist::Array{plist::Value("identifier \"x\"")});
         },
         HelperErrorCode::unsupportedStructure, "应用声明了特权安装组件，Q7V 不支持克隆。", noDetail},
        {"MalformedPrivilegedHelperDeclaration",
         [](const fsys::path& bundle, const fsys::path&) {
             // An array instead of the dictionary from helper name to requirement that the next
             // case uses; the wrong container is what makes the declaration malformed.
             addInfo(bundle, "SMPrivilegedExecutables", plist::Array{plist::Value("helper")});
         },
         HelperErrorCode::unsupportedStructure, "应用的特权安装组件声明格式无效。", noDetail},
        {"PrivilegedHelperThatIsALink",
         [](const fsys::path& bundle, const fsys::path&) {
             addInfo(bundle, "SMPrivilegedExecutables",
                     plist::Dictionary{{"com.example.helper", plist::Value("identifier \"com.example.helper\"")}});
             fsys::create_directories(bundle / "Contents/Library/LaunchServices");
             // This link stays inside the bundle, since two steps up from LaunchServices is
             // Contents. The case therefore tests the rule for declared helpers and not the one
             // for links that leave the bundle.
             fsys::create_symlink("../../MacOS/Sample", bundle / "Contents/Library/LaunchServices/com.example.helper");
         },
         HelperErrorCode::unsupportedStructure, "应用声明的特权安装组件无法安全中和。",
         pathDetail("Contents/Library/LaunchServices/com.example.helper")},
        {"SystemExtension",
         [](const fsys::path& bundle, const fsys::path&) {
             fsys::create_directories(bundle / "Contents/Library/SystemExtensions");
         },
         HelperErrorCode::unsupportedStructure, "应用包含 Q7V 不支持的特权或系统扩展结构。",
         fixedDetail("Contents/Library/SystemExtensions")},
        {"DriverExtension",
         [](const fsys::path& bundle, const fsys::path&) {
             // The expected detail names the DriverExtensions folder, not the Driver.dext inside
             // it.
             fsys::create_directories(bundle / "Contents/Library/DriverExtensions/Driver.dext");
         },
         HelperErrorCode::unsupportedStructure, "应用包含 Q7V 不支持的特权或系统扩展结构。",
         fixedDetail("Contents/Library/DriverExtensions")},
        {"LaunchDaemon",
         [](const fsys::path& bundle, const fsys::path&) {
             fsys::create_directories(bundle / "Contents/Library/LaunchDaemons");
         },
         HelperErrorCode::unsupportedStructure, "应用包含 Q7V 不支持的特权或系统扩展结构。",
         fixedDetail("Contents/Library/LaunchDaemons")},
        {"LaunchAgentsAsAPlainFile",
         [](const fsys::path& bundle, const fsys::path&) {
             // An empty file where a folder would normally be: the name alone must cause the
             // refusal.
             velmar::testing::writeTextFile(bundle / "Contents/Library/LaunchAgents", "");
         },
         HelperErrorCode::unsupportedStructure, "应用包含 Q7V 不支持的特权或系统扩展结构。",
         fixedDetail("Contents/Library/LaunchAgents")},
        {"NoMainExecutable",
         [](const fsys::path& bundle, const fsys::path&) { fsys::remove(bundle / "Contents/MacOS/Sample"); },
         HelperErrorCode::unsupportedStructure, "无法定位应用主程序。", noDetail},
        {"BundleIdentifierMismatch", [](const fsys::path&, const fsys::path&) {}, HelperErrorCode::invalidRequest,
         "来源应用 Bundle ID 与请求不一致。", fixedDetail(sampleIdentifier), "com.example.sample"},
        {"NoBundleIdentifier",
         [](const fsys::path& bundle, const fsys::path&) {
             // Replaces the whole plist, unlike addInfo, so the bundle keeps an executable name
             // but no identifier.
             writeInfoPlist(bundle / "Contents/Info.plist", {{"CFBundleExecutable", "Sample"}});
         },
         HelperErrorCode::unsupportedStructure, "应用 Bundle 结构无效。",
         [](const fsys::path& bundle) { return std::optional<std::string>(bundle.string()); }},
        {"FileTheCallerCannotRead",
         [](const fsys::path& bundle, const fsys::path&) {
             // Mode 0600 lets only the owner read the file, so the case needs a caller other than
             // the account that owns the fixture.
             velmar::testing::writeTextFile(bundle / "Contents/Resources/secret.db", "private", 0600);
         },
         HelperErrorCode::sourceUnavailable, "当前用户无权读取来源应用。",
         pathDetail("Contents/Resources/secret.db", std::string(": ") + std::strerror(EACCES))},
        {"FolderTheCallerCannotList",
         [](const fsys::path& bundle, const fsys::path&) {
             // The mode is set by a separate chmod, which the umask does not alter. With 0711
             // other accounts may pass through the folder but not list it.
             fsys::create_directories(bundle / "Contents/Private");
             ::chmod((bundle / "Contents/Private").c_str(), 0711);
         },
         HelperErrorCode::sourceUnavailable, "当前用户无权读取来源应用。",
         pathDetail("Contents/Private", std::string(": ") + std::strerror(EACCES))},
        {"InfoPlistLinkedToAFileTheCallerCannotRead",
         [](const fsys::path& bundle, const fsys::path& root) {
             writeInfoPlist(root / "private.plist", {{"CFBundleIdentifier", "com.example.secret"}});
             ::chmod((root / "private.plist").c_str(), 0600);
             // The original has to go first, because a symlink cannot be created over an existing
             // name. The expected detail names the link in the bundle, not the private file behind
             // it.
             fsys::remove(bundle / "Contents/Info.plist");
             fsys::create_symlink(root / "private.plist", bundle / "Contents/Info.plist");
         },
         HelperErrorCode::sourceUnavailable, "当前用户无权读取来源应用。",
         pathDetail("Contents/Info.plist", std::string(": ") + std::strerror(EACCES))},
    };
    return refusals;
}

}  // namespace velmar::helper::testing
