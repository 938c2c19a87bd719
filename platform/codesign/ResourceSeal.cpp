#include "platform/codesign/ResourceSeal.h"

#include <dirent.h>  // DT_* entry types
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <span>

#include "platform/codesign/CodeDirectory.h"
#include "platform/codesign/CodeLayout.h"
#include "platform/codesign/ConfinedFiles.h"
#include "platform/codesign/ContentHash.h"
#include "platform/codesign/ParallelWork.h"
#include "platform/codesign/Sha256.h"
#include "platform/codesign/SignatureStore.h"
#include "platform/contenthashes/Sha256Lanes.h"
#include "platform/fs/FolderWalk.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Base64.h"
#include "platform/values/Utf8.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

constexpr int maximumDepth = 128;

std::string lowerCaseExtension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The CDHash of a nested code folder's signature, when it is code and carries one.
Expected<std::optional<Bytes>> nestedCodeHash(int folderFd, const std::string& name) {
    auto extension = lowerCaseExtension(name);
    bool isCode = isCodeBundleExtension(extension) || (extension == "bundle" && hasBundleExecutable(folderFd));
    if (!isCode) return std::optional<Bytes>();
    auto directory = VELMAR_TRY(readBundleCodeDirectory(folderFd, signatureFolderOf(folderFd)));
    if (!directory) return std::optional<Bytes>();
    return std::optional<Bytes>(sha256(*directory));
}

// Files hashed by one worker in one go from one open folder.
constexpr std::size_t filesPerBatch = 32;

// Signed files up to this size are checked against their signature where they are met;
// larger ones wait until the parallel walk is done and get every thread for their pages.
constexpr std::uint64_t largestInlineSignedFile = 4 * signingPageSize;

// Files beyond this size that need their whole hash wait until the parallel walk is done and
// are hashed side by side with each other: beside small files a large one would hold its lane
// alone.
constexpr std::uint64_t largestInlineHashedFile = 128 * 1024;

// Why a file's entry waits for the parallel walk to end.
enum class Deferral { none, signedCode, wholeHash };

struct SealedFile {
    ResourceSeal::File entry;
    fs::FileStatus status;
    Deferral deferred = Deferral::none;
};

// The first failure of a parallel pass, by the path it happened at.
struct FirstFailure {
    std::mutex mutex;
    std::optional<Error> error;

    void record(const std::string& path, const Error& failure) {
        std::lock_guard lock(mutex);
        if (!error) error = Error{path + ": " + failure.message, failure.systemCode};
    }
};

// Whether the open file's contents are the ones its own signature binds.
Expected<bool> matchesOwnSignature(int fd, const fs::FileStatus& status, const CodeDirectory& directory) {
    auto hash = VELMAR_TRY(contentHash(fd, status.size, directory.executablePageSize));
    return hash == directory.executableHash;
}

// The code directory of a file's own signature when it binds contents of the file's size.
std::optional<CodeDirectory> bindingDirectory(const StoredSignature& signature, const fs::FileStatus& status) {
    auto directory = CodeDirectory::decode(signature.codeDirectory);
    if (!directory || directory->executableHash.empty() || directory->executableSize != status.size) return {};
    return std::move(*directory);
}

// Makes the seal's entry for one open regular file. A file with a signature of its own that
// binds it is sealed by the CDHash alone (compared with its contents first unless
// `signedFiles` says otherwise); any other file by its hash. With `mayDefer`, a large signed
// file that has to be read is only marked deferred. A file that needs its whole hash is left
// for the caller to hash (the answer says so).
enum class Sealing { done, needsWholeHash };

Expected<Sealing> sealFileExceptItsHash(int fd, const fs::FileStatus& status, SignedFileSealing signedFiles,
                                        bool mayDefer, const contenthashes::ContentHashRecord* recorded,
                                        SealedFile& sealed) {
    auto signature = VELMAR_TRY(readFileSignature(fd));
    sealed.deferred = Deferral::none;
    if (signature) {
        sealed.entry.signatureHash = sha256(signature->codeDirectory);
        auto directory = bindingDirectory(*signature, status);
        if (directory && signedFiles == SignedFileSealing::byItsSignature) return Sealing::done;
        if (directory) {
            if (mayDefer && status.size > largestInlineSignedFile) {
                sealed.deferred = Deferral::signedCode;
                return Sealing::done;
            }
            auto matches = VELMAR_TRY(matchesOwnSignature(fd, status, *directory));
            if (matches) return Sealing::done;
        }
    }
    if (const auto* known = recorded ? recorded->find(status) : nullptr; known && known->whole) {
        sealed.entry.hash.assign(known->whole->begin(), known->whole->end());
        return Sealing::done;
    }
    return Sealing::needsWholeHash;
}

