#include "platform/desktopentry/LispCode.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

constexpr std::size_t largestLispText = 16 * 1024 * 1024;
// Of a program's read-only data: the folders and file names looked at, at most.
constexpr std::size_t largestNamedFolders = 32;
constexpr std::size_t largestNamedFiles = 16;

constexpr std::array<bool, 256> delimiters = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("()[]\";'`, \t\n\r\f")) table[c] = true;
    return table;
}();

bool isDelimiter(char c) { return delimiters[static_cast<unsigned char>(c)]; }

// Reads Lisp text, telling `events` what it meets in order: a top-level form's beginning and end
// (`formBegins()`, `formEnds()`), a symbol (`symbol(text, first)`, `first` where it is the first
// item of its list) and a string (`string(text)`), both inside a form only.
template <typename Events>
void readLisp(std::string_view text, Events& events) {
    std::size_t at = 0;
    long depth = 0;
    bool listBegins = false;
    auto readSymbol = [&](std::size_t start) {
        while (at < text.size() && !isDelimiter(text[at])) at += text[at] == '\\' ? 2 : 1;
        at = std::min(at, text.size());
        if (depth > 0) events.symbol(text.substr(start, at - start), listBegins);
        listBegins = false;
    };
    while (at < text.size()) {
        const char c = text[at];
        if (c == ';') {
            at = std::min(text.find('\n', at), text.size());
        } else if (c == '"') {
            // Its end: the first quote after an even run of backslashes.
            auto end = text.find('"', at + 1);
            while (end != std::string_view::npos) {
                std::size_t backslashes = 0;
                while (end - backslashes > at + 1 && text[end - backslashes - 1] == '\\') ++backslashes;
                if (backslashes % 2 == 0) break;
                end = text.find('"', end + 1);
            }
            end = std::min(end, text.size());
            if (depth > 0) events.string(text.substr(at + 1, end - at - 1));
            listBegins = false;
            at = end + 1;
        } else if (c == '(' || c == '[') {
            if (depth++ == 0) events.formBegins();
            listBegins = c == '(';
            ++at;
        } else if (c == ')' || c == ']') {
            if (depth > 0 && --depth == 0) events.formEnds();
            listBegins = false;
            ++at;
        } else if (c == '#' && at + 1 < text.size() && text[at + 1] == '@') {
            // A compiled file's documentation: "#@" and a count of the bytes that follow the count.
            std::size_t count = 0, digits = 0;
            at += 2;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
                count = count * 10 + std::size_t(text[at++] - '0');
                ++digits;
            }
            at = count == 0 && digits == 2 ? text.size() : std::min(text.size(), at + count);
        } else if (c == '?' && at + 1 < text.size()) {
            // A character: "?(" and "?\"" are no list and no string.
            const auto start = at;
            at += text[at + 1] == '\\' ? 3 : 2;
            readSymbol(start);
        } else if (isDelimiter(c)) {
            ++at;
        } else {
            readSymbol(at);
        }
    }
}

// The forms of a text as statements, with only what counts for the home's names: in Lisp a
// dot-name standing alone is a suffix ((concat name ".el"), a list of extensions beside a "~"
// of backups); only one joined as a path's part ("/.emacs.d/") counts.
struct FormReading {
    std::vector<CodeScope> scopes;
    CodeStatement form;

    void formBegins() { form = {}; }
    void formEnds() {
        if (!form.strings.empty()) scopes.push_back({std::move(form)});
    }
    void symbol(std::string_view symbol, bool) {
        if (isHomeWord(symbol)) form.words.emplace_back(symbol);
    }
    void string(std::string_view string) {
        if (!countsForHomeNames(string)) return;
        if (string.starts_with('.')) form.suffixes.emplace_back(string);
        form.strings.emplace_back(string);
    }
};

// The names (load "name") forms load.
struct LoadReading {
    std::vector<std::string> names;
    bool loads = false;

    void formBegins() {}
    void formEnds() {}
    void symbol(std::string_view symbol, bool first) { loads = first && symbol == "load"; }
    void string(std::string_view string) {
        if (loads) names.emplace_back(string);
        loads = false;
    }
};

