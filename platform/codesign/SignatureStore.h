#pragma once

#include <optional>
#include <string>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// A signature as it is stored. A bundle keeps its parts as files in its signature folder
// ("CodeDirectory", "CodeResources", "CodeSignature"); a lone file keeps them in its
// extended attributes "com.apple.cs.CodeDirectory" and "com.apple.cs.CodeSignature".
struct StoredSignature {
    Bytes codeDirectory;
    std::optional<Bytes> resources;  // bundles
    std::optional<Bytes> cms;        // identity signatures
};

namespace signaturefile {
inline constexpr char codeDirectory[] = "CodeDirectory";
inline constexpr char resources[] = "CodeResources";
inline constexpr char cms[] = "CodeSignature";
}  // namespace signaturefile

namespace signatureattribute {
inline constexpr char codeDirectory[] = "com.apple.cs.CodeDirectory";
inline constexpr char cms[] = "com.apple.cs.CodeSignature";
}  // namespace signatureattribute

// "Contents/_CodeSignature" when the bundle has a "Contents" folder, else "_CodeSignature".
std::string signatureFolderOf(int bundleFd);

// No value when the code carries no signature.
Expected<std::optional<Bytes>> readBundleCodeDirectory(int bundleFd, const std::string& signatureFolder);
Expected<std::optional<StoredSignature>> readBundleSignature(int bundleFd, const std::string& signatureFolder);
Expected<std::optional<StoredSignature>> readFileSignature(int fileFd);

// Replaces any earlier signature; a part the new one lacks is removed.
Status writeBundleSignature(int bundleFd, const std::string& signatureFolder, const StoredSignature& signature);
Status writeFileSignature(int fileFd, const StoredSignature& signature);

}  // namespace velmar::codesign
