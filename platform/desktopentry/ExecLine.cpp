/*
 * Turns an Exec value into the separate words a process is started with; at no point are they
 * joined into a shell line. The quoting is undone first, then the field codes can be checked, and
 * last the launch's arguments and the entry's own values are put in, once or once per file.
 * Checking has to come before expanding, because expansion drops an unknown code silently. Finding
 * the program past env works on the words alone, and the functions share no state.
 */
#include "platform/desktopentry/ExecLine.h"

#include <algorithm>
#include <utility>

namespace velmar::desktop {

namespace {

bool isFileCode(char code) { return code == 'u' || code == 'U' || code == 'f' || code == 'F'; }

// The codes of the Desktop Entry Specification 1.5, the deprecated ones (dropped) included.
bool isKnownCode(char code) { return std::string_view("fFuUickdDnNvm%").find(code) != std::string_view::npos; }

bool isOption(const std::string& argument) { return argument.starts_with('-'); }

// "%%" is a plain percent sign, so both its characters are stepped over: "%%f" holds no code. A
// single "%" at the end of a word is none either.
bool hasFieldCode(const std::string& word) {
    for (std::size_t i = 0; i + 1 < word.size(); ++i)
        if (word[i] == '%') {
            if (word[i + 1] != '%') return true;
            ++i;
        }
    return false;
}

// The letter of the first file or URL code ('f', 'F', 'u' or 'U'); 0 when there is none.
char firstFileCode(const std::vector<std::string>& words) {
    for (const auto& word : words)
        for (std::size_t i = 0; i + 1 < word.size(); ++i) {
            if (word[i] != '%') continue;
            // The index moves past the letter whatever it is, so the second "%" of "%%f" cannot
            // start a code.
            if (isFileCode(word[++i])) return word[i];
        }
    return 0;
}

// The name of the program a word starts, without its folders.
std::string_view baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::vector<std::string>> splitExecLine(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                // Before any other character the backslash is kept: "a\b" in quotes stays a\b.
                word += exec[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            // The exchange leaves the word empty for the next one, which a plain move would not
            // promise.
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else if (c == '"') {
            // Opening a quote already makes a word, so "" gives an empty argument. Quotes may also
            // start midway: a"b c"d is the one word ab cd.
            quoted = inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    return words;
}

std::optional<std::string> execFieldCodeProblem(const std::vector<std::string>& words) {
    for (const auto& word : words)
        for (std::size_t i = 0; i + 1 < word.size(); ++i) {
            if (word[i] != '%') continue;
            const char code = word[++i];
            if (!isKnownCode(code)) return "the field code %" + std::string(1, code) + " is not one of the format's";
        }
    return std::nullopt;
}

std::vector<std::string> expandExecWords(const std::vector<std::string>& words,
                                         const std::vector<std::string>& launchArguments,
                                         const ExecFieldValues& values) {
    std::vector<std::string> command;
    bool placed = false;
    for (const auto& word : words) {
        if (word.size() == 2 && word[0] == '%' && isFileCode(word[1])) {
            // The arguments are given once; a second file code on the line adds nothing.
            if (placed) continue;
            placed = true;
            const bool givesOptions = std::ranges::any_of(launchArguments, isOption);
            // The size test keeps a "--" in the program's own place from counting. With "tool --
            // %F" and the arguments "-n" and "a" the command becomes "tool -n a --".
            if (givesOptions && command.size() > 1 && command.back() == "--") {
                command.insert(command.end() - 1, launchArguments.begin(), launchArguments.end());
            } else {
                command.insert(command.end(), launchArguments.begin(), launchArguments.end());
            }
            continue;
        }
        if (word == "%i") {
            // Alone, %i makes two words; inside a longer word only the icon's value is put in.
            if (!values.icon.empty()) command.insert(command.end(), {"--icon", values.icon});
            continue;
        }
        std::string expanded;
        std::vector<std::string> following;
        for (std::size_t i = 0; i < word.size(); ++i) {
            // A "%" that ends the word has no letter after it and is kept as it is.
            if (word[i] != '%' || i + 1 == word.size()) {
                expanded += word[i];
                continue;
            }
            switch (const char code = word[++i]) {
            case '%': expanded += '%'; break;
            case 'c': expanded += values.name; break;
            case 'k': expanded += values.location; break;
            case 'i': expanded += values.icon; break;
            default:
                if (isFileCode(code) && !placed) {
                    // Inside a word ("--file=%f"): the first argument there, the others after it.
                    placed = true;
                    // Without arguments the code vanishes but the text around it stays:
                    // "--file=%f" becomes "--file=".
                    if (!launchArguments.empty()) {
                        expanded += launchArguments.front();
                        following.assign(launchArguments.begin() + 1, launchArguments.end());
                    }
                }
            }
        }
        // A word of codes that stand for nothing is no word.
        if (!expanded.empty() || !hasFieldCode(word)) command.push_back(std::move(expanded));
        // The other arguments wait until the word is complete: "--file=%f" with a and b gives
        // "--file=a" and "b".
        command.insert(command.end(), following.begin(), following.end());
    }
    if (!placed) command.insert(command.end(), launchArguments.begin(), launchArguments.end());
    return command;
}

std::vector<std::vector<std::string>> expandExecCommands(const std::vector<std::string>& words,
                                                         const std::vector<std::string>& launchArguments,
                                                         const ExecFieldValues& values) {
    // The first file code decides, as it is the one that receives the arguments.
    const bool oneAtATime = firstFileCode(words) == 'f' || firstFileCode(words) == 'u';
    // An option belongs to the launch as a whole, so its arguments are not spread over several
    // commands.
    if (!oneAtATime || launchArguments.size() < 2 || std::ranges::any_of(launchArguments, isOption))
        return {expandExecWords(words, launchArguments, values)};
    std::vector<std::vector<std::string>> commands;
    for (const auto& argument : launchArguments) commands.push_back(expandExecWords(words, {argument}, values));
    return commands;
}

std::optional<std::string> execProgram(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    // Compared without folders, so "/usr/bin/env" counts as well.
    if (baseName(words.front()) != "env") return words.front();
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        // env's options that take the next word as their value.
        if (word == "-u" || word == "--unset" || word == "-C" || word == "--chdir") {
            ++i;
            continue;
        }
        // "--chdir=/tmp" carries its value in the same word and needs no skip. In "env -u LANG
        // LC_ALL=C tool" the words "-u" and "LANG" go together, then the assignment, and "tool" is
        // returned.
        if (word.starts_with('-') || word.find('=') != std::string::npos) continue;
        return word;
    }
    return std::nullopt;
}

}  // namespace velmar::desktop
