/*
 * Gathers anchor certificates from PEM text or from a folder of PEM files, and puts them into an
 * OpenSSL store on request. loadFolder checks owner and mode of the folder and of each file it
 * reads, joins the contents in name order and hands them to fromPem, which parses them and
 * computes the digest. Since the digest depends on the order, the names are sorted first.
 */
#include "platform/codesign/TrustAnchors.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/codesign/ConfinedFiles.h"
#include "platform/codesign/Sha256.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

constexpr std::uint64_t maximumAnchorFileSize = 1024 * 1024;

// Anchors decide whom the daemon trusts: only root (or whoever runs us) may have written them.
bool isTrustworthy(const fs::FileStatus& status) {
    // Mode 0644 has no bit in common with the mask 022 and passes; 0664 leaves 020 and is refused.
    return (status.uid == 0 || status.uid == ::geteuid()) && (status.mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Expected<TrustAnchors> TrustAnchors::fromPem(const Bytes& pem) {
    TrustAnchors anchors;
    // The BIO reads the caller's bytes in place, so `pem` must stay alive until parsing ends.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        anchors.certificates_.emplace_back(certificate, X509_free);
    }
    Bytes all;
    for (const auto& certificate : anchors.certificates_) {
        // A null `der` makes i2d_X509 allocate the output itself, hence the OPENSSL_free in each
        // round.
        unsigned char* der = nullptr;
        int length = i2d_X509(certificate.get(), &der);
        if (length > 0) all.insert(all.end(), der, der + length);
        OPENSSL_free(der);
    }
    anchors.digest_ = sha256(all);
    return anchors;
}

Expected<TrustAnchors> TrustAnchors::loadFolder(const std::filesystem::path& folder) {
    fs::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFd) {
        if (errno == ENOENT) return TrustAnchors();
        return unexpected(fs::systemError(folder.string(), errno));
    }
    auto folderStatus = VELMAR_TRY(fs::statFd(folderFd.get()));
    if (!isTrustworthy(folderStatus)) return failure(folder.string() + ": the trust anchors folder is not protected");

    std::vector<std::string> names;
    std::error_code error;
    // The path serves only to list names; status and contents come through `folderFd`, the folder
    // whose owner and mode were checked.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    if (error) return unexpected(fs::systemError(folder.string(), error.value()));
    std::sort(names.begin(), names.end());

    Bytes pem;
    for (const auto& name : names) {
        if (name.starts_with(".")) continue;
        auto status = VELMAR_TRY(statConfined(folderFd.get(), name));
        if (!status || !status->isRegular()) continue;
        if (!isTrustworthy(*status)) return failure((folder / name).string() + ": the trust anchor is not protected");
        auto contents = VELMAR_TRY(readConfined(folderFd.get(), name, maximumAnchorFileSize));
        if (contents) {
            pem.insert(pem.end(), contents->begin(), contents->end());
            // Keeps the END line of a file without a final newline apart from the next file's
            // BEGIN line.
            pem.push_back('\n');
        }
    }
    return fromPem(pem);
}

// Adding a certificate takes a reference of the store's own, so the store may outlive this object.
X509_STORE* TrustAnchors::makeStore() const {
    X509_STORE* store = X509_STORE_new();
    for (const auto& certificate : certificates_) X509_STORE_add_cert(store, certificate.get());
    return store;
}

}  // namespace velmar::codesign
