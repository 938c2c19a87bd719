/*
 * Reads what generated application bundles record about themselves, and tells from it which
 * processes belong to a bundle and under which names its application may have left things behind.
 * A record needs the bundle's property list; the desktop entry kept beside it only adds to the
 * record where it can be read. A set keeps the records of a folder and derives one process rule
 * from each when it is built. Claims are then judged with all those rules at hand, and names are
 * compared across the set to report who else goes by them.
 */
#include "platform/desktopentry/GeneratedApplicationSet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/EntryProgram.h"
#include "platform/desktopentry/ExecLine.h"

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

constexpr std::size_t largestInfoFile = 4 * 1024 * 1024;
// Signed like gcount(), so the two compare without a conversion.
constexpr std::streamsize largestEntry = 1024 * 1024;

// lstat does not follow a link, so a link to a folder fails the folder test. The mask 022 holds
// the write bits of group and others: mode 0755 passes, 0775 does not.
bool isRootsAlone(const fsys::path& bundle) {
    struct stat status {};
    return ::lstat(bundle.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & 022) == 0;
}

std::optional<std::string> readSmallFile(const fsys::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // One byte more than the limit is asked for, to tell a full file from a longer one: 1048576
    // bytes are accepted, 1048577 are refused. A shorter file ends the read early, and gcount()
    // still gives what arrived.
    std::string text(static_cast<std::size_t>(largestEntry) + 1, '\0');
    file.read(text.data(), largestEntry + 1);
    if (file.gcount() > largestEntry) return std::nullopt;
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

// A name that can stand as a single component of a path; "..", or one with a slash, would lead to
// another folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.find('\n') == std::string::npos;
}

// Whether a product's name spells one of the program's own names, in any case ("qBittorrent" of
// "qbittorrent"), or the family one begins with ("transmission" of "transmission-gtk").
bool spellsOwnName(std::string_view product, std::string_view own) {
    if (isSameNameIgnoringCase(product, own)) return true;
    // Only the first dash counts, and at least two characters must stand before it. In
    // "transmission-gtk" it is at 12, so the first 12 characters are compared.
    const auto dash = own.find('-');
    return dash != std::string_view::npos && dash >= 2 && isSameNameIgnoringCase(product, own.substr(0, dash));
}

// Every name the application's leftovers may go by, each spelling its own and each once (a
// program may spell its name several ways: HexChat's window class "Hexchat", its folders
// "hexchat"). A product's name is the program's own where it spells one of the program's names;
// another ("ImageMagick" of its viewer "display-im6.q16") is the product's only.
std::vector<std::pair<std::string, bool>> namesOf(const GeneratedApplicationRecord& application) {
    std::vector<std::pair<std::string, bool>> names;
    auto add = [&](const std::string& name, bool isProduct) {
        if (!isPlainName(name) || process::isInterpreterProgram(name)) return;
        // Compared exactly, so spellings that differ in case are both kept. The first to add a
        // name also settles its flag: a product's name equal to an earlier own name stays the
        // program's own.
        if (std::ranges::none_of(names, [&](const auto& known) { return known.first == name; }))
            names.emplace_back(name, isProduct);
    };
    auto stem = application.info.desktopFileId;
    if (stem.ends_with(".desktop")) stem.resize(stem.size() - 8);
    add(stem, false);
    add(application.startupWMClass, false);
    if (application.programWord) add(fsys::path(*application.programWord).filename().string(), false);
    // What a wrapper of its package runs, known by the package's name: Remmina's entry runs
    // "remmina-file-wrapper", which runs "remmina".
    const auto& info = application.info;
    for (const auto& program : info.programs) {
        const auto name = program.filename().string();
        if ((info.package && name == info.package->name) || (info.programPackage && name == info.programPackage->name))
            add(name, false);
    }
    // Copied before product names come in; otherwise one product's name would count as the
    // program's own when the next is weighed.
    const auto ownNames = names;
    for (const auto& name : info.productNames) {
        const bool spelled = std::ranges::any_of(ownNames, [&](const auto& own) { return spellsOwnName(name, own.first); });
        add(name, !spelled);
    }
    return names;
}

