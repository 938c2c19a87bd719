/*
 * Loads a certificate and private key from PEM, makes detached CMS signatures with them, and
 * examines such signatures against a set of trust anchors. Loading checks that key and certificate
 * match, so signing can use the pair as it stands. Examination runs in a fixed order: parse,
 * verify the content, take the one signer, then build its chain. A problem in the first three
 * steps fails the call, while a chain that reaches no anchor is only reported in the details.
 * OpenSSL queues its errors per thread, so the code empties that queue where a call may have left
 * something behind.
 */
#include "platform/codesign/CmsSignature.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/fs/FileOps.h"

namespace velmar::codesign {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads directly from the caller's buffer without copying it, so `bytes` must outlive the
// result.
Bio memoryBio(const Bytes& bytes) {
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
}

std::string openSslReason() {
    // Takes the oldest queued error, usually the first cause, and drops the rest so that they are
    // not blamed on a later call.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::vector<std::string> subjectEntries(X509* certificate, int nid) {
    std::vector<std::string> values;
    X509_NAME* name = X509_get_subject_name(certificate);
    // Each search starts after the index it is given, so -1 begins at the first entry. A subject
    // with two units yields both, in certificate order.
    for (int index = X509_NAME_get_index_by_NID(name, nid, -1); index >= 0;
         index = X509_NAME_get_index_by_NID(name, nid, index)) {
        unsigned char* text = nullptr;
        int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
        // A negative length means the conversion failed; that entry is skipped and `text` is still
        // null, which OPENSSL_free accepts.
        if (length >= 0) values.emplace_back(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
        OPENSSL_free(text);
    }
    return values;
}

// The common name, or the whole subject on one line when there is none.
std::string authorityName(X509* certificate) {
    auto names = subjectEntries(certificate, NID_commonName);
    if (!names.empty()) return names.front();
    char line[512];
    // Writes at most 511 characters and a terminator, so a longer subject is cut short.
    X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof line);
    return line;
}

Expected<std::vector<std::shared_ptr<X509>>> readCertificates(const Bytes& pem) {
    std::vector<std::shared_ptr<X509>> certificates;
    auto bio = memoryBio(pem);
    // The PEM reader passes over blocks of other kinds, so a private key in the same file does no
    // harm here. Running out of certificates is also how the loop ends, and it leaves an error in
    // the queue that has to be cleared.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate, X509_free);
    }
    ERR_clear_error();
    return certificates;
}

// Returns null when no key can be read; load() turns that into its own message.
std::shared_ptr<EVP_PKEY> readKey(const Bytes& pem) {
    auto bio = memoryBio(pem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    ERR_clear_error();
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

}  // namespace

Expected<SigningIdentity> SigningIdentity::load(const std::filesystem::path& certificateFile,
                                                const std::optional<std::filesystem::path>& keyFile) {
    auto certificateText = fs::readFile(certificateFile);
    if (!certificateText) return failure(certificateFile.string() + ": " + certificateText.error().message);
    auto certificates = readCertificates(*certificateText);
    if (!certificates || certificates->empty()) return failure(certificateFile.string() + ": no certificate found");
    std::shared_ptr<EVP_PKEY> key;
    if (keyFile) {
        auto keyText = fs::readFile(*keyFile);
        if (!keyText) return failure(keyFile->string() + ": " + keyText.error().message);
        key = readKey(*keyText);
    } else {
        // Without a separate key file the certificate's text is scanned a second time, now for a
        // key block.
        key = readKey(*certificateText);
    }
    if (!key) return failure("no private key found for the signing certificate");

    SigningIdentity identity;
    identity.leaf_ = certificates->front();
    // The order in the file matters: of three certificates the first becomes the leaf and the
    // other two the chain.
    identity.chain_.assign(certificates->begin() + 1, certificates->end());
    identity.key_ = key;
    // Compares the certificate's public key with the key read. Without this, a mismatched pair
    // would only come to light when signing.
    if (X509_check_private_key(identity.leaf_.get(), identity.key_.get()) != 1) {
        ERR_clear_error();
        return failure("the private key does not belong to the signing certificate");
    }
    return identity;
}

std::optional<std::string> SigningIdentity::teamIdentifier() const {
    auto units = subjectEntries(leaf_.get(), NID_organizationalUnitName);
    if (units.empty()) return std::nullopt;
    return units.front();
}

Expected<Bytes> SigningIdentity::sign(const Bytes& content) const {
    // The stack only borrows the certificates, which chain_ keeps owning, so its deleter frees the
    // stack and not the elements.
    std::unique_ptr<STACK_OF(X509), decltype([](STACK_OF(X509) * s) { sk_X509_free(s); })> extra(sk_X509_new_null());
    for (const auto& certificate : chain_) sk_X509_push(extra.get(), certificate.get());
    auto data = memoryBio(content);
    // CMS_DETACHED leaves the content out of the result, and CMS_BINARY keeps line endings from
    // being translated before hashing. Verification has to pass CMS_BINARY as well, or it would
    // hash different bytes.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(leaf_.get(), key_.get(), extra.get(), data.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP),
        CMS_ContentInfo_free);
    if (!cms) return failure("signing failed: " + openSslReason());
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the output itself; it is copied into `out` and then
    // released with OPENSSL_free.
    int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) return failure("signing failed: " + openSslReason());
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

