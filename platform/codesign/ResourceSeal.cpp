#include "platform/codesign/ResourceSeal.h"

#include <dirent.h>  // DT_* entry types
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/codesign/CodeLayout.h"
#include "platform/codesign/ConfinedFiles.h"
#include "platform/codesign/ParallelWork.h"
#include "platform/codesign/Sha256.h"
#include "platform/codesign/SignatureStore.h"
#include "platform/fs/FolderWalk.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Base64.h"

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
    auto directory = readBundleCodeDirectory(folderFd, signatureFolderOf(folderFd));
    if (!directory) return unexpected(directory.error());
    if (!*directory) return std::optional<Bytes>();
    return std::optional<Bytes>(sha256(**directory));
}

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

        for (auto& [name, type] : *entries) {
            std::string path = joinRelative(relative, name);
            if (excluded_.contains(path)) continue;
            if (type == DT_UNKNOWN) {
                auto status = fs::statAt(folderFd, name, false);
                if (!status) return unexpected(fs::systemError(path, status.error().systemCode));
                type = IFTODT(status->mode);
            }
            if (type == DT_REG) {
                contents_.files.push_back(path);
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
        return {};
    }

    BundleContents take() {
        std::sort(contents_.files.begin(), contents_.files.end());
        return std::move(contents_);
    }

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
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n') return false;
            ++at;
            continue;
        }
        std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
        if (length == 0 || byte > 0xf4 || at + length > text.size()) return false;
        std::uint32_t point = byte & (0x7f >> length);
        for (std::size_t i = 1; i < length; ++i) {
            auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xc0) != 0x80) return false;
            point = (point << 6) | (next & 0x3f);
        }
        bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
        if (overlong || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff) || point == 0xfffe || point == 0xffff)
            return false;
        at += length;
    }
    return true;
}

class SealWriter {
public:
    SealWriter() {
        xml_.reserve(1 << 20);
        xml_ +=
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n";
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

Expected<ResourceSeal> sealBundle(int bundleFd, const BundleContents& contents, const std::filesystem::path& bundlePath,
                                  CodeFingerprint* fingerprint) {
    std::vector<ResourceSeal::File> hashed(contents.files.size());
    std::mutex failureMutex;
    std::optional<Error> firstFailure;
    auto fail = [&](const std::string& path, const Error& error) {
        std::lock_guard lock(failureMutex);
        if (!firstFailure) firstFailure = Error{path + ": " + error.message, error.systemCode};
    };
    forEachInParallel(contents.files.size(), [&](std::size_t index) {
        const std::string& path = contents.files[index];
        auto fd = openConfined(bundleFd, path, O_RDONLY | O_NONBLOCK);
        if (!fd) return fail(path, fd.error());
        auto status = fs::statFd(fd->get());
        if (!status || !status->isRegular()) return fail(path, Error{"not a regular file"});
        if (fingerprint) fingerprint->record(bundlePath / path, *status);
        auto hash = sha256OfFile(fd->get());
        if (!hash) return fail(path, hash.error());
        auto signature = readFileSignature(fd->get());
        if (!signature) return fail(path, signature.error());
        hashed[index].hash = std::move(*hash);
        if (*signature) hashed[index].signatureHash = sha256((*signature)->codeDirectory);
    });
    if (firstFailure) return unexpected(*firstFailure);

    ResourceSeal seal;
    for (std::size_t index = 0; index < hashed.size(); ++index)
        seal.files.emplace_hint(seal.files.end(), contents.files[index], std::move(hashed[index]));
    seal.symlinks = contents.symlinks;
    seal.nested = contents.nested;
    return seal;
}

Expected<Bytes> ResourceSeal::encode() const {
    // Written by hand: a bundle may hold tens of thousands of files, and the text is the
    // plain XML property-list form of a fixed shape.
    SealWriter writer;
    writer.open("files");
    for (const auto& [path, file] : files) {
        if (auto opened = writer.openEntry(path); !opened) return unexpected(opened.error());
        writer.data("hash", file.hash);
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
        const Bytes* hash = dataOf(entry, "hash");
        if (!hash) return malformed();
        File file{*hash, std::nullopt};
        if (entry.find("cdhash")) {
            const Bytes* signatureHash = dataOf(entry, "cdhash");
            if (!signatureHash) return malformed();
            file.signatureHash = *signatureHash;
        }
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
