/*
 * Makes a local certificate authority and a server certificate signed by it, then writes both
 * certificates and the server's key as PEM files. create_tls_files() drives the work: it looks for
 * existing files, makes the folder and two P-256 keys, and builds the CA certificate before the
 * server certificate, which needs it as issuer. Output files are opened only after both
 * certificates are signed, so a failure in OpenSSL's part leaves earlier files alone even with
 * `force`. The helpers report failure as null or false, and create_tls_files() turns that into the
 * error text.
 */
#include "tls_files.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Deleters that let unique_ptr own OpenSSL objects, so the early returns below release them.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// ERR_get_error() takes the oldest entry off this thread's queue, so a second call reports the
// next one, if there is one.
std::string openssl_error()
{
    const unsigned long code = ERR_get_error();
    if (!code)
        return "unknown OpenSSL error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys behind "hash" (the subject's) and "keyid" (the issuer's), so
    // the certificate's public key must be set before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    // X509_add_ext() stores a copy, so `ext` is freed whether or not it succeeds; -1 appends it at
    // the end.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Issuer and serial together identify a certificate, and the CA has the same name on every run, so
// the serial is random. With the two masks a first byte of 0x80 becomes 0x01: the number is never
// negative or zero and always fills 16 bytes.
bool set_random_serial(X509* cert)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7f; // positive
    bytes[0] |= 0x01; // and not shortened
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!bn)
        return false;
    // Writes straight into the serial number object the certificate owns.
    const bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

// A certificate for `key`, signed by `issuer_key` (self-signed when `issuer` is null).
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, int days,
                      bool is_ca, const std::string& subject_alt_names)
{
    Cert cert(X509_new());
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !set_random_serial(cert.get()))
        return nullptr;
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600); // tolerate a little clock skew
    // Counted from now, not from the start set above, so the whole span is `days` plus one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(days) * 24 * 3600);
    if (X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;
    // This name belongs to the certificate and is edited in place. It must be complete before the
    // issuer name is set, since a self-signed certificate copies it from itself.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Boxwright dataset server"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1)
        return nullptr;

    // The authority identifier is taken from the signer's subject identifier. For a self-signed
    // certificate that is the one added here, so it has to come first.
    bool ok = add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    ok = ok && add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (is_ca) {
        // With pathlen:0 the CA can sign server certificates but no further CA below it.
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        ok = ok && add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        ok = ok && add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign() returns the signature's size, with 0 for failure.
    if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

std::string alt_names(const std::vector<std::string>& hosts)
{
    std::string text;
    for (const std::string& host : hosts) {
        unsigned char buffer[16];
        const bool is_ip = inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
                           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
        if (!text.empty())
            text += ',';
        text += (is_ip ? "IP:" : "DNS:") + host;
    }
    return text;
}

// Opens a new file for writing with the given permissions; refuses to follow a link.
FILE* create_file(const fs::path& path, mode_t mode, bool force)
{
    // O_EXCL below fails on a name that exists, even a link, so replacing means removing first.
    // The new file then has its own permissions instead of the old file's; fchmod() sets them
    // exactly, as open() lets the umask take bits away.
    if (force)
        ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return nullptr;
    ::fchmod(fd, mode);
    return ::fdopen(fd, "w");
}

} // namespace

std::string default_tls_dir()
{
    // An empty XDG_CONFIG_HOME counts as unset; without HOME as well, the folder is placed in the
    // current directory.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"))
        base = fs::path(home) / ".config";
    else
        base = ".";
    return (base / "boxwright-dataset-server").string();
}

bool create_tls_files(const std::string& dir, const std::vector<std::string>& hosts, int days, bool force,
                      std::string* error)
{
    const fs::path folder(dir);
    const fs::path ca_path = folder / "ca.pem";
    const fs::path cert_path = folder / "server.pem";
    const fs::path key_path = folder / "server.key";
    std::error_code ec;
    // All three names are checked before anything is written, to avoid mixing old and new files.
    // symlink_status() looks at a link itself, so a dangling one counts as existing.
    if (!force) {
        for (const fs::path& p : {ca_path, cert_path, key_path}) {
            if (fs::exists(fs::symlink_status(p, ec))) {
                *error = p.string() + " exists (use --force to replace the files)";
                return false;
            }
        }
    }
    fs::create_directories(folder, ec);
    if (ec) {
        *error = "cannot create " + dir + ": " + ec.message();
        return false;
    }

    Pkey ca_key(EVP_EC_gen("P-256"));
    Pkey server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        *error = "key generation failed: " + openssl_error();
        return false;
    }
    Cert ca = make_certificate(ca_key.get(), "Boxwright dataset server local CA", nullptr, ca_key.get(), days, true,
                               std::string());
    if (!ca) {
        *error = "cannot create the CA certificate: " + openssl_error();
        return false;
    }
    Cert server = make_certificate(server_key.get(), hosts.empty() ? "localhost" : hosts.front(), ca.get(),
                                   ca_key.get(), days, false, alt_names(hosts));
    if (!server) {
        *error = "cannot create the server certificate: " + openssl_error();
        return false;
    }
    ca_key.reset(); // never stored

    // The key file has mode 0600 from its creation, before any key bytes go in. No cipher is
    // given, so the key is stored without a passphrase.
    FILE* key_file = create_file(key_path, 0600, force);
    if (!key_file || PEM_write_PrivateKey(key_file, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        *error = "cannot write " + key_path.string() + ": " + std::strerror(errno);
        if (key_file)
            std::fclose(key_file);
        return false;
    }
    std::fclose(key_file);
    // If a write fails here, the files already written stay, and a later run without `force` will
    // stop at them.
    for (const auto& [path, cert] : {std::make_pair(cert_path, server.get()), std::make_pair(ca_path, ca.get())}) {
        FILE* f = create_file(path, 0644, force);
        if (!f || PEM_write_X509(f, cert) != 1) {
            *error = "cannot write " + path.string() + ": " + std::strerror(errno);
            if (f)
                std::fclose(f);
            return false;
        }
        std::fclose(f);
    }
    return true;
}
