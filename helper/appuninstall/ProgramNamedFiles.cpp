/*
 * Finds which of a set of file names are spelled out in the files of installed Debian packages.
 * programSourceFiles goes from package names to their sources and gathers the listed files of each
 * installed package built from those; namesSpelledByProgramFiles maps such files and compares each
 * run of name characters with the names wanted. Both take file contents only through
 * openRootsFile, which insists on a regular file owned by root that group and others cannot write.
 * Files that cannot be read are passed over, so a name missing from the result was not found,
 * which does not prove that no program uses it.
 */
#include "helper/appuninstall/ProgramNamedFiles.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/fs/ReadOnlyMapping.h"
#include "platform/fs/UniqueFd.h"
#include "platform/system/DebianPackageStatus.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

// A database file above 64 MiB is refused whole, not read in part.
constexpr std::uint64_t largestDatabaseFile = 64ull * 1024 * 1024;
// In characters, suffix included: "a.db" has four and is passed over, "ab.db" has five and is
// looked for.
constexpr std::size_t shortestNamedFile = 5;
// Files of these suffixes are sources a program's messages name, not files it writes.
constexpr std::array<std::string_view, 14> sourceSuffixes{".c",  ".h",  ".cc", ".cpp", ".cxx", ".hpp", ".hh",
                                                          ".vala", ".rs", ".go", ".py", ".java", ".js", ".S"};

// A root-owned file no one else can write, opened; none otherwise (nothing but a regular file
// is ever opened: a device's open may do something).
fs::UniqueFd openRootsFile(const fsys::path& path, struct stat& status) {
    // Looked at before the open, so that a device or FIFO is not opened. stat follows links, so a
    // link to a regular file is accepted and judged by its target.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Checked again on the descriptor, since the path may have changed after the first look;
    // status then describes the file really opened. Mode 0644 passes, while 0664 has the group's
    // write bit, 020, and is refused.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & 022) != 0)
        return {};
    return fd;
}

std::optional<std::string> readRootsFile(const fsys::path& path) {
    struct stat status {};
    auto fd = openRootsFile(path, status);
    if (!fd || static_cast<std::uint64_t>(status.st_size) > largestDatabaseFile) return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const auto read = ::read(fd.get(), text.data() + done, text.size() - done);
        // A file that ends before its stated size gives none, rather than a text padded with zero
        // bytes.
        if (read <= 0) return std::nullopt;
        done += static_cast<std::size_t>(read);
    }
    return text;
}

// The characters of a file's name, as a table: the scan goes through every byte of large files.
constexpr std::array<bool, 256> nameCharacters = [] {
    // "/" and "%" are left out, so "%s/ml.xspf" splits into "s" and "ml.xspf".
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[std::size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                                c == '_' || c == '-' || c == '+';
    return table;
}();

// Where char is signed, a byte of 0x80 or more would be a negative index without the cast.
bool isNameCharacter(char c) { return nameCharacters[static_cast<unsigned char>(c)]; }

// The parts of a file that hold a program's texts: an ELF file's read-only data (its code and
// writable data hold none), a script's or Python module's whole text; none for anything else.
std::vector<std::string_view> textsOf(std::string_view file, const fsys::path& path) {
    const auto name = path.filename().string();
    if (file.starts_with("#!") || name.ends_with(".py") || name.ends_with(".pyc")) return {file};
    // The size comes first, so that the class byte is there to be read. An ELF file that is not
    // 64-bit gives no texts.
    if (file.size() < sizeof(Elf64_Ehdr) || !file.starts_with(ELFMAG) || file[EI_CLASS] != ELFCLASS64) return {};
    Elf64_Ehdr header;
    // Copied out because the bytes of a file carry no promise of alignment for the structure.
    std::memcpy(&header, file.data(), sizeof header);
    const std::uint64_t tableSize = std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr);
    // The offset is compared before it is subtracted, so the unsigned difference cannot wrap. The
    // table size cannot overflow either, as e_shnum has only 16 bits.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > file.size() || tableSize > file.size() - header.e_shoff)
        return {};
    std::vector<std::string_view> texts;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr section;
        std::memcpy(&section, file.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof section);
        // In a usual program .rodata passes, .text falls out by its execute flag and .data by its
        // write flag.
        const bool readOnlyData = section.sh_type == SHT_PROGBITS && (section.sh_flags & SHF_ALLOC) != 0 &&
                                  (section.sh_flags & (SHF_WRITE | SHF_EXECINSTR)) == 0;
        // A section reaching past the end of the file is skipped and the others still count.
        if (readOnlyData && section.sh_offset <= file.size() && section.sh_size <= file.size() - section.sh_offset)
            texts.push_back(file.substr(section.sh_offset, section.sh_size));
    }
    return texts;
}

}  // namespace