// A file the copy's record knows in its present state, with no signature of its own, takes the
// recorded hash without being opened: one look at its status and one at its attributes, where
// opening, reading the attribute and closing would cost four calls. False leaves the file to
// be opened and sealed as any other.
bool sealedFromRecord(int folderFd, const std::string& name, const contenthashes::ContentHashRecord& recorded,
                      SealedFile& sealed) {
    auto status = fs::statAt(folderFd, name, false);
    if (!status || !status->isRegular()) return false;
    const auto* known = recorded.find(*status);
    if (!known || !known->whole) return false;
    auto signedCode = fs::hasAttributeAt(folderFd, name, signatureattribute::codeDirectory);
    if (!signedCode || *signedCode) return false;
    sealed.status = *status;
    sealed.deferred = Deferral::none;
    sealed.entry.hash.assign(known->whole->begin(), known->whole->end());
    return true;
}

// The whole hash of a file that sealFileExceptItsHash left unhashed.
Status hashWholeFile(int fd, const fs::FileStatus& status, SealedFile& sealed) {
    // Only a check against the file's own signature has read from it.
    if (sealed.entry.signatureHash && ::lseek(fd, 0, SEEK_SET) != 0) return unexpected(fs::systemError(errno));
    sealed.entry.hash = VELMAR_TRY(sha256OfFile(fd, status.size));
    return {};
}

Status sealFile(int fd, const fs::FileStatus& status, SignedFileSealing signedFiles, bool mayDefer,
                const contenthashes::ContentHashRecord* recorded, SealedFile& sealed) {
    auto sealing = VELMAR_TRY(sealFileExceptItsHash(fd, status, signedFiles, mayDefer, recorded, sealed));
    if (sealing == Sealing::done) return {};
    return hashWholeFile(fd, status, sealed);
}

// The files of a batch that need their whole hash, hashed side by side a few at a time.
class WaitingHashes {
public:
    // Takes the open file; hashes what waits once enough does. False when hashing failed,
    // recorded in `failed`.
    bool add(fs::UniqueFd fd, const fs::FileStatus& status, SealedFile& sealed, std::string path,
             FirstFailure& failed) {
        // As when read from the start: a file that became shorter is hashed as it is now.
        jobs_.push_back({fd.get(), 0, status.size, true, {}});
        files_.push_back({std::move(fd), &sealed, std::move(path)});
        return jobs_.size() < enough || hashWaiting(failed);
    }

    bool hashWaiting(FirstFailure& failed) {
        std::size_t failedJob = 0;
        if (auto hashed = hashSideBySide(jobs_, &failedJob); !hashed) {
            failed.record(files_[failedJob].path, hashed.error());
            return false;
        }
        for (std::size_t index = 0; index < jobs_.size(); ++index)
            files_[index].sealed->entry.hash.assign(jobs_[index].digest.begin(), jobs_[index].digest.end());
        jobs_.clear();
        files_.clear();
        return true;
    }

private:
    // Enough to keep the lanes full from one file to the next; few open files per thread.
    static constexpr std::size_t enough = 4 * contenthashes::sha256Lanes;

    struct File {
        fs::UniqueFd fd;
        SealedFile* sealed = nullptr;
        std::string path;
    };
    std::vector<HashJob> jobs_;
    std::vector<File> files_;
};

class BundleWalker {
public:
    BundleWalker(const std::set<std::string>& excluded, const std::filesystem::path& bundlePath,
                 CodeFingerprint* fingerprint)
        : excluded_(excluded), bundlePath_(bundlePath), fingerprint_(fingerprint) {}

