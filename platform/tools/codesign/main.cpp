// codesign: signs code ad hoc or with a certificate, verifies signatures and displays them.

#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/codesign/CodeSigner.h"
#include "platform/codesign/CodeVerifier.h"
#include "platform/codesign/Sha256.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemPaths.h"
#include "platform/tools/codesign/CodesignOptions.h"
#include "platform/tools/codesign/SignatureReport.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/values/Try.h"

namespace {

using namespace velmar;
using tools::CodesignOptions;

constexpr char toolName[] = "codesign";

void printError(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

// The callers differ on failure: verify ends the run, display goes on with no anchors.
Expected<codesign::TrustAnchors> systemAnchors() {
    return codesign::TrustAnchors::load(SystemPaths::fromEnvironment());
}

// Ad hoc signing and showing a signature only hash: they read no OpenSSL configuration (nor
// the modules it may name), which costs more than hashing a small bundle.
void leaveCryptoConfigurationUnread() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

// Everything the paths share is loaded first, and a failure there ends the run before any path is
// signed. After that each path stands alone: a failure is printed, the remaining paths are still
// signed, and the exit status is 1.
int sign(const CodesignOptions& options) {
    std::optional<codesign::SigningIdentity> identity;
    // This has to come before signCode first uses OpenSSL, since configuration that has been
    // loaded cannot be left unread afterwards.
    if (options.identity == "-") leaveCryptoConfigurationUnread();
    if (options.identity != "-") {
        std::optional<std::filesystem::path> key;
        // Without --key the path stays empty, and load is told that no separate key file was
        // named.
        if (options.keyFile) key = *options.keyFile;
        auto loaded = codesign::SigningIdentity::load(options.identity, key);
        if (!loaded) return tools::reportFailure(toolName, loaded.error().message);
        identity = std::move(*loaded);
    }
    std::optional<contenthashes::ContentHashRecord> recorded;
    if (options.contentHashes) {
        auto read = contenthashes::readRecord(*options.contentHashes);
        if (!read) return tools::reportFailure(toolName, read.error().message);
        recorded = std::move(*read);
    }
    codesign::SigningRequest request;
    // The request only points at the identity and the recorded hashes, so both locals must outlive
    // the loop that signs. Null stands for ad hoc signing and for no record.
    request.identity = identity ? &*identity : nullptr;
    request.recordedHashes = recorded ? &*recorded : nullptr;
    request.identifier = options.identifier;
    request.runtime = options.runtime;
    request.replaceExisting = options.force;
    if (options.entitlementsFile) {
        auto entitlements = plist::readFile(*options.entitlementsFile);
        // A file that cannot be read and one whose top level is no dictionary get the same
        // message.
        if (!entitlements || !entitlements->isDictionary())
            return tools::reportFailure(
                toolName, *options.entitlementsFile + ": the entitlements are not a property-list dictionary");
        request.entitlements = std::move(*entitlements);
    }
    int status = 0;
    for (const auto& path : options.paths) {
        if (auto signed_ = codesign::signCode(path, request); !signed_) {
            printError(signed_.error().message);
            status = 1;
        } else if (options.verbosity > 0) {
            printError(path + ": signed");
        }
    }
    return status;
}

// Without anchors no path is checked at all. Otherwise every path is verified, and one failure
// among them is enough for exit status 1. Success prints nothing unless verbosity was asked for.
int verify(const CodesignOptions& options) {
    auto anchors = systemAnchors();
    if (!anchors) return tools::reportFailure(toolName, anchors.error().message);
    int status = 0;
    for (const auto& path : options.paths) {
        auto verified = codesign::verifyCode(path, *anchors, {options.deep, options.strict});
        if (!verified) {
            printError(verified.error().message);
            status = 1;
        } else if (options.verbosity > 0) {
            printError(path + ": valid on disk");
            printError(path + ": satisfies its Designated Requirement");
        }
    }
    return status;
}

Status writeEntitlements(const codesign::SigningInfo& info, const std::string& output) {
    std::string xml;
    // Code without entitlements leaves the text empty: nothing goes to standard output, while a
    // named file is still written, with no content.
    if (info.hasEntitlements) {
        auto text = VELMAR_TRY(plist::toXml(info.entitlements));
        xml = std::move(text);
    }
    if (output == "-") {
        // The display's other text goes to standard error, so standard output holds the XML alone
        // and can be piped.
        std::fwrite(xml.data(), 1, xml.size(), stdout);
        return {};
    }
    return fs::writeFileAtomically(output, bytesOf(xml), 0644);
}

int display(const CodesignOptions& options) {
    leaveCryptoConfigurationUnread();
    // Showing a signature needs no trust; without readable anchors nothing is trusted. They
    // are read only for the first signature that names a signer.
    std::optional<codesign::TrustAnchors> trusted;
    // Loads the anchors at the first call and hands out the same set afterwards. A failed load is
    // kept as an empty set, so it is not tried again for each path. The lambda refers to the local
    // above, which must live as long as the lambda is used.
    const codesign::TrustAnchorSource anchors = [&]() -> const codesign::TrustAnchors& {
        if (!trusted) {
            auto loaded = systemAnchors();
            trusted = loaded ? std::move(*loaded) : codesign::TrustAnchors();
        }
        return *trusted;
    };
    int status = 0;
    for (const auto& path : options.paths) {
        auto info = codesign::readSigningInformation(path, anchors);
        if (!info) {
            printError(info.error().message);
            status = 1;
            // A path that cannot be read does not keep the later ones from being shown.
            continue;
        }
        if (options.entitlementsOutput) {
            // With an entitlements output this one line replaces the full report and tells which
            // code the entitlements belong to. The path falls back to codePath where there is no
            // main executable.
            printError("Executable=" + (info->mainExecutable.empty() ? info->codePath : info->mainExecutable).string());
            if (auto written = writeEntitlements(*info, *options.entitlementsOutput); !written) {
                printError(written.error().message);
                status = 1;
            }
        } else {
            std::fputs(tools::signatureReport(*info).c_str(), stderr);
        }
    }
    return status;
}

// Large files are hashed through mappings of them; should one be cut short meanwhile, the read
// faults. That ends the run as a failure, as a short read would.
void hashThroughMappings() {
    struct sigaction action {};
    // The signal can arrive in the middle of any library call, so the handler keeps to write and
    // _exit, which are async-signal-safe. Stdio or exit could block on a lock the interrupted code
    // holds. The length leaves out the message's final NUL.
    action.sa_handler = [](int) {
        constexpr char message[] = "codesign: a file was cut short while it was read\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(1);
    };
    ::sigemptyset(&action.sa_mask);
    // Mappings are switched on only once the handler is in place; without it a truncated file
    // would kill the process with no message.
    if (::sigaction(SIGBUS, &action, nullptr) == 0) codesign::hashLargeFilesThroughMappings();
}

}  // namespace

// The set-up comes before the arguments are looked at because its order counts: the exit clean-up
// can only be declined before OpenSSL has initialised itself, and the fault handler must be ready
// before a file is hashed.
int main(int argc, char** argv) {
    // The system takes back everything at exit; OpenSSL's own clean-up of its tables would
    // cost about half a millisecond of every run.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    tools::keepHeapOnHugePages();
    hashThroughMappings();
    // Starts past the program name. A run without arguments gives an empty list, which the parser
    // refuses for want of a mode.
    auto options = tools::parseCodesignOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        printError(std::string(toolName) + ": " + options.error().message);
        // This call must not return, as the options are dereferenced right after it.
        tools::exitWithUsage(tools::codesignUsage);
    }
    // There is no default case, so a compiler can warn when a new mode is not handled. The return
    // below the switch is reached only by a value outside the enumeration.
    switch (options->mode) {
        case CodesignOptions::Mode::sign:
            return sign(*options);
        case CodesignOptions::Mode::verify:
            return verify(*options);
        case CodesignOptions::Mode::display:
            return display(*options);
    }
    return 1;
}