// "Network;WebBrowser;": a browser or a mail program.
bool namesAccountCategory(std::string_view categories) {
    // Whole items are compared, and the last needs no ";" after it: in "Network;Email" the first
    // ends at 7, the second runs from 8 to the end at 13.
    for (std::size_t start = 0; start < categories.size();) {
        auto end = categories.find(';', start);
        if (end == std::string_view::npos) end = categories.size();
        const auto category = categories.substr(start, end - start);
        if (category == "WebBrowser" || category == "Email") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool isSameNameIgnoringCase(std::string_view one, std::string_view other) {
    return one.size() == other.size() && std::ranges::equal(one, other, [](char a, char b) {
               // tolower is defined only for unsigned char values and EOF, so the bytes of a UTF-8
               // name, which may be negative as char, are cast first.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

NameMatch nameMatchOf(std::string_view entry, std::string_view name) {
    // Equal spelling is tested first, since it would pass the looser test too.
    if (entry == name) return NameMatch::asSpelled;
    return isSameNameIgnoringCase(entry, name) ? NameMatch::otherCase : NameMatch::none;
}

// Splits at the first dash: "transmission-gtk" gives "transmission" and "gtk", "a1-b-c" gives "a1"
// and "b-c".
std::optional<std::pair<std::string, std::string>> LeftoverName::familyFolder() const {
    if (isProductName) return std::nullopt;
    const auto dash = name.find('-');
    // A family of one letter names nothing ("x-terminal"); the rest is one folder's name.
    if (dash == std::string::npos || dash < 2 || dash + 1 >= name.size()) return std::nullopt;
    auto family = name.substr(0, dash), rest = name.substr(dash + 1);
    // Both parts must work as folder names by themselves: the rest of "ab-.." would be "..".
    if (!isPlainName(family) || !isPlainName(rest) || process::isInterpreterProgram(family)) return std::nullopt;
    return std::pair(std::move(family), std::move(rest));
}

std::optional<GeneratedApplicationRecord> readGeneratedApplication(const fsys::path& bundle) {
    // The folder is checked before anything in it is read. readCarriedGeneratedApplication reads
    // without this check, so whoever calls it directly must decide whether the owner matters.
    if (!isRootsAlone(bundle)) return std::nullopt;
    return readCarriedGeneratedApplication(bundle);
}

// Looks at this application alone, so the list of others claiming a name stays empty;
// leftoverNames of a set fills it.
std::vector<LeftoverName> ownLeftoverNames(const GeneratedApplicationRecord& application) {
    std::vector<LeftoverName> names;
    for (const auto& [name, isProduct] : namesOf(application)) names.push_back({name, isProduct, {}});
    return names;
}

std::optional<GeneratedApplicationRecord> readCarriedGeneratedApplication(const fsys::path& bundle) {
    auto plist = plist::readFile(bundle / "Contents/Info.plist", plist::ReadLimits{.maximumBytes = largestInfoFile});
    if (!plist) return std::nullopt;
    const auto* key = plist->find(generatedBundleKey);
    // A bundle without this key is not a generated one and gives no record.
    if (!key) return std::nullopt;
    auto info = GeneratedBundleInfo::fromPropertyList(*key);
    if (!info) return std::nullopt;
    GeneratedApplicationRecord application{bundle, plist->string("CFBundleName").value_or(""), std::move(*info), {}, {}};
    // From here on a failure costs only the fields that depend on it: an Exec that does not split
    // still leaves the window class, categories and types.
    if (auto text = readSmallFile(bundle / generatedEntryFile))
        if (auto entry = DesktopEntryFile::parse(*text)) {
            application.startupWMClass = entry->value("StartupWMClass");
            // Two layers are undone in order, the string escapes by value() and then the quoting:
            // "\\$" in the file becomes "\$" and then $.
            if (auto words = splitExecLine(entry->value("Exec")))
                if (auto command = entryOwnProgramCommand(*words)) {
                    // Copied before the next line moves the command away.
                    application.programWord = command->front();
                    application.programStart = std::move(*command);
                }
            application.keepsAccounts = namesAccountCategory(entry->value("Categories"));
            application.mimeTypes = entry->list("MimeType");
        }
    return application;
}

// Two records without a package are not the same package, and equal names under different package
// systems are not either.
bool GeneratedApplicationRecord::isSameEntryPackage(const GeneratedApplicationRecord& other) const {
    return info.package && other.info.package && info.package->system == other.info.package->system &&
           info.package->name == other.info.package->name;
}

GeneratedApplicationSet::GeneratedApplicationSet(std::vector<GeneratedApplicationRecord> applications)
    : applications_(std::move(applications)) {
    for (const auto& application : applications_) {
        auto rule = application.info.processRule();
        if (!application.programStart.empty()) {
            // Only the file name goes into the rule, so "/usr/bin/gvim" and "gvim" give the same
            // start.
            rule.start = process::ProgramStart{fsys::path(application.programStart.front()).filename().string(), {}};
            // A launch's field code left in a shell's line is no argument the entry gives.
            for (auto argument = application.programStart.begin() + 1; argument != application.programStart.end(); ++argument)
                if (argument->find('%') == std::string::npos) rule.start->arguments.push_back(*argument);
        }
        rules_.push_back({application.bundle, std::move(rule)});
    }
}

GeneratedApplicationSet GeneratedApplicationSet::readFolder(const fsys::path& folder) {
    std::vector<GeneratedApplicationRecord> applications;
    std::error_code error;
    // Links in the folder's path are resolved here, and the bundles are stored below the result.
    // find() compares paths as text, so a bundle asked for through a link is not found. A folder
    // that does not exist gives an empty set.
    const auto canonical = fsys::canonical(folder, error);
    if (error) return {};
    // The error code versions do not throw; an error midway ends the loop and keeps what was read
    // so far.
    for (fsys::directory_iterator entry(canonical, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() != ".app") continue;
        if (auto application = readGeneratedApplication(entry->path())) applications.push_back(std::move(*application));
    }
    // A directory is listed in no particular order; sorting makes the set the same each time.
    std::ranges::sort(applications, {}, &GeneratedApplicationRecord::bundle);
    return GeneratedApplicationSet(std::move(applications));
}

// The pointer leads into the set's own list and is good only while the set lives.
const GeneratedApplicationRecord* GeneratedApplicationSet::find(const fsys::path& bundle) const {
    const auto place = bundle.lexically_normal();
    for (const auto& application : applications_)
        if (application.bundle.lexically_normal() == place) return &application;
    return nullptr;
}

process::ProcessClaim GeneratedApplicationSet::claim(const process::ProcessEntry& process, const fsys::path& bundle,
                                                     const std::vector<process::ProcessEntry>& processes) const {
    const auto place = bundle.lexically_normal();
    const auto parent = std::ranges::find(processes, process.parentPid, &process::ProcessEntry::pid);
    // A parent of 0 is no process, and one that is not in the list leaves this null.
    const auto* parentEntry = parent != processes.end() && process.parentPid > 0 ? &*parent : nullptr;
    for (const auto& rule : rules_)
        if (rule.bundle.lexically_normal() == place)
            return process::claimOfProcess(process, bundle, &rule.rule, rules_, parentEntry);
    // A bundle the set does not know has no rule of its own, but the rules of the others still
    // take part.
    return process::claimOfProcess(process, bundle, nullptr, rules_, parentEntry);
}

std::vector<LeftoverName> GeneratedApplicationSet::leftoverNames(const fsys::path& bundle) const {
    const auto* application = find(bundle);
    if (!application) return {};
    std::vector<LeftoverName> names;
    for (const auto& [name, isProduct] : namesOf(*application)) {
        LeftoverName leftover{name, isProduct, {}};
        for (const auto& other : applications_) {
            // Applications of one package share their names by nature, so they do not count as
            // rivals.
            if (&other == application || other.isSameEntryPackage(*application)) continue;
            auto otherNames = namesOf(other);
            // Case is ignored here, so "Hexchat" of one application is also claimed by another's
            // "hexchat". Each display name is listed once, even when several of the other's names
            // match.
            if (std::ranges::any_of(otherNames, [&](const auto& known) { return isSameNameIgnoringCase(known.first, name); }) &&
                std::ranges::find(leftover.alsoClaimedBy, other.displayName) == leftover.alsoClaimedBy.end())
                leftover.alsoClaimedBy.push_back(other.displayName);
        }
        names.push_back(std::move(leftover));
    }
    return names;
}

}  // namespace velmar::desktop