    Status walk(int folderFd, const std::string& relative, int depth) {
        if (depth > maximumDepth) return failure(relative + ": the bundle is nested too deeply");
        if (fingerprint_) {
            if (auto status = fs::statFd(folderFd))
                fingerprint_->record(relative.empty() ? bundlePath_ : bundlePath_ / relative, *status);
        }
        auto entries = fs::listFolder(folderFd);
        if (!entries) return unexpected(fs::systemError(relative, entries.error().systemCode));

        BundleContents::Folder files{relative, {}};
        for (auto& [name, type] : *entries) {
            std::string path = joinRelative(relative, name);
            if (excluded_.contains(path)) continue;
            if (type == DT_UNKNOWN) {
                auto status = fs::statAt(folderFd, name, false);
                if (!status) return unexpected(fs::systemError(path, status.error().systemCode));
                type = IFTODT(status->mode);
            }
            if (type == DT_REG) {
                files.files.push_back(name);
            } else if (type == DT_LNK) {
                auto target = readLink(folderFd, name);
                if (!target) return unexpected(fs::systemError(path, target.error().systemCode));
                contents_.symlinks[path] = *target;
            } else if (type == DT_DIR) {
                fs::UniqueFd child(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!child) return unexpected(fs::systemError(path, errno));
                auto nested = nestedCodeHash(child.get(), name);
                if (!nested) return failure(path + ": " + nested.error().message);
                if (*nested) {
                    contents_.nested[path] = **nested;
                } else if (auto walked = walk(child.get(), path, depth + 1); !walked) {
                    return walked;
                }
            } else {
                contents_.unsupported.push_back(path);
            }
        }
        if (!files.files.empty()) contents_.folders.push_back(std::move(files));
        return {};
    }

    BundleContents take() { return std::move(contents_); }

private:
    static Expected<std::string> readLink(int folderFd, const std::string& name) {
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
        if (length < 0) return unexpected(fs::systemError(errno));
        target.resize(static_cast<std::size_t>(length));
        return target;
    }

    const std::set<std::string>& excluded_;
    const std::filesystem::path& bundlePath_;
    CodeFingerprint* fingerprint_;
    BundleContents contents_;
};

// Whether text comes back unchanged from an XML document: valid UTF-8 without control
// characters other than tab and line feed (a carriage return would be read as a line feed).
bool isXmlText(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 && byte != '\t' && byte != '\n') return false;
        auto character = utf8::next(text, at);
        if (!character || *character == 0xfffe || *character == 0xffff) return false;
    }
    return true;
}

constexpr std::string_view sealHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";

// Written by hand, not through the shared property-list writer: that one wraps and indents
// data differently, and the seal's bytes are hashed and scanned by countFiles.
class SealWriter {
public:
    SealWriter() {
        xml_.reserve(1 << 20);
        xml_ += sealHeader;
    }

    void open(std::string_view key) { append("\t<key>", key, "</key>\n\t<dict>\n"); }
    void close() { xml_ += "\t</dict>\n"; }

    Status openEntry(const std::string& key) {
        if (auto written = keyLine(key); !written) return written;
        xml_ += "\t\t<dict>\n";
        return {};
    }
    void closeEntry() { xml_ += "\t\t</dict>\n"; }

    void data(std::string_view key, const Bytes& value) {
        append("\t\t\t<key>", key, "</key>\n\t\t\t<data>");
        xml_ += base64::encode(value);
        xml_ += "</data>\n";
    }

    Status text(const std::string& key, const std::string& value) {
        if (auto written = keyLine(key); !written) return written;
        if (!isXmlText(value)) return failure("unsupported link target: " + key);
        xml_ += "\t\t<string>";
        appendEscaped(value);
        xml_ += "</string>\n";
        return {};
    }

    Bytes finish() {
        xml_ += "\t<key>version</key>\n\t<integer>2</integer>\n</dict>\n</plist>\n";
        return Bytes(xml_.begin(), xml_.end());
    }

private:
    void append(std::string_view before, std::string_view text, std::string_view after) {
        xml_ += before;
        xml_ += text;
        xml_ += after;
    }

    Status keyLine(const std::string& key) {
        if (!isXmlText(key)) return failure("unsupported file name: " + key);
        xml_ += "\t\t<key>";
        appendEscaped(key);
        xml_ += "</key>\n";
        return {};
    }

    void appendEscaped(std::string_view text) {
        for (char c : text) {
            switch (c) {
                case '&':
                    xml_ += "&amp;";
                    break;
                case '<':
                    xml_ += "&lt;";
                    break;
                case '>':
                    xml_ += "&gt;";
                    break;
                default:
                    xml_ += c;
            }
        }
    }

    std::string xml_;
};

const Bytes* dataOf(const plist::Value& dictionary, std::string_view key) {
    const plist::Value* value = dictionary.find(key);
    return value ? value->as<Bytes>() : nullptr;
}

}  // namespace

