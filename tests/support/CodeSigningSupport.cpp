/*
 * Makes throwaway X.509 certificates with OpenSSL and puts certificates and tools where a test's
 * system root expects them. A new authority or leaf takes the same path: a fresh key, a
 * certificate filled in and signed, then two PEM files whose paths are handed back. A leaf reads
 * its issuer back from such files, so the authority has to be written first. A step that fails its
 * check throws, and OpenSSL objects in owning pointers are freed as the exception passes.
 */
#include "tests/support/CodeSigningSupport.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velmar::testing {

namespace {

const std::filesystem::path binaryFolder = VELMAR_BINARY_DIR;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// `what` names the step in the message: check(false, "sign") throws "making a test certificate
// failed: sign".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making a test certificate failed: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// One PEM object from a file, read with the matching OpenSSL reader.
template <class Object, class Reader, class Deleter>
std::unique_ptr<Object, Deleter> readPem(const std::filesystem::path& file, Reader reader, Deleter deleter) {
    // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose; an
    // open stream is closed even when a later check throws.
    std::unique_ptr<FILE, decltype(&std::fclose)> stream(std::fopen(file.c_str(), "r"), std::fclose);
    check(stream != nullptr, "open PEM file");
    // The null arguments mean no object to reuse, no passphrase callback and no data for it. The
    // PEM readers for certificates and private keys share this shape, which lets one template
    // serve both.
    std::unique_ptr<Object, Deleter> object(reader(stream.get(), nullptr, nullptr, nullptr), deleter);
    check(object != nullptr, "read PEM file");
    return object;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer comes before the subject here, the reverse of this function's own parameters. For
    // a self-signed certificate both are the same object.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed; -1 appends it
    // after the others.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` with this subject, issued by `issuer` (itself when null) and signed
// with `issuerKey`, valid from an hour ago for ten years.
Certificate issue(EVP_PKEY* key, const std::string& commonName, const std::string& team, X509* issuer,
                  EVP_PKEY* issuerKey, bool authority) {
    Certificate certificate(X509_new(), X509_free);
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // BN_bin2bn reads the first byte as the most significant. Clearing its top bit (0xff becomes
    // 0x7f) keeps the serial within 127 bits, so its DER form needs no extra zero byte to stay
    // positive.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    // Ten years of 365 days: 3650 * 86400 = 315360000 seconds from now.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3650L * 24 * 3600);
    // This points into the certificate, which keeps owning it, so the entries added below go
    // straight into its subject.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    auto add = [&](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
    };
    add("CN", commonName);
    if (!team.empty()) add("OU", team);
    add("O", "Velmar Tests");
    // The name is copied, so a self-issued certificate needs its subject complete by now; entries
    // added later would make issuer and subject differ.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(certificate.get(), key);
    X509* signer = issuer ? issuer : certificate.get();
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "codeSigning");
    }
    // Signing comes last because the signature covers the names, key, dates and extensions set
    // above. X509_sign returns the signature's length, hence the test for more than 0.
    check(X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0, "sign");
    return certificate;
}

// Replaces files of the same name. Both streams close before the caller gets the paths, so
// buffered output has been handed over by then.
CertificateFiles write(const std::filesystem::path& folder, const std::string& name, X509* certificate, EVP_PKEY* key) {
    std::filesystem::create_directories(folder);
    CertificateFiles files{folder / (name + ".pem"), folder / (name + ".key")};
    std::unique_ptr<FILE, decltype(&std::fclose)> certificateStream(std::fopen(files.certificate.c_str(), "w"),
                                                                    std::fclose);
    std::unique_ptr<FILE, decltype(&std::fclose)> keyStream(std::fopen(files.key.c_str(), "w"), std::fclose);
    check(certificateStream && keyStream, "open output");
    check(PEM_write_X509(certificateStream.get(), certificate) == 1, "write certificate");
    // The null cipher writes the key unencrypted, which lets readPem load it without a passphrase.
    check(PEM_write_PrivateKey(keyStream.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
    return files;
}

}  // namespace

CertificateFiles makeCertificateAuthority(const std::filesystem::path& folder, const std::string& name) {
    auto key = newKey();
    // With no issuer and its own key as the signing key, the certificate is self-signed; the empty
    // team leaves out the OU entry.
    auto certificate = issue(key.get(), name, "", nullptr, key.get(), true);
    return write(folder, name, certificate.get(), key.get());
}

CertificateFiles makeSigningLeaf(const CertificateFiles& authority, const std::filesystem::path& folder,
                                 const std::string& name, const std::string& team) {
    auto authorityCertificate = readPem<X509>(authority.certificate, PEM_read_X509, X509_free);
    auto authorityKey = readPem<EVP_PKEY>(authority.key, PEM_read_PrivateKey, EVP_PKEY_free);
    auto key = newKey();
    // The certificate carries the new key but is signed with the authority's, which is what chains
    // the leaf to it.
    auto certificate = issue(key.get(), name, team, authorityCertificate.get(), authorityKey.get(), false);
    return write(folder, name, certificate.get(), key.get());
}

void installTrustAnchor(const SystemPaths& paths, const std::filesystem::path& certificate) {
    auto folder = paths.codesignAnchorsFolder();
    std::filesystem::create_directories(folder);
    // Modes are set explicitly because the process's umask limits those of newly created folders.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    auto target = folder / certificate.filename();
    std::filesystem::copy_file(certificate, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms(0644));
}

CertificateFiles buildSigningAuthority() {
    return {binaryFolder / "signing" / "development-ca.pem", binaryFolder / "signing" / "development-ca.key"};
}

CertificateFiles buildSigningLeaf() {
    return {binaryFolder / "signing" / "developer.pem", binaryFolder / "signing" / "developer.key"};
}

std::filesystem::path buildToolsFolder() { return binaryFolder / "tools"; }

void installTools(const SystemPaths& paths) {
    auto folder = paths.toolsFolder();
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(buildToolsFolder())) {
        // The test follows symbolic links, so a link to a regular file is copied as a file;
        // subfolders are skipped.
        if (!entry.is_regular_file()) continue;
        std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Climbs from the tools folder and stops before the root, whose own mode stays as it was. With
    // tools in R/usr/libexec/velmar it opens that folder, R/usr/libexec and R/usr, since a user
    // needs search permission on each to reach a tool.
    for (auto path = folder; path != paths.root() && path.has_parent_path(); path = path.parent_path()) {
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
}

}  // namespace velmar::testing
