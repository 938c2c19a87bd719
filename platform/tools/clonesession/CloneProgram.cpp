#include "platform/tools/clonesession/CloneProgram.h"

#include <unistd.h>

#include "platform/process/ApplicationProcesses.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

CloneProgram::CloneProgram(const fsys::path& cloneBundle) {
    std::error_code error;
    bundle_ = fsys::weakly_canonical(cloneBundle, error);
    if (error) bundle_ = cloneBundle.lexically_normal();
    cloneFolder_ = cloneBundle.lexically_normal().parent_path();
    if (auto carried = desktop::readCarriedGeneratedApplication(cloneBundle)) {
        carried->bundle = bundle_;
        application_.emplace(std::vector<desktop::GeneratedApplicationRecord>{std::move(*carried)});
    }
}

namespace {

// The claim by the program's rule alone: every process of a clone's session works with the
// clone's data, which would claim them all.
process::ProcessEntry withoutCloneData(process::ProcessEntry process) {
    process.configHome.reset();
    return process;
}

}  // namespace

bool CloneProgram::runs(const process::ProcessEntry& process) const {
    if (process.executable) {
        const auto relative = process.executable->lexically_relative(bundle_);
        if (!relative.empty() && *relative.begin() != "..") return true;
    }
    return application_ && application_->claim(withoutCloneData(process), bundle_) != process::ProcessClaim::notClaimed;
}

std::optional<std::string> CloneProgram::otherCloneRunning(const std::vector<process::ProcessEntry>& processes) const {
    if (!application_) return std::nullopt;
    for (const auto& process : processes) {
        if (process.effectiveUid != ::geteuid()) continue;
        auto folder = process::cloneFolderOfProcess(process);
        if (!folder || *folder == cloneFolder_) continue;
        // The entry's program itself, whoever started it: another clone's start of it.
        if (application_->claim(withoutCloneData(process), bundle_) == process::ProcessClaim::claimed)
            return folder->filename().string();
    }
    return std::nullopt;
}

}  // namespace velmar::tools
