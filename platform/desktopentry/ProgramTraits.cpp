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

#include "platform/desktopentry/PythonImports.h"

namespace velmar::desktop {

namespace {

constexpr std::size_t largestScript = 4 * 1024 * 1024;

struct SymbolRule {
    std::string_view text;
    bool prefix;  // else: anywhere in the (mangled) name
    bool ProgramTraits::*trait;
};

// A program that only reads the desktop's settings (a browser its proxy and fonts) keeps none
// of its own there: only writing a key counts.
constexpr std::array<std::string_view, 6> settingsWrites{
    "g_settings_set", "g_settings_bind", "g_settings_reset", "g_settings_apply", "dconf_client_write",
    "dconf_client_change",
};

// GLib's C++ binding (glibmm, giomm, gtkmm) is imported by its mangled names: its programs
// import Gtk::Application::run, not g_application_run, which the binding's library calls.
constexpr std::array<SymbolRule, 16> symbolRules{{
    {"g_application_run", true, &ProgramTraits::singleInstanceThroughBus},
    {"g_application_register", true, &ProgramTraits::singleInstanceThroughBus},
    {"_ZN3Gio11Application3runE", true, &ProgramTraits::singleInstanceThroughBus},
    {"_ZN3Gio11Application20register_applicationE", true, &ProgramTraits::singleInstanceThroughBus},
    {"_ZN3Gtk11Application3runE", true, &ProgramTraits::singleInstanceThroughBus},
    {"KDBusService", false, &ProgramTraits::singleInstanceThroughBus},
    {"g_get_user_config_dir", true, &ProgramTraits::usesXdgFolders},
    {"g_get_user_data_dir", true, &ProgramTraits::usesXdgFolders},
    {"g_get_user_cache_dir", true, &ProgramTraits::usesXdgFolders},
    {"g_get_user_state_dir", true, &ProgramTraits::usesXdgFolders},
    {"_ZN4Glib19get_user_config_dir", true, &ProgramTraits::usesXdgFolders},
    {"_ZN4Glib17get_user_data_dir", true, &ProgramTraits::usesXdgFolders},
    {"_ZN4Glib18get_user_cache_dir", true, &ProgramTraits::usesXdgFolders},
    {"_ZN4Glib18get_user_state_dir", true, &ProgramTraits::usesXdgFolders},
    {"QStandardPaths", false, &ProgramTraits::usesXdgFolders},
    {"KConfig", false, &ProgramTraits::usesXdgFolders},
}};

// A method of giomm's Gio::Settings that writes a key ("_ZN3Gio8Settings11set_booleanE…"); its
// readers are const ("_ZNK3Gio8Settings…") and not counted.
constexpr std::string_view bindingSettingsClass = "_ZN3Gio8Settings";
constexpr std::array<std::string_view, 4> bindingSettingsWrites{"set_", "bind", "reset", "apply"};

bool isBindingSettingsWrite(std::string_view name) {
    if (!name.starts_with(bindingSettingsClass)) return false;
    name.remove_prefix(bindingSettingsClass.size());
    const auto digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return false;
    name.remove_prefix(digits);
    return std::ranges::any_of(bindingSettingsWrites, [&](auto write) { return name.starts_with(write); });
}

// What a script names of the toolkits' single-instance applications and settings.
constexpr std::array<std::string_view, 3> scriptApplications{"Gio.Application", "Gtk.Application", "Adw.Application"};
constexpr std::array<std::string_view, 10> xdgNames{
    "XDG_CONFIG_HOME",     "XDG_DATA_HOME",     "XDG_CACHE_HOME",      "XDG_STATE_HOME",       "/.config/",
    ".local/share",        "get_user_config_dir", "get_user_data_dir", "get_user_cache_dir", "get_user_state_dir",
};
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

// The XDG names and home files of a text; nothing of applications (a program's data may
// quote any name).
ProgramTraits folderTraitsOf(std::string_view text) {
    ProgramTraits traits;
    traits.usesXdgFolders = std::ranges::any_of(xdgNames, [&](auto name) { return contains(text, name); });
    addHomeFiles(text, traits.homeFiles);
    return traits;
}

void applySymbol(std::string_view name, ProgramTraits& traits) {
    for (const auto& rule : symbolRules)
        if (rule.prefix ? name.starts_with(rule.text) : contains(name, rule.text)) traits.*rule.trait = true;
    // The settings database lies below the configuration folder.
    if (std::ranges::any_of(settingsWrites, [&](auto write) { return name.starts_with(write); }) ||
        isBindingSettingsWrite(name))
        traits.usesDesktopSettings = traits.usesXdgFolders = true;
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

// What an ELF file tells: its traits, the libraries it needs and where it looks for them first.
struct ElfImage {
    ProgramTraits traits;
    std::vector<std::string> needed;
    std::vector<std::string> runPath;
};

ElfImage readElf(const MappedFile& file, TraitsDepth depth) {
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
        if (entry.sh_type == SHT_DYNSYM && entry.sh_entsize == sizeof(Elf64_Sym)) {
            auto symbols = file.part(entry.sh_offset, entry.sh_size);
            auto names = linkedStrings(entry);
            if (!symbols || !names) continue;
            for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols->size(); at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                std::memcpy(&symbol, symbols->data() + at, sizeof symbol);
                if (symbol.st_shndx == SHN_UNDEF) applySymbol(nameAt(*names, symbol.st_name), image.traits);
            }
        } else if (entry.sh_type == SHT_DYNAMIC && entry.sh_entsize == sizeof(Elf64_Dyn)) {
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
        } else if (depth == TraitsDepth::everything && entry.sh_type == SHT_PROGBITS &&
                   nameAt(sectionNames, entry.sh_name) == ".rodata") {
            if (auto data = file.part(entry.sh_offset, entry.sh_size)) image.traits |= folderTraitsOf(*data);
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

// A library of the program's own: one found in its run path, or one named after it
// ("libgeany.so.0" of geany) in the system's library folders. The toolkit's libraries, shared
// by every program, say nothing of this one.
std::optional<std::filesystem::path> ownLibrary(const std::filesystem::path& program, const ElfImage& image,
                                                const std::string& library) {
    std::error_code error;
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

}  // namespace

bool isSharedHomeName(std::string_view name) {
    return std::ranges::find(sharedOnPurpose, name) != sharedOnPurpose.end();
}

ProgramTraits& ProgramTraits::operator|=(const ProgramTraits& other) {
    singleInstanceThroughBus |= other.singleInstanceThroughBus;
    usesDesktopSettings |= other.usesDesktopSettings;
    usesXdgFolders |= other.usesXdgFolders;
    homeFiles.insert(other.homeFiles.begin(), other.homeFiles.end());
    return *this;
}

ProgramTraits traitsOfText(std::string_view text) {
    ProgramTraits traits = folderTraitsOf(text);
    traits.singleInstanceThroughBus =
        std::ranges::any_of(scriptApplications, [&](auto name) { return contains(text, name); });
    traits.usesDesktopSettings =
        contains(text, "Gio.Settings") && (contains(text, ".set_") || contains(text, ".bind(") || contains(text, ".reset("));
    traits.usesXdgFolders |= traits.usesDesktopSettings;
    return traits;
}

bool isElfProgram(const std::filesystem::path& file) {
    MappedFile mapped(file);
    return isElf64(mapped.bytes());
}

ProgramTraits readProgramTraits(const std::filesystem::path& program, TraitsDepth depth) {
    MappedFile file(program);
    const auto bytes = file.bytes();
    if (isElf64(bytes)) {
        auto image = readElf(file, depth);
        for (const auto& library : image.needed)
            if (auto own = ownLibrary(program, image, library)) {
                MappedFile libraryFile(*own);
                if (isElf64(libraryFile.bytes())) image.traits |= readElf(libraryFile, depth).traits;
            }
        return image.traits;
    }
    if (!isScriptText(bytes)) return {};
    auto traits = traitsOfText(bytes);
    // A Python program's launcher often only imports its application: the modules it imports
    // tell the rest.
    if (isPythonScript(program, bytes))
        for (const auto& module : importedModuleFiles(program, bytes)) {
            MappedFile moduleFile(module);
            if (isScriptText(moduleFile.bytes())) traits |= traitsOfText(moduleFile.bytes());
        }
    return traits;
}

}  // namespace velmar::desktop
