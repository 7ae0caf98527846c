/*
 * Builds a self-signed EC certificate in memory with OpenSSL and turns it into PEM text or a PEM
 * file. makeLocalhostCertificate fills an X509 step by step, and check turns a failed step into a
 * std::runtime_error. Key and certificate sit in owning pointers from the moment they exist, so a
 * throw part way releases both. The PEM output carries the certificate alone; the private key
 * stays in the returned object.
 */
#include "backendsim/Certificate.h"

#include <fstream>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace zl::platform::backendsim {

void X509Free::operator()(X509* cert) const noexcept { X509_free(cert); }
void PkeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate because it signs itself. The "hash" identifier
    // is computed from the subject's public key, so that key must be set beforehand.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the local extension is freed whether or not this worked, and
    // the result is checked afterwards.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "add extension");
}

} // namespace

Certificate makeLocalhostCertificate()
{
    Certificate result;
    result.key.reset(EVP_EC_gen("P-256"));
    check(result.key != nullptr, "key");

    result.cert.reset(X509_new());
    X509* cert = result.cert.get();
    check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means v3, which extensions require.
    check(X509_set_version(cert, 2) == 1, "version");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the serial below 2^127: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    check(serialNumber != nullptr && BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert)) != nullptr,
          "serial number");
    BN_free(serialNumber);

    check(X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600) != nullptr, "not after");
    check(X509_set_pubkey(cert, result.key.get()) == 1, "public key");

    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("backendsim"), -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1,
          "subject");
    check(X509_set_issuer_name(cert, name) == 1, "issuer");

    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert, NID_ext_key_usage, "serverAuth");
    addExtension(cert, NID_subject_key_identifier, "hash");
    addExtension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");

    // The signature covers all the fields set above, so it comes last. X509_sign returns the
    // signature's size, hence the test against 0.
    check(X509_sign(cert, result.key.get(), EVP_sha256()) > 0, "sign");
    return result;
}

std::string Certificate::pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, cert.get()) == 1, "PEM");
    char* data = nullptr;
    // The BIO still owns these bytes, so they are copied before it is freed.
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

void writeCertificatePem(const Certificate& certificate, const std::filesystem::path& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << certificate.pem();
    // Flushing brings a failed open or a full disk to light here.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace zl::platform::backendsim
