/*
 * Builds a short-lived certificate chain in memory and writes it out as PEM files. MakeTestCA
 * makes two P-256 keys, has NewCert fill in an unsigned certificate for each, then adds names and
 * extensions and signs both with the authority's key. Issuer name and extensions must be in place
 * before X509_sign, because the signature covers them. The authority's key is not written to a
 * file, so nothing more can be signed with it once the function has returned. Keys and
 * certificates sit in unique_ptrs, so an early failure return frees them.
 */
#include "tests/support/test_ca.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace bd::testnet {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// The context hands OpenSSL the issuer and the subject for values that refer to them; the
// self-signed authority passes itself as both.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
  // worked.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert NewCert(EVP_PKEY* key, const char* commonName, long serial) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  return cert;
}

bool WritePem(const std::filesystem::path& path, auto write) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "w"));
  // A failed open leaves a null pointer, and the && then skips the write.
  return f && write(f.get()) == 1;
}

}  // namespace

perror::Result<TestCA> MakeTestCA(const std::filesystem::path& dir, const std::vector<std::string>& dnsNames) {
  Pkey caKey(EVP_EC_gen("P-256"));
  Pkey serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return perror::FailPlain("cannot make test keys");

  Cert ca = NewCert(caKey.get(), "Brisel test CA", 1);
  if (!ca) return perror::FailPlain("cannot make the test CA");
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  if (!AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
    return perror::FailPlain("cannot sign the test CA");
  }

  Cert server = NewCert(serverKey.get(), "127.0.0.1", 2);
  if (!server) return perror::FailPlain("cannot make the test server certificate");
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string names = "IP:127.0.0.1,DNS:localhost";
  // For dnsNames {"a.test"} the value ends in "DNS:localhost,DNS:a.test". A name must hold no
  // comma, since commas separate the entries.
  for (const auto& n : dnsNames) names += ",DNS:" + n;
  if (!AddExtension(server.get(), ca.get(), NID_subject_alt_name, names.c_str()) ||
      !AddExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE") ||
      X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
    return perror::FailPlain("cannot sign the test server certificate");
  }

  TestCA out{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  if (!WritePem(out.caFile, [&](FILE* f) { return PEM_write_X509(f, ca.get()); }) ||
      !WritePem(out.certFile, [&](FILE* f) { return PEM_write_X509(f, server.get()); }) ||
      !WritePem(out.keyFile, [&](FILE* f) {
        return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
      })) {
    return perror::FailPlain("cannot write the test certificates into " + dir.string());
  }
  return out;
}

}  // namespace bd::testnet
