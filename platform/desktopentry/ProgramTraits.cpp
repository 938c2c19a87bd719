#include "platform/desktopentry/ProgramTraits.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/desktopentry/LispCode.h"
#include "platform/desktopentry/PythonCode.h"
#include "platform/desktopentry/PythonImports.h"

namespace velmar::desktop {

namespace {

constexpr std::size_t largestScript = 4 * 1024 * 1024;

// Names after "~/." that every clone shares on purpose or that are moved anyway.
constexpr std::array<std::string_view, 14> sharedOnPurpose{
    "config",   "local",       "cache",        "icons",      "themes", "fonts",  "fonts.conf",
    "cursors", "Xauthority", "ICEauthority", "Xdefaults", "Xresources", "gtkrc", "gtkrc-2.0",
};
constexpr std::array<std::string_view, 3> homePrefixes{"~/.", "$HOME/.", "${HOME}/."};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '+';
}

void addHomeFiles(std::string_view text, std::set<std::string>& files) {
    for (auto prefix : homePrefixes) {
        for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
            auto start = at + prefix.size();
            auto end = start;
            while (end < text.size() && isNameCharacter(text[end])) ++end;
            auto name = text.substr(start, end - start);
            while (name.ends_with('.')) name.remove_suffix(1);
            if (name.empty() || name.starts_with('.') || isSharedHomeName(name)) continue;
            files.insert("." + std::string(name));
        }
    }
}

// A library's own name: "purple" of "libpurple.so.0"; empty for another name.
std::string_view libraryStem(std::string_view library) {
    if (!library.starts_with("lib")) return {};
    const auto end = library.find(".so");
    if (end == std::string_view::npos || end <= 3) return {};
    return library.substr(3, end - 3);
}

// ".purple" of libpurple standing alone in its texts (after a NUL or a "/", before a NUL or a
// "/"), as the library joins it to the home: the dot-folder it keeps there.
void addOwnDotFolder(std::string_view text, std::string_view stem, std::set<std::string>& files) {
    if (stem.size() < 3) return;
    const std::string name = "." + std::string(stem);
    for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const auto end = at + name.size();
        const bool startsAlone = at == 0 || text[at - 1] == '\0' || text[at - 1] == '/';
        const bool endsAlone = end == text.size() || text[end] == '\0' || text[end] == '/';
        if (startsAlone && endsAlone && !isSharedHomeName(stem)) {
            files.insert(name);
            return;
        }
    }
}

// A read-only map of a whole file.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& file) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            void* mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<const char*>(mapped);
                size_ = static_cast<std::size_t>(status.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }
    // The part at [offset, offset + length), or none past the end.
    std::optional<std::string_view> part(std::uint64_t offset, std::uint64_t length) const {
        if (offset > size_ || length > size_ - offset) return std::nullopt;
        return std::string_view(data_ + offset, static_cast<std::size_t>(length));
    }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// A script's text: no NULs in its first page.
bool isScriptText(std::string_view bytes) {
    return !bytes.empty() && bytes.size() <= largestScript && !contains(bytes.substr(0, 4096), std::string_view("\0", 1));
}

bool isElf64(std::string_view bytes) {
    return bytes.size() >= sizeof(Elf64_Ehdr) && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0 &&
           bytes[EI_CLASS] == ELFCLASS64 && bytes[EI_DATA] == ELFDATA2LSB;
}

// A NUL-ended name at `offset` of a string table.
std::string_view nameAt(std::string_view table, std::uint64_t offset) {
    if (offset >= table.size()) return {};
    auto rest = table.substr(static_cast<std::size_t>(offset));
    return rest.substr(0, std::min(rest.find('\0'), rest.size()));
}

// What an ELF file tells: its traits, the libraries it needs and where it looks for them first,
// and the Lisp it starts from (a program's, not a library's).
struct ElfImage {
    ProgramTraits traits;
    std::vector<std::string> needed;
    std::vector<std::string> runPath;
    std::vector<std::filesystem::path> lispFiles;
};

// `ownName`: a library's own name, whose dot-folder standing alone its texts may name; none for
// the program itself.
ElfImage readElf(const MappedFile& file, std::string_view ownName = {}) {
    ElfImage image;
    Elf64_Ehdr header;
    std::memcpy(&header, file.bytes().data(), sizeof header);
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0) return image;
    auto table = file.part(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr));
    if (!table) return image;
    auto section = [&](std::size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, table->data() + index * sizeof(Elf64_Shdr), sizeof entry);
        return entry;
    };
    // The string table a section links to.
    auto linkedStrings = [&](const Elf64_Shdr& entry) -> std::optional<std::string_view> {
        if (entry.sh_link >= header.e_shnum) return std::nullopt;
        const auto strings = section(entry.sh_link);
        return file.part(strings.sh_offset, strings.sh_size);
    };
    std::string_view sectionNames;
    if (header.e_shstrndx < header.e_shnum) {
        auto names = section(header.e_shstrndx);
        sectionNames = file.part(names.sh_offset, names.sh_size).value_or(std::string_view());
    }
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const auto entry = section(index);
        if (entry.sh_type == SHT_DYNAMIC && entry.sh_entsize == sizeof(Elf64_Dyn)) {
            auto dynamic = file.part(entry.sh_offset, entry.sh_size);
            auto names = linkedStrings(entry);
            if (!dynamic || !names) continue;
            for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic->size(); at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn item;
                std::memcpy(&item, dynamic->data() + at, sizeof item);
                auto value = nameAt(*names, item.d_un.d_val);
                if (item.d_tag == DT_NEEDED && !value.empty()) image.needed.emplace_back(value);
                if (item.d_tag == DT_RUNPATH || item.d_tag == DT_RPATH)
                    for (std::size_t from = 0; from <= value.size();) {
                        auto colon = std::min(value.find(':', from), value.size());
                        if (colon > from) image.runPath.emplace_back(value.substr(from, colon - from));
                        from = colon + 1;
                    }
            }
        } else if (entry.sh_type == SHT_PROGBITS && nameAt(sectionNames, entry.sh_name) == ".rodata") {
            if (auto data = file.part(entry.sh_offset, entry.sh_size)) {
                addHomeFiles(*data, image.traits.homeFiles);
                addOwnDotFolder(*data, ownName, image.traits.homeFiles);
                if (ownName.empty()) image.lispFiles = lispStartFiles(*data);
            }
        }
    }
    return image;
}