Expected<SignerDetails> examineSignature(const Bytes& cmsBytes, const Bytes& content, const TrustAnchors& anchors) {
    // The parser advances the pointer it is given, so it gets a separate cursor.
    const unsigned char* cursor = cmsBytes.data();
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(cmsBytes.size())), CMS_ContentInfo_free);
    if (!cms) {
        ERR_clear_error();
        return failure("the signature is not readable");
    }
    // First the signature itself, against the certificate it names; the chain comes after.
    auto data = memoryBio(content);
    // CMS_NO_SIGNER_CERT_VERIFY limits this call to the signature over the content. The signer's
    // chain is judged below, where a failure is reported without failing the call.
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        return failure("invalid signature (code or signature have been modified): " + openSslReason());
    }
    // The signers are known only after CMS_verify has succeeded. They are borrowed from `cms`, so
    // only the stack is freed, and `leaf` is valid as long as `cms` lives.
    std::unique_ptr<STACK_OF(X509), decltype([](STACK_OF(X509) * s) { sk_X509_free(s); })> signers(
        CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) return failure("the signature must have exactly one signer");
    X509* leaf = sk_X509_value(signers.get(), 0);
    // Here each certificate comes with a reference of its own, so the deleter releases the
    // elements too. The stack may be null, hence the test in the loop below.
    std::unique_ptr<STACK_OF(X509), decltype([](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); })> carried(
        CMS_get1_certs(cms.get()));

    SignerDetails details;
    details.organizationalUnits = subjectEntries(leaf, NID_organizationalUnitName);

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(anchors.makeStore(), X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    // The carried certificates serve only as candidates for intermediates; the chain must end in
    // the store. The context refers to the store, leaf and stack, so it is declared after them and
    // destroyed first.
    X509_STORE_CTX_init(context.get(), store.get(), leaf, carried.get());
    // A code-signing leaf has no S/MIME or TLS purpose; any anchor in the folder ends a chain.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
    // Lets a certificate in the store end the chain even when it is not self-signed, such as an
    // intermediate.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (!anchors.empty() && X509_verify_cert(context.get()) == 1) {
        details.chainsToAnchor = true;
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
        for (int i = 0; i < sk_X509_num(chain); ++i)
            details.authorities.push_back(authorityName(sk_X509_value(chain, i)));
    } else {
        details.chainProblem = anchors.empty() ? "no trust anchors are installed"
                                               : X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
        // Name the chain as far as the signature carries it: follow issuers among its certificates.
        X509* current = leaf;
        // With leaf, intermediate and self-signed root carried, this names all three and stops at
        // the root; without the root it names two. The limit of ten ends the walk when
        // certificates name each other as issuer.
        for (int depth = 0; current && depth < 10; ++depth) {
            details.authorities.push_back(authorityName(current));
            if (X509_check_issued(current, current) == X509_V_OK) break;
            X509* issuer = nullptr;
            for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
                X509* candidate = sk_X509_value(carried.get(), i);
                // This matches names and key identifiers but checks no signature, so the
                // authorities listed on this path are informative only; chainsToAnchor stays
                // false.
                if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK) issuer = candidate;
            }
            current = issuer;
        }
    }
    ERR_clear_error();
    return details;
}

}  // namespace velmar::codesign