std::vector<fsys::path> programSourceFiles(const std::vector<std::string>& packages, const SystemPaths& paths) {
    std::vector<fsys::path> files;
    auto status = readRootsFile(paths.resolve("/var/lib/dpkg/status"));
    if (!status) return files;
    const auto installed = debian::installedPackagesOf(*status);
    std::set<std::string> sources;
    // A package that is not installed adds no source. Going by source brings in sibling packages,
    // such as a library built along with the program.
    for (const auto& name : packages)
        if (const auto* package = debian::findInstalledPackage(installed, name)) sources.insert(package->source);
    // Each package's list, under its architecture where it has one ("libvlccore9:amd64.list").
    const auto lists = paths.resolve("/var/lib/dpkg/info");
    std::vector<std::string> listNames;
    std::error_code error;
    // A listing error ends the loop without an exception, and the names gathered so far are used.
    for (fsys::directory_iterator entry(lists, error), end; !error && entry != end; entry.increment(error))
        if (auto name = entry->path().filename().string(); name.ends_with(".list")) listNames.push_back(std::move(name));
    for (const auto& package : installed) {
        if (!sources.contains(package.source)) continue;
        // The character after the name must be "." or ":", so "libfoo" finds "libfoo:amd64.list"
        // but not "libfoo2.list".
        auto listName = std::ranges::find_if(listNames, [&](const std::string& name) {
            return name == package.name + ".list" || name.starts_with(package.name + ":");
        });
        if (listName == listNames.end()) continue;
        const auto list = readRootsFile(lists / *listName);
        if (!list) continue;
        for (std::size_t start = 0; start < list->size();) {
            auto end = list->find('\n', start);
            // The last line may lack its newline; it then ends with the text, and start moves past
            // the size and ends the loop.
            if (end == std::string::npos) end = list->size();
            if (end > start && (*list)[start] == '/') files.emplace_back(list->substr(start, end - start));
            start = end + 1;
        }
    }
    return files;
}

std::set<std::string> namesSpelledByProgramFiles(const std::vector<fsys::path>& files, const std::set<std::string>& wanted,
                                                 std::uint64_t byteBudget) {
    std::set<std::string> named;
    // Holds views into the strings of wanted, which has to stay unchanged while this runs.
    std::unordered_set<std::string_view> sought;
    // Only a run of a length sought is looked up.
    std::vector<bool> soughtLength;
    for (const auto& name : wanted) {
        if (name.size() < shortestNamedFile ||
            std::ranges::any_of(sourceSuffixes, [&](std::string_view suffix) { return name.ends_with(suffix); }))
            continue;
        sought.insert(name);
        // Indexed by length, hence one more than the longest name: "accels.scm" has 10 characters,
        // so the table grows to 11 and entry 10 is set.
        if (soughtLength.size() <= name.size()) soughtLength.resize(name.size() + 1);
        soughtLength[name.size()] = true;
    }
    // Counts the text looked through, not file sizes: an ELF file costs only its read-only
    // sections.
    std::uint64_t spent = 0;
    for (const auto& file : files) {
        // Found names are taken out of sought, so the remaining files need not be opened once it
        // is empty.
        if (sought.empty()) break;
        struct stat status {};
        auto fd = openRootsFile(file, status);
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (!fd || size == 0 || size > byteBudget || spent >= byteBudget) continue;
        // The texts below are views into this mapping, so it has to live until the file's scan is
        // over.
        fs::ReadOnlyMapping mapping(fd.get(), size);
        if (!mapping.bytes()) continue;
        const std::string_view bytes(reinterpret_cast<const char*>(mapping.bytes()), static_cast<std::size_t>(size));
        for (const auto text : textsOf(bytes, file)) {
            spent += text.size();
            // Every run of name characters, whole, looked up among the names sought.
            for (std::size_t at = 0; at < text.size();) {
                while (at < text.size() && !isNameCharacter(text[at])) ++at;
                const auto start = at;
                while (at < text.size() && isNameCharacter(text[at])) ++at;
                const auto length = at - start;
                // Spares hashing most runs. Since runs are compared whole, "xaccels.scm" does not
                // count as "accels.scm".
                if (length >= soughtLength.size() || !soughtLength[length]) continue;
                if (auto found = sought.find(text.substr(start, length)); found != sought.end()) {
                    // Copied into a string of its own, as the view it comes from belongs to
                    // wanted.
                    named.emplace(*found);
                    sought.erase(found);
                }
            }
        }
    }
    return named;
}

}  // namespace velmar::helper
