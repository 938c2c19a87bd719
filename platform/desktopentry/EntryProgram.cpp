#include "platform/desktopentry/EntryProgram.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/process/ApplicationProcesses.h"

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

// A shell inside an interpreter inside a shell is as deep as entries go.
constexpr int deepestWrapping = 4;

bool isShell(std::string_view program) {
    auto name = fsys::path(program).filename().string();
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh" || name == "mksh";
}

bool isAssignment(std::string_view word) {
    auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    return std::ranges::all_of(word.substr(0, equals),
                               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

// Options of the interpreters that take the next word as their value.
bool takesValue(std::string_view interpreter, std::string_view option) {
    auto name = fsys::path(interpreter).filename().string();
    if (name.starts_with("python")) return option == "-W" || option == "-X" || option == "-Q";
    if (name.starts_with("node")) return option == "-r" || option == "--require";
    return false;
}

using Command = std::vector<std::string>;

std::optional<Command> ownProgramOf(const Command& words, int depth);

// The words from `at` on.
Command from(const Command& words, std::size_t at) { return Command(words.begin() + std::ptrdiff_t(at), words.end()); }

// What a shell runs: the "-c" line's one command, else the script it is given.
std::optional<Command> shellProgram(const Command& words, int depth) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "-c") {
            if (i + 1 >= words.size()) return std::nullopt;
            auto command = splitPlainShellCommand(words[i + 1]);
            if (!command) return std::nullopt;
            // "exec" and assignments in front of the command change nothing of what runs.
            auto start = std::ranges::find_if(*command, [](const std::string& w) { return w != "exec" && !isAssignment(w); });
            if (start == command->end()) return std::nullopt;
            return ownProgramOf(Command(start, command->end()), depth + 1);
        }
        if (word == "--") return i + 1 < words.size() ? std::optional(from(words, i + 1)) : std::nullopt;
        if (word.starts_with('-') || word.starts_with('+')) {
            // "-ec" and the like: "c" among the letters.
            if (!word.starts_with("--") && word.find('c') != std::string::npos) {
                auto rest = Command{words[0], "-c"};
                rest.insert(rest.end(), words.begin() + std::ptrdiff_t(i) + 1, words.end());
                return shellProgram(rest, depth);
            }
            continue;
        }
        return from(words, i);
    }
    return std::nullopt;
}

// The script another interpreter runs: its first word past its options.
std::optional<Command> interpreterScript(const Command& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--") return i + 1 < words.size() ? std::optional(from(words, i + 1)) : std::nullopt;
        if (word == "-c" || word == "-m" || word == "-e" || word == "-E" || word == "--eval") return std::nullopt;
        if (word == "-" ) return std::nullopt;
        if (word.starts_with('-')) {
            if (takesValue(words[0], word)) ++i;
            continue;
        }
        return from(words, i);
    }
    return std::nullopt;
}

std::optional<Command> ownProgramOf(const Command& words, int depth) {
    if (depth > deepestWrapping) return std::nullopt;
    auto program = execProgram(words);
    if (!program || program->empty()) return std::nullopt;
    // The command past env's words.
    auto at = std::ranges::find(words, *program);
    const Command command(at, words.end());
    if (!process::isInterpreterProgram(*program)) return command;
    auto inner = isShell(*program) ? shellProgram(command, depth) : interpreterScript(command);
    if (!inner || inner->empty() || inner->front().empty()) return std::nullopt;
    // A script run by an interpreter is the program; an interpreter again is looked through.
    if (process::isInterpreterProgram(inner->front())) return ownProgramOf(*inner, depth + 1);
    return inner;
}

}  // namespace

std::optional<std::vector<std::string>> splitPlainShellCommand(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            inWord = true;
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '`' || (line[j] == '$' && j + 1 < line.size() && line[j + 1] == '(')) return std::nullopt;
                if (line[j] == '\\' && j + 1 < line.size() && std::string_view("\"\\$`\n").find(line[j + 1]) != std::string_view::npos)
                    ++j;
                word += line[j];
            }
            if (j >= line.size()) return std::nullopt;
            inWord = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) return std::nullopt;
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else if (std::string_view(";|&<>()`\n{}").find(c) != std::string_view::npos ||
                   (c == '$' && i + 1 < line.size() && line[i + 1] == '(')) {
            return std::nullopt;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    // A program named by a variable is not told.
    if (words.front().find('$') != std::string::npos) return std::nullopt;
    return words;
}

std::optional<std::vector<std::string>> entryOwnProgramCommand(const std::vector<std::string>& execWords) {
    // Field codes name no program; the words are read as a launch without arguments runs them.
    return ownProgramOf(expandExecWords(execWords, {}), 0);
}

std::optional<std::string> entryOwnProgramWord(const std::vector<std::string>& execWords) {
    auto command = entryOwnProgramCommand(execWords);
    if (!command) return std::nullopt;
    return command->front();
}

std::optional<fsys::path> entryProgramPlace(std::string_view word, const fsys::path& workingFolder,
                                            const std::vector<fsys::path>& folders) {
    if (word.empty()) return std::nullopt;
    if (word.front() == '/') return fsys::path(word).lexically_normal();
    if (word.find('/') != std::string_view::npos) {
        if (workingFolder.empty() || !workingFolder.is_absolute()) return std::nullopt;
        return (workingFolder / word).lexically_normal();
    }
    return findProgram(word, folders);
}

std::optional<fsys::path> locateEntryProgram(std::string_view word, const fsys::path& workingFolder,
                                             const std::vector<fsys::path>& folders) {
    auto found = entryProgramPlace(word, workingFolder, folders);
    if (!found) return std::nullopt;
    std::error_code error;
    auto canonical = fsys::canonical(*found, error);
    if (error || !fsys::is_regular_file(canonical, error)) return std::nullopt;
    return canonical;
}

}  // namespace velmar::desktop