Expected<BundleContents> walkBundle(int bundleFd, const std::set<std::string>& excluded,
                                    const std::filesystem::path& bundlePath, CodeFingerprint* fingerprint) {
    BundleWalker walker(excluded, bundlePath, fingerprint);
    if (auto walked = walker.walk(bundleFd, "", 0); !walked) return unexpected(walked.error());
    return walker.take();
}

// A deferred file opened again: it must still be the file the walk met. The failure does
// not name the file.
Expected<fs::UniqueFd> reopenDeferred(int bundleFd, const std::string& path, const SealedFile& file) {
    auto fd = VELMAR_TRY(openConfined(bundleFd, path, O_RDONLY | O_NONBLOCK));
    auto status = fs::statFd(fd.get());
    if (!status || fs::identityOf(*status) != fs::identityOf(file.status))
        return failure("the file was replaced while the bundle was sealed");
    return fd;
}

// The large files deferred for their whole hash, hashed side by side on every thread. They
// finish the seal's work and may have the helpers the whole seal's bytes (`sealBytes`) were
// worth: judged by their own bytes alone, a few megabytes would be left to one thread while
// the others wait.
Status hashDeferredFiles(int bundleFd, const BundleContents& contents, std::vector<SealedFile>& sealed,
                         std::uint64_t sealBytes) {
    std::vector<std::pair<std::size_t, std::string>> deferred;  // slot and path
    std::size_t slot = 0;
    std::uint64_t bytes = 0;
    for (const auto& folder : contents.folders) {
        for (const auto& name : folder.files) {
            if (sealed[slot].deferred == Deferral::wholeHash) {
                deferred.emplace_back(slot, joinRelative(folder.relative, name));
                bytes += sealed[slot].status.size;
            }
            ++slot;
        }
    }
    constexpr std::size_t lanes = contenthashes::sha256Lanes;
    FirstFailure failed;
    forEachInParallel((deferred.size() + lanes - 1) / lanes, [&](std::size_t group) {
        const std::size_t first = group * lanes;
        const std::size_t count = std::min(lanes, deferred.size() - first);
        fs::UniqueFd fds[lanes];
        HashJob jobs[lanes];
        for (std::size_t lane = 0; lane < count; ++lane) {
            const auto& [fileSlot, path] = deferred[first + lane];
            auto fd = reopenDeferred(bundleFd, path, sealed[fileSlot]);
            if (!fd) return failed.record(path, fd.error());
            fds[lane] = std::move(*fd);
            // As when read from the start: a file that became shorter is hashed as it is now.
            jobs[lane] = {fds[lane].get(), 0, sealed[fileSlot].status.size, true, {}};
        }
        std::size_t failedJob = 0;
        if (auto hashed = hashSideBySide({jobs, count}, &failedJob); !hashed)
            return failed.record(deferred[first + failedJob].second, hashed.error());
        for (std::size_t lane = 0; lane < count; ++lane)
            sealed[deferred[first + lane].first].entry.hash.assign(jobs[lane].digest.begin(), jobs[lane].digest.end());
    }, std::max(bytes, sealBytes));
    if (failed.error) return unexpected(*failed.error);
    return {};
}

// What opening, reading and closing one file costs, in bytes hashed: many small files are
// worth several threads before their bytes are.
constexpr std::uint64_t bytesPerOpenedFile = 32 * 1024;

