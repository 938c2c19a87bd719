/*
 * Walks a bundle and collects the code in it that can be signed on its own: folders with a
 * code-bundle extension and Mach-O files. Matches go into an ordered set, which drops duplicates
 * and is copied into the result. An error from the walk or from the Mach-O probe ends the search
 * without a partial list.
 */
#include "helper/cloneengine/SignableCodeItems.h"

#include <set>

#include "helper/cloneengine/BundleProbes.h"
#include "helper/shared/FileUtilities.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace {

bool hasCodeBundleExtension(const std::filesystem::path& folder, bool& isPlainBundle) {
    static const std::set<std::string, std::less<>> extensions{".app", ".appex", ".bundle",
                                                               ".framework", ".plugin", ".xpc"};
    auto extension = protocol::asciiLowercased(folder.extension().string());
    isPlainBundle = extension == ".bundle";
    return extensions.contains(extension);
}

}  // namespace

EngineResult<std::vector<std::filesystem::path>> signableCodeItems(const std::filesystem::path& bundle) {
    std::set<std::filesystem::path> taken;
    // Everything is met by descriptor beneath the bundle; links are never followed or taken.
    VELMAR_TRY(visitBundle(bundle, [&](const BundleItem& item) -> EngineResult<void> {
        if (item.relative.empty()) return {};
        if (item.status.isDirectory()) {
            bool isPlainBundle = false;
            // A plain .bundle folder may hold nothing but resources, so it must also look like an
            // application bundle; the other extensions are enough by themselves.
            if (hasCodeBundleExtension(item.path, isPlainBundle) && (!isPlainBundle || looksLikeApplicationBundle(item.path)))
                taken.insert(standardizedPath(item.path));
        } else if (item.status.isRegular()) {
            auto isCode = VELMAR_TRY(isMachOFileAt(item.parentFd, item.path.filename().string(), item.path));
            if (isCode) taken.insert(standardizedPath(item.path));
        }
        return {};
    }));
    return std::vector<std::filesystem::path>(taken.begin(), taken.end());
}

}  // namespace velmar::helper