std::optional<std::string> readPlainFile(const fsys::path& file) {
    std::error_code error;
    const auto size = fsys::file_size(file, error);
    if (error || !fsys::is_regular_file(file, error) || size > largestLispText) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    std::ifstream stream(file, std::ios::binary);
    if (!stream.read(text.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return text;
}

std::optional<std::string> readCompressedFile(const fsys::path& file) {
    std::error_code error;
    if (!fsys::is_regular_file(file, error)) return std::nullopt;
    gzFile compressed = ::gzopen(file.c_str(), "rb");
    if (!compressed) return std::nullopt;
    std::string text;
    char buffer[65536];
    int read = 0;
    while ((read = ::gzread(compressed, buffer, sizeof buffer)) > 0 && text.size() <= largestLispText)
        text.append(buffer, static_cast<std::size_t>(read));
    ::gzclose(compressed);
    if (read < 0 || text.size() > largestLispText) return std::nullopt;
    return text;
}

// The file of a name loaded from `folder`, as Emacs takes it: "startup" its compiled file, else
// its source, compressed or not. A file loaded by its full name ("loaddefs.el") is left out: it
// is the gathered definitions of other libraries, loaded only when asked for, not the program's.
std::optional<fsys::path> loadedFile(const fsys::path& folder, const std::string& name) {
    if (name.empty() || name.starts_with('/') || name.find("..") != std::string::npos || name.ends_with(".el"))
        return std::nullopt;
    std::error_code error;
    for (const char* suffix : {".elc", ".el", ".el.gz"})
        if (auto file = folder / (name + suffix); fsys::is_regular_file(file, error)) return file;
    return std::nullopt;
}

// The start file a program names, as it is: source, compressed or not.
std::optional<fsys::path> startFile(const fsys::path& folder, const std::string& name) {
    std::error_code error;
    for (const char* suffix : {"", ".gz"})
        if (auto file = folder / (name + suffix); fsys::is_regular_file(file, error)) return file;
    return std::nullopt;
}

}  // namespace

std::vector<CodeScope> lispFormScopes(std::string_view text) {
    FormReading reading;
    readLisp(text, reading);
    return std::move(reading.scopes);
}

std::vector<fsys::path> lispStartFiles(std::string_view readOnlyData) {
    std::vector<fsys::path> folders;
    std::vector<std::string> names;
    std::error_code error;
    for (std::size_t start = 0; start < readOnlyData.size();) {
        auto end = std::min(readOnlyData.find('\0', start), readOnlyData.size());
        const auto text = readOnlyData.substr(start, end - start);
        start = end + 1;
        if (text.starts_with('/') && text.size() < 256 && text.find(':') == std::string_view::npos &&
            folders.size() < largestNamedFolders && fsys::is_directory(fsys::path(text), error))
            folders.emplace_back(text);
        else if (text.size() > 3 && text.size() < 64 && text.ends_with(".el") && names.size() < largestNamedFiles &&
                 std::ranges::all_of(text, [](char c) { return !isDelimiter(c) && c != '/' && c != '\\'; }))
            names.emplace_back(text);
    }
    std::vector<fsys::path> files;
    for (const auto& name : names)
        for (const auto& folder : folders) {
            const auto start = startFile(folder, name);
            if (!start || std::ranges::find(files, *start) != files.end()) continue;
            const auto text = readLispFile(*start);
            if (!text) continue;
            files.push_back(*start);
            LoadReading loads;
            readLisp(*text, loads);
            for (const auto& loaded : loads.names) {
                if (files.size() >= largestLispFileCount) return files;
                if (auto file = loadedFile(folder, loaded); file && std::ranges::find(files, *file) == files.end())
                    files.push_back(*file);
            }
        }
    return files;
}

std::optional<std::string> readLispFile(const fsys::path& file) {
    return file.extension() == ".gz" ? readCompressedFile(file) : readPlainFile(file);
}

}  // namespace velmar::desktop