Expected<ResourceSeal> sealBundle(int bundleFd, const BundleContents& contents, const std::filesystem::path& bundlePath,
                                  CodeFingerprint* fingerprint, SignedFileSealing signedFiles,
                                  const contenthashes::ContentHashRecord* recorded) {
    // Files are hashed in batches of one folder, each opened once: a file is opened by its
    // name in the folder the batch holds, never again from the bundle's top.
    struct Batch {
        std::size_t folder;
        std::size_t first;
        std::size_t count;
        std::size_t slot;  // index of the batch's first file in `sealed`
    };
    std::vector<Batch> batches;
    std::size_t fileCount = 0;
    for (std::size_t folder = 0; folder < contents.folders.size(); ++folder) {
        const auto& names = contents.folders[folder].files;
        for (std::size_t first = 0; first < names.size(); first += filesPerBatch) {
            std::size_t count = std::min(filesPerBatch, names.size() - first);
            batches.push_back({folder, first, count, fileCount});
            fileCount += count;
        }
    }

    std::vector<SealedFile> sealed(fileCount);
    FirstFailure failed;
    forEachInParallel(batches.size(), [&](std::size_t index) {
        const Batch& batch = batches[index];
        const auto& folder = contents.folders[batch.folder];
        fs::UniqueFd opened;
        int folderFd = bundleFd;
        if (!folder.relative.empty()) {
            auto child = openConfined(bundleFd, folder.relative, O_RDONLY | O_DIRECTORY);
            if (!child) return failed.record(folder.relative, child.error());
            opened = std::move(*child);
            folderFd = opened.get();
        }
        WaitingHashes waiting;
        for (std::size_t i = 0; i < batch.count; ++i) {
            const std::string& name = folder.files[batch.first + i];
            SealedFile& file = sealed[batch.slot + i];
            if (recorded && sealedFromRecord(folderFd, name, *recorded, file)) {
                if (fingerprint) fingerprint->record(bundlePath / folder.relative / name, file.status);
                continue;
            }
            fs::UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) return failed.record(joinRelative(folder.relative, name), fs::systemError(errno));
            auto status = fs::statFd(fd.get());
            if (!status || !status->isRegular())
                return failed.record(joinRelative(folder.relative, name), Error{"not a regular file"});
            if (fingerprint) fingerprint->record(bundlePath / folder.relative / name, *status);
            file.status = *status;
            auto sealing = sealFileExceptItsHash(fd.get(), *status, signedFiles, true, recorded, file);
            if (!sealing) return failed.record(joinRelative(folder.relative, name), sealing.error());
            if (*sealing == Sealing::done) continue;
            if (status->size > largestInlineHashedFile) {
                file.deferred = Deferral::wholeHash;
                continue;
            }
            if (!waiting.add(std::move(fd), *status, file, joinRelative(folder.relative, name), failed)) return;
        }
        waiting.hashWaiting(failed);
    }, fileCount * bytesPerOpenedFile);
    if (failed.error) return unexpected(*failed.error);

    std::uint64_t sealBytes = fileCount * bytesPerOpenedFile;
    for (const auto& file : sealed) sealBytes += file.status.size;
    if (auto hashed = hashDeferredFiles(bundleFd, contents, sealed, sealBytes); !hashed)
        return unexpected(hashed.error());

    ResourceSeal seal;
    std::size_t slot = 0;
    for (const auto& folder : contents.folders) {
        for (const auto& name : folder.files) {
            SealedFile& file = sealed[slot++];
            std::string path = joinRelative(folder.relative, name);
            if (file.deferred == Deferral::signedCode) {
                // Large signed code: its pages are hashed on every thread, one file at a time.
                auto fd = reopenDeferred(bundleFd, path, file);
                if (!fd) return failure(path + ": " + fd.error().message, fd.error().systemCode);
                if (auto done = sealFile(fd->get(), file.status, signedFiles, false, recorded, file); !done)
                    return failure(path + ": " + done.error().message, done.error().systemCode);
            }
            seal.files.emplace(std::move(path), std::move(file.entry));
        }
    }
    seal.symlinks = contents.symlinks;
    seal.nested = contents.nested;
    return seal;
}

Status addWholeHashes(int bundleFd, const ResourceSeal& recorded, ResourceSeal& current) {
    for (auto& [path, file] : current.files) {
        if (!file.hash.empty()) continue;
        auto before = recorded.files.find(path);
        if (before == recorded.files.end() || before->second.hash.empty()) continue;
        auto fd = openConfined(bundleFd, path, O_RDONLY | O_NONBLOCK);
        if (!fd) return failure(path + ": " + fd.error().message, fd.error().systemCode);
        auto hash = sha256OfFile(fd->get());
        if (!hash) return failure(path + ": " + hash.error().message, hash.error().systemCode);
        file.hash = std::move(*hash);
    }
    return {};
}

Expected<Bytes> ResourceSeal::encode() const {
    // Written by hand: a bundle may hold tens of thousands of files, and the text is the
    // plain XML property-list form of a fixed shape.
    SealWriter writer;
    writer.open("files");
    for (const auto& [path, file] : files) {
        if (auto opened = writer.openEntry(path); !opened) return unexpected(opened.error());
        if (!file.hash.empty()) writer.data("hash", file.hash);
        if (file.signatureHash) writer.data("cdhash", *file.signatureHash);
        writer.closeEntry();
    }
    writer.close();
    writer.open("nested");
    for (const auto& [path, hash] : nested) {
        if (auto opened = writer.openEntry(path); !opened) return unexpected(opened.error());
        writer.data("cdhash", hash);
        writer.closeEntry();
    }
    writer.close();
    writer.open("symlinks");
    for (const auto& [path, target] : symlinks) {
        if (auto written = writer.text(path, target); !written) return unexpected(written.error());
    }
    writer.close();
    return writer.finish();
}

