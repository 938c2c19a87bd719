#include "helper/cloneengine/SignableCodeItems.h"

#include <set>

#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/FileUtilities.h"
#include "helper/protocol/TextNormalization.h"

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
    std::error_code error;
    // The iterator does not descend into links to folders.
    std::filesystem::recursive_directory_iterator walk(bundle, error);
    if (error) return std::vector<std::filesystem::path>();
    std::set<std::filesystem::path> taken;
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        const auto& item = walk->path();
        auto status = walk->symlink_status(error);
        if (error) break;
        if (std::filesystem::is_symlink(status)) continue;
        if (std::filesystem::is_directory(status)) {
            bool isPlainBundle = false;
            if (hasCodeBundleExtension(item, isPlainBundle) && (!isPlainBundle || looksLikeApplicationBundle(item)))
                taken.insert(standardizedPath(item));
        } else if (std::filesystem::is_regular_file(status)) {
            auto isCode = isMachOFile(item);
            if (!isCode) return unexpected(isCode.error());
            if (*isCode) taken.insert(standardizedPath(item));
        }
    }
    if (error) return unexpected(unexpectedFailure(Error{bundle.string() + ": " + error.message(), error.value()}));
    return std::vector<std::filesystem::path>(taken.begin(), taken.end());
}

}  // namespace velmar::helper
