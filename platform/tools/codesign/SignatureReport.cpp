#include "platform/tools/codesign/SignatureReport.h"

#include <cstdio>

#include "platform/codesign/Sha256.h"

namespace velmar::tools {

std::string signatureReport(const codesign::SigningInfo& info) {
    std::string report;
    auto line = [&](const std::string& text) { report += text + "\n"; };
    // An unsigned int of 32 bits needs at most 8 hexadecimal digits and the NUL.
    char version[16];
    std::snprintf(version, sizeof version, "%x", static_cast<unsigned>(codesign::CodeDirectory::currentVersion));

    line("Executable=" + (info.mainExecutable.empty() ? info.codePath : info.mainExecutable).string());
    line("Identifier=" + info.identifier);
    line("Format=" + info.format);
    // Without sealed files the count is 0, giving "hashes=0+1"; with 12 it is "hashes=12+1".
    line("CodeDirectory v=" + std::string(version) + " size=" + std::to_string(info.codeDirectorySize) + " flags=" +
         codesign::describeFlags(info.flags) + " hashes=" + std::to_string(info.sealedFileCount.value_or(0)) +
         "+1 location=" + (info.isBundle ? "bundle" : "extended attributes"));
    line("Hash type=sha256 size=32");
    line("CDHash=" + codesign::hexOf(info.codeDirectoryHash));
    // An ad hoc signature names no signer, so it has neither a size line nor authorities.
    if (info.isAdHoc()) {
        line("Signature=adhoc");
    } else {
        line("Signature size=" + std::to_string(info.signatureSize));
        for (const auto& authority : info.authorities) line("Authority=" + authority);
    }
    line(info.infoPlistEntries ? "Info.plist entries=" + std::to_string(*info.infoPlistEntries)
                               : std::string("Info.plist=not bound"));
    line("TeamIdentifier=" + info.teamIdentifier.value_or("not set"));
    line(info.sealedFileCount ? "Sealed Resources version=2 files=" + std::to_string(*info.sealedFileCount)
                              : std::string("Sealed Resources=none"));
    line("Internal requirements count=0 size=12");
    return report;
}

}  // namespace velmar::tools
