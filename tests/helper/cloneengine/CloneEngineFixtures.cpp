/*
 * Supplies the scripted tool runner, canned tool output and on-disk fixtures with which clone
 * engine tests run without calling real signing tools. makeHome and makeBundle lay out real
 * folders, and makeEngine then builds an engine whose commands go to the runner it is given.
 * ScriptedCommandRunner records each command and passes it to a responder; cleanSignatureResponder
 * is a ready-made one, composed from toolOutput and codesignDisplay. The recorded calls and
 * environments sit behind one mutex and are read back as copies once the engine has run.
 */
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/system/SystemTools.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::helper::testing {

Expected<CommandResult, CommandFailure> ScriptedCommandRunner::run(const std::filesystem::path& executable,
                                                                   const std::vector<std::string>& arguments,
                                                                   const CancellationCheck&, const InheritedDescriptors&) const {
    {
        // The lock covers the recording alone. The responder runs after this block ends, so it can
        // call calls() or start another command without deadlocking on the non-recursive mutex.
        // Commands on several threads can therefore be inside the responder at once, and it must
        // guard any state it shares.
        std::lock_guard guard(lock_);
        std::vector<std::string> call{executable.string()};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls_.push_back(std::move(call));
        // The empty entry keeps environments_ as long as calls_, so index i describes the same
        // command in both vectors.
        environments_.emplace_back();
    }
    return responder_(executable.string(), arguments);
}

Expected<CommandResult, CommandFailure> ScriptedCommandRunner::runBounded(const std::filesystem::path& executable,
                                                                          const std::vector<std::string>& arguments,
                                                                          const BoundedRun& bounds) const {
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> call{executable.string()};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls_.push_back(std::move(call));
        // Of the bounds, only the environment is kept. The responder gets just the executable and
        // arguments, so a script cannot react to the other limits.
        environments_.emplace_back(bounds.environment);
    }
    return responder_(executable.string(), arguments);
}

std::vector<std::optional<std::vector<std::string>>> ScriptedCommandRunner::environments() const {
    // Returning a copy made under the lock gives the test a snapshot that later commands cannot
    // change or invalidate.
    std::lock_guard guard(lock_);
    return environments_;
}

std::vector<std::vector<std::string>> ScriptedCommandRunner::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

CommandResult toolOutput(int status, const std::string& standardOutput, const std::string& standardError) {
    return {bytesOf(standardOutput), bytesOf(standardError), status};
}

// The flags value joins two bits, 0x2 for ad hoc and 0x10000 for runtime. A default signature
// therefore prints 0x2(adhoc), and setting runtime as well prints 0x10002(adhoc,runtime). The
// number and the words in brackets must stay in step.
std::string codesignDisplay(const DisplayedSignature& signature) {
    std::string flags = signature.adHoc ? (signature.runtime ? "0x10002(adhoc,runtime)" : "0x2(adhoc)")
                                        : (signature.runtime ? "0x10000(runtime)" : "0x0(none)");
    std::string text = "Executable=/Applications/Sample.app/Contents/MacOS/Sample\n"
                       "Identifier=com.example.Sample\n"
                       "Format=app bundle with ELF\n"
                       "CodeDirectory v=20500 size=412 flags=" + flags + " hashes=3+1 location=bundle\n"
                       "Hash type=sha256 size=32\n";
    // An ad hoc signature has no certificate, so it prints no Authority line. The team is
    // independent of this choice and prints as "not set" when absent.
    text += signature.adHoc ? "Signature=adhoc\n" : "Signature size=1834\nAuthority=Velmar Development Leaf\n";
    text += "Info.plist entries=6\n";
    text += "TeamIdentifier=" + signature.team.value_or("not set") + "\n";
    text += "Sealed Resources version=2 files=2\nInternal requirements count=0 size=12\n";
    return text;
}

bool asksForEntitlements(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--entitlements") != arguments.end();
}

