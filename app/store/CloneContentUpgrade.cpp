/*
 * Decides whether a clone is offered its source application's newer version. One function finds
 * the registration the clone came from, another orders two version texts without turning digits
 * into numbers, and make combines the clone's state with that order into an offer or nothing.
 */
#include "app/store/CloneContentUpgrade.h"

#include <QString>
#include <algorithm>

#include "app/model/ApplicationRegistry.h"

namespace velmar::app {
namespace {

// Unlike the standard character functions, these range checks are defined for negative char values
// and ignore the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The digit run at `i` without its leading zeros; `i` moves past it.
std::string_view digitRun(std::string_view text, std::size_t& i) {
    auto start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    auto run = text.substr(start, i - start);
    // "007" gives "7", and "000" gives an empty view, which orders before any nonzero number.
    auto significant = run.find_first_not_of('0');
    return significant == std::string_view::npos ? std::string_view() : run.substr(significant);
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

std::optional<ApplicationDescriptor> matchedCloneSource(const std::vector<ApplicationDescriptor>& applications,
                                                        const CloneProfile& clone) {
    auto found = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
        return application.id == clone.sourceApplicationID &&
               (!clone.sourceApplicationBundleIdentifier ||
                equalIgnoringCase(application.bundleIdentifier, *clone.sourceApplicationBundleIdentifier));
    });
    if (found == applications.end()) return std::nullopt;
    return *found;
}

int compareVersions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            auto x = digitRun(a, i);
            auto y = digitRun(b, j);
            // Without leading zeros the longer run is the larger number, so runs of any length
            // compare without overflow. For 1.10 against 1.9 the lengths are 2 and 1, and 1.10
            // orders after.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (auto order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
            continue;
        }
        char x = lowered(a[i++]), y = lowered(b[j++]);
        if (x != y) return x < y ? -1 : 1;
    }
    // The text with characters left over orders after: 1.2.0 comes after 1.2.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::optional<CloneContentUpgrade> CloneContentUpgrade::make(const CloneProfile& clone,
                                                             const std::optional<ApplicationDescriptor>& source) {
    if (clone.installationState != CloneInstallationState::ready || !source) return std::nullopt;
    auto target = trimmed(source->version);
    auto current = trimmed(clone.version);
    if (target.empty() || current.empty() || compareVersions(target, current) <= 0) return std::nullopt;
    // The untrimmed target is kept because the upgrade run compares the daemon's answer with it
    // exactly.
    return CloneContentUpgrade{clone.id, clone.version, source->version};
}

}  // namespace velmar::app
