/*
 * Turns codesign's argument list into a CodesignOptions, or into an error that says what is wrong.
 * A single loop takes the arguments in order and stops at the first bad one. Whether the options
 * fit together is judged only after the loop, once the mode is known, so their order on the
 * command line does not matter.
 */
#include "platform/tools/codesign/CodesignOptions.h"
#include "platform/values/Try.h"

#include <charconv>

namespace velmar::tools {

Expected<CodesignOptions> parseCodesignOptions(const std::vector<std::string>& arguments) {
    CodesignOptions options;
    // Kept apart from options.mode, whose default of display would hide that no mode was given.
    std::optional<CodesignOptions::Mode> mode;
    // Means an input file when signing and an output when displaying. The mode may come later in
    // the arguments, so the value waits until the loop is over.
    std::optional<std::string> entitlements;
    auto setMode = [&](CodesignOptions::Mode chosen) -> Status {
        // Naming the same mode twice is allowed; only a second, different one is an error.
        if (mode && *mode != chosen) return failure("choose one of --sign, --verify and --display");
        mode = chosen;
        return {};
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Advances the loop's own index, so the value is not read again as an argument. The next
        // word is taken whatever it looks like, which lets "--sign -" pass "-" as the identity.
        auto value = [&]() -> Expected<std::string> {
            if (i + 1 >= arguments.size()) return failure(argument + " needs a value");
            return arguments[++i];
        };
        // Stays a success unless setMode refuses; the check at the end of the loop body covers all
        // three mode options.
        Status step;
        if (argument == "-f" || argument == "--force") {
            options.force = true;
        } else if (argument == "-s" || argument == "--sign") {
            auto identity = VELMAR_TRY(value());
            options.identity = identity;
            step = setMode(CodesignOptions::Mode::sign);
        } else if (argument == "--key") {
            auto key = VELMAR_TRY(value());
            options.keyFile = key;
        } else if (argument == "-i" || argument == "--identifier") {
            auto identifier = VELMAR_TRY(value());
            options.identifier = identifier;
        } else if (argument == "--entitlements") {
            auto file = VELMAR_TRY(value());
            entitlements = file;
        } else if (argument == "--content-hashes") {
            auto record = VELMAR_TRY(value());
            options.contentHashes = record;
        } else if (argument == "-o" || argument == "--options") {
            auto list = VELMAR_TRY(value());
            // The value is compared whole, so "runtime" is accepted and a comma-separated list is
            // not.
            if (list != "runtime") return failure("unknown signing option: " + list);
            options.runtime = true;
        } else if (argument == "-v" || argument == "--verify") {
            step = setMode(CodesignOptions::Mode::verify);
        } else if (argument == "-d" || argument == "--display") {
            step = setMode(CodesignOptions::Mode::display);
        } else if (argument == "--deep") {
            options.deep = true;
        } else if (argument == "--strict") {
            options.strict = true;
        } else if (argument == "--xml") {
            // Entitlements are always written as an XML property list.
        } else if (argument == "--verbose") {
            options.verbosity = 1;
        } else if (argument.starts_with("--verbose=")) {
            // "--verbose=" has 10 characters, so "--verbose=2" leaves "2". The number must use up
            // the whole text: "2x" stops early and an empty value has no digits, and both are
            // refused.
            auto text = std::string_view(argument).substr(10);
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.verbosity);
            if (error != std::errc() || end != text.data() + text.size()) return failure("bad verbosity: " + argument);
        } else if (argument == "--") {
            // Everything after "--" is a path, even if it begins with "-".
            options.paths.insert(options.paths.end(), arguments.begin() + static_cast<long>(i) + 1, arguments.end());
            // A lone "-" is no option and falls through to the paths.
            break;
        } else if (argument.starts_with("-") && argument != "-") {
            return failure("unknown option: " + argument);
        } else {
            options.paths.push_back(argument);
        }
        if (!step) return unexpected(step.error());
    }

    if (!mode) return failure("choose one of --sign, --verify and --display");
    options.mode = *mode;
    if (options.paths.empty()) return failure("no path given");
    bool signing = options.mode == CodesignOptions::Mode::sign;
    // --entitlements is missing here because display takes it too; it is settled below.
    if (!signing && (options.keyFile || options.identifier || options.runtime || options.force || options.contentHashes))
        return failure("signing options need --sign");
    if (options.mode != CodesignOptions::Mode::verify && (options.deep || options.strict))
        return failure("--deep and --strict go with --verify");
    if (entitlements) {
        if (signing) {
            options.entitlementsFile = entitlements;
        } else if (options.mode == CodesignOptions::Mode::display) {
            // Both spellings of standard output become "-", the only one writeEntitlements looks
            // for.
            options.entitlementsOutput = *entitlements == ":-" ? "-" : *entitlements;
        } else {
            return failure("--entitlements goes with --sign or --display");
        }
    }
    return options;
}

}  // namespace velmar::tools