Expected<ResourceSeal> ResourceSeal::decode(const Bytes& bytes) {
    auto malformed = [] { return failure("the sealed resources are malformed"); };
    auto parsed = plist::parse(bytes);
    if (!parsed || !parsed->isDictionary()) return malformed();
    const auto* fileEntries = parsed->find("files") ? parsed->find("files")->as<plist::Dictionary>() : nullptr;
    const auto* linkEntries = parsed->find("symlinks") ? parsed->find("symlinks")->as<plist::Dictionary>() : nullptr;
    const auto* nestedEntries = parsed->find("nested") ? parsed->find("nested")->as<plist::Dictionary>() : nullptr;
    if (!fileEntries || !linkEntries || !nestedEntries) return malformed();

    ResourceSeal seal;
    for (const auto& [path, entry] : *fileEntries) {
        File file;
        if (entry.find("hash")) {
            const Bytes* hash = dataOf(entry, "hash");
            if (!hash || hash->empty()) return malformed();
            file.hash = *hash;
        }
        if (entry.find("cdhash")) {
            const Bytes* signatureHash = dataOf(entry, "cdhash");
            if (!signatureHash) return malformed();
            file.signatureHash = *signatureHash;
        }
        // A file is sealed by its hash, its signature, or both.
        if (file.hash.empty() && !file.signatureHash) return malformed();
        seal.files.emplace(path, std::move(file));
    }
    for (const auto& [path, target] : *linkEntries) {
        const auto* text = target.as<std::string>();
        if (!text) return malformed();
        seal.symlinks.emplace(path, *text);
    }
    for (const auto& [path, entry] : *nestedEntries) {
        const Bytes* hash = dataOf(entry, "cdhash");
        if (!hash) return malformed();
        seal.nested.emplace(path, *hash);
    }
    return seal;
}

std::optional<std::size_t> ResourceSeal::countFiles(const Bytes& bytes) {
    // In the written form every "<" of a name is escaped, so the markup is found as text:
    // the "files" dictionary opens right after the header and holds one "<dict>" per file.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string opening = std::string(sealHeader) + "\t<key>files</key>\n\t<dict>\n";
    auto full = [&]() -> std::optional<std::size_t> {
        auto seal = decode(bytes);
        if (!seal) return std::nullopt;
        return seal->files.size();
    };
    if (!text.starts_with(opening)) return full();
    const auto end = text.find("\n\t</dict>\n", opening.size() - 1);
    if (end == std::string_view::npos) return full();
    std::size_t count = 0;
    for (auto at = text.find("<dict>", opening.size()); at < end; at = text.find("<dict>", at + 1)) ++count;
    return count;
}

std::vector<std::string> sealDifferences(const ResourceSeal& recorded, const ResourceSeal& current,
                                         const std::filesystem::path& bundlePath) {
    std::vector<std::string> lines;
    auto compare = [&](const auto& before, const auto& after, const char* kind) {
        for (const auto& [path, value] : before) {
            auto found = after.find(path);
            if (found == after.end()) {
                lines.push_back(std::string(kind) + " missing: " + (bundlePath / path).string());
            } else if (!(found->second == value)) {
                lines.push_back(std::string(kind) + " modified: " + (bundlePath / path).string());
            }
        }
        for (const auto& [path, value] : after) {
            if (!before.contains(path)) lines.push_back(std::string(kind) + " added: " + (bundlePath / path).string());
        }
    };
    compare(recorded.files, current.files, "file");
    compare(recorded.symlinks, current.symlinks, "symbolic link");
    compare(recorded.nested, current.nested, "nested code");
    return lines;
}

bool linkLeavesBundle(const std::string& relativePath, const std::string& target) {
    if (target.empty() || target.front() == '/') return true;
    std::vector<std::string> components;
    auto parent = std::filesystem::path(relativePath).parent_path();
    for (const auto& part : parent) components.push_back(part.string());
    for (const auto& part : std::filesystem::path(target)) {
        std::string step = part.string();
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (components.empty()) return true;
            components.pop_back();
        } else {
            components.push_back(step);
        }
    }
    return false;
}

}  // namespace velmar::codesign