#if defined(__x86_64__)
constexpr char multiarch[] = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr char multiarch[] = "aarch64-linux-gnu";
#else
constexpr char multiarch[] = "";
#endif

// A library of the program's own: one found in its run path, one its package system says is of
// its making (by the name the program needs it by), or one named after it ("libgeany.so.0" of
// geany) in the system's library folders. The toolkit's libraries, shared by every program, say
// nothing of this one.
std::optional<std::filesystem::path> ownLibrary(const std::filesystem::path& program, const ElfImage& image,
                                                const std::string& library,
                                                const std::vector<std::filesystem::path>& ownLibraries) {
    std::error_code error;
    for (const auto& own : ownLibraries)
        if (own.filename() == library && std::filesystem::is_regular_file(own, error)) return own;
    for (auto folder : image.runPath) {
        for (std::string_view origin : {"${ORIGIN}", "$ORIGIN"})
            if (auto at = folder.find(origin); at != std::string::npos)
                folder.replace(at, origin.size(), program.parent_path().string());
        auto candidate = std::filesystem::path(folder) / library;
        if (folder.starts_with('/') && std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    // A name that short would take any library that begins like it ("x" and libxml2).
    const std::string name = program.filename().string();
    std::string_view stem = library;
    if (name.size() < 3 || !stem.starts_with("lib") || !stem.substr(3).starts_with(name)) return std::nullopt;
    const std::string machine = multiarch;
    for (const std::string& folder : {std::string("/usr/local/lib"), "/usr/lib/" + machine, "/lib/" + machine,
                                      std::string("/usr/lib"), std::string("/lib")}) {
        auto candidate = std::filesystem::path(folder) / library;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

void addHomeNamesOf(const std::vector<CodeScope>& scopes, ProgramTraits& traits) {
    for (const auto& scope : scopes) desktop::addHomeNamesOf(scope, traits.homeFiles);
}

}  // namespace

bool isSharedHomeName(std::string_view name) {
    return std::ranges::find(sharedOnPurpose, name) != sharedOnPurpose.end();
}

ProgramTraits& ProgramTraits::operator|=(const ProgramTraits& other) {
    homeFiles.insert(other.homeFiles.begin(), other.homeFiles.end());
    return *this;
}

ProgramTraits traitsOfText(std::string_view text) {
    ProgramTraits traits;
    addHomeFiles(text, traits.homeFiles);
    return traits;
}

bool isElfProgram(const std::filesystem::path& file) {
    MappedFile mapped(file);
    return isElf64(mapped.bytes());
}

ProgramTraits readProgramTraits(const std::filesystem::path& program, const std::vector<std::filesystem::path>& ownLibraries) {
    MappedFile file(program);
    const auto bytes = file.bytes();
    if (isElf64(bytes)) {
        auto image = readElf(file);
        for (const auto& library : image.needed)
            if (auto own = ownLibrary(program, image, library, ownLibraries)) {
                MappedFile libraryFile(*own);
                if (isElf64(libraryFile.bytes())) image.traits |= readElf(libraryFile, libraryStem(library)).traits;
            }
        for (const auto& lisp : image.lispFiles)
            if (auto text = readLispFile(lisp); text && mayNameHomeEntries(*text))
                addHomeNamesOf(lispFormScopes(*text), image.traits);
        return image.traits;
    }
    if (!isScriptText(bytes)) return {};
    auto traits = traitsOfText(bytes);
    // A Python program's launcher often only imports its application: the modules it imports
    // tell the rest, in their source or compiled.
    if (isPythonScript(program, bytes)) {
        if (mayNameHomeEntries(bytes)) addHomeNamesOf(pythonSourceScopes(bytes), traits);
        for (const auto& [module, code] : importedModules(program, bytes)) {
            if (module.extension() == ".pyc") {
                if (mayNameHomeEntries(code)) addHomeNamesOf(pythonCompiledScopes(code), traits);
            } else if (isScriptText(code)) {
                traits |= traitsOfText(code);
                if (mayNameHomeEntries(code)) addHomeNamesOf(pythonSourceScopes(code), traits);
            }
        }
    }
    return traits;
}

}  // namespace velmar::desktop
