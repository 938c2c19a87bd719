#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// What one run of codesign is asked to do.
struct CodesignOptions {
    enum class Mode { sign, verify, display };
    Mode mode = Mode::display;

    // Signing.
    std::string identity;  // "-" for ad hoc, else a PEM certificate file
    std::optional<std::string> keyFile;
    std::optional<std::string> identifier;
    std::optional<std::string> entitlementsFile;  // signing: a property list to embed
    bool runtime = false;
    bool force = false;
    // A record of the hashes a copy took (ditto --content-hashes): files still as the copy
    // left them are not read again. Signing only: nothing that checks reads it.
    std::optional<std::string> contentHashes;

    // Verification.
    bool deep = false;
    bool strict = false;

    // Display.
    std::optional<std::string> entitlementsOutput;  // "-" (or ":-") for standard output, else a file
    int verbosity = 0;

    std::vector<std::string> paths;
};

// Parses the arguments after the program name; the error's message says what is wrong.
Expected<CodesignOptions> parseCodesignOptions(const std::vector<std::string>& arguments);

inline constexpr char codesignUsage[] =
    "codesign [--force] --sign IDENTITY [--key KEY] [--identifier ID] [--entitlements FILE] "
    "[--options runtime] [--content-hashes RECORD] PATH ...\n"
    "       codesign --verify [--deep] [--strict] [--verbose[=N]] PATH ...\n"
    "       codesign --display [--verbose[=N]] [--entitlements -] [--xml] PATH ...";

}  // namespace velmar::tools
