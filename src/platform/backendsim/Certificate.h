#pragma once
// A self-signed server certificate made at start: clients trust it by naming
// its PEM file (SSL_CERT_FILE), so no key material is ever checked in.
#include <filesystem>
#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace zl::platform::backendsim {

struct X509Free {
    void operator()(X509* cert) const noexcept;
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept;
};

struct Certificate {
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<EVP_PKEY, PkeyFree> key;

    // The certificate (not the key) in PEM form.
    std::string pem() const;
};

// An EC P-256 key and a certificate for "localhost", 127.0.0.1 and ::1, valid
// from a day ago for a year, marked as its own authority so that it can be a
// trust anchor. Throws std::runtime_error when OpenSSL fails.
Certificate makeLocalhostCertificate();

// Writes the certificate's PEM to `path` (replacing it).
void writeCertificatePem(const Certificate& certificate, const std::filesystem::path& path);

} // namespace zl::platform::backendsim