std::string entitlementsXml(const plist::Dictionary& entitlements) {
    // No entitlements means no output at all, not an XML document holding an empty dictionary.
    return entitlements.empty() ? std::string() : *plist::toXml(plist::Value(entitlements));
}

CommandResult cleanSignatureResponder(const std::string& executable, const std::vector<std::string>& arguments) {
    if (executable == tool::codesign) {
        // The report goes into standard error, where codesign writes it, while entitlements belong
        // to standard output and are empty here.
        return asksForEntitlements(arguments) ? toolOutput(0, "") : toolOutput(0, "", codesignDisplay({}));
    }
    // Every other tool succeeds silently whatever its arguments, so a test that needs a tool to
    // fail must bring its own responder.
    return toolOutput(0, "");
}

void writeInfoPlist(const std::filesystem::path& file, const plist::Dictionary& dictionary) {
    std::filesystem::create_directories(file.parent_path());
    auto written = plist::writeXmlFileAtomically(file, plist::Value(dictionary), 0644);
    // Throwing lets the helper be used from functions that return a value, where ASSERT macros do
    // not compile.
    if (!written) throw std::runtime_error("cannot write " + file.string() + ": " + written.error().message);
}

std::filesystem::path makeBundle(const std::filesystem::path& bundle, const BundleSpec& spec) {
    // The extra entries go in first, so the fields of the spec win over equal keys. An optional
    // field that is unset writes nothing, so a CFBundleName given in extraInfo survives when
    // spec.name is empty.
    plist::Dictionary info = spec.extraInfo;
    info["CFBundleIdentifier"] = spec.bundleIdentifier;
    info["CFBundleExecutable"] = spec.executableName;
    info["CFBundlePackageType"] = "APPL";
    if (spec.displayName) info["CFBundleDisplayName"] = *spec.displayName;
    if (spec.name) info["CFBundleName"] = *spec.name;
    if (spec.shortVersion) info["CFBundleShortVersionString"] = *spec.shortVersion;
    writeInfoPlist(bundle / "Contents" / "Info.plist", info);

    const auto executable = bundle / "Contents" / "MacOS" / spec.executableName;
    std::filesystem::create_directories(executable.parent_path());
    // copy_file creates no parent folders, hence the call before it. Overwriting lets a test build
    // a bundle again at the same path.
    if (spec.payload == PayloadKind::elf) {
        std::filesystem::copy_file(VELMAR_TEST_ELF_PAYLOAD, executable,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(executable.c_str(), 0755);
    } else {
        velmar::testing::writeTextFile(executable, "#!/bin/sh\nexit 0\n", 0755);
    }
    return bundle;
}

std::unique_ptr<CloneEngine> makeEngine(const std::filesystem::path& home, uid_t uid, gid_t gid,
                                        std::shared_ptr<const CommandRunning> runner,
                                        const SystemPaths& systemPaths, VolumeCapacitySource capacity) {
    auto configuration = CloneEngineConfiguration::forCaller(home, uid, gid, nullptr, std::move(runner), systemPaths);
    // This replaces whatever forCaller chose, even when the caller leaves the capacity argument at
    // its default.
    configuration.availableCapacity = std::move(capacity);
    // The build's own decoding program: the scripted runner stands in for the tools, not for it.
    configuration.imageDecoderProgram = velmar::testing::buildToolsFolder() / "imagedecode";
    return std::make_unique<CloneEngine>(std::move(configuration));
}

std::filesystem::path makeHome(const std::filesystem::path& parent, uid_t uid, gid_t gid) {
    const auto home = parent / "home";
    std::filesystem::create_directories(home);
    // The explicit chmod makes the mode exactly 0755, because the umask can narrow what
    // create_directories sets. Giving the folder to another user needs root, and without it the
    // helper throws.
    if (::chown(home.c_str(), uid, gid) != 0 || ::chmod(home.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + home.string() + " a home");
    return home;
}

std::optional<TestUser> caller() { return velmar::testing::testUser(); }

}  // namespace velmar::helper::testing
