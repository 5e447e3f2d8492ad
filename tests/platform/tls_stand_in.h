#pragma once
// A TLS web server on loopback whose certificates are made for the run: an authority of its
// own (valid a day) signs the server's certificate for localhost, which names no revocation
// list, as private authorities' certificates often do not. A client trusts it by the
// authority's PEM. Natively built only (OpenSSL); tests under Wine reach one through
// velmora-stand-in-host.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <thread>

namespace vm::test {

class TlsStandIn {
 public:
  // What GET / answers.
  static constexpr const char* kBody = "hello over TLS";  // tls_server.h says the same

  TlsStandIn() {
    EVP_PKEY* ca_key = EVP_RSA_gen(2048);
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* ca = make_cert(ca_key, "Velmora Test Authority", nullptr, nullptr, 1);
    X509* cert = make_cert(key, "127.0.0.1", ca, ca_key, 2);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    ca_pem_.assign(data, size_t(n));
    BIO_free(bio);
    server_ = std::make_unique<httplib::SSLServer>(cert, key);  // takes its own references
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    server_->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBody, "text/plain"); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (port_ > 0 && !server_->is_running()) std::this_thread::yield();
  }
  ~TlsStandIn() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  TlsStandIn(const TlsStandIn&) = delete;
  TlsStandIn& operator=(const TlsStandIn&) = delete;

  bool ok() const { return server_->is_valid() && port_ > 0; }
  // By name: Schannel matches the host against the certificate's DNS names only.
  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/"; }
  const std::string& ca_pem() const { return ca_pem_; }

 private:
  static void add_ext(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
    if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, ctx, nid, value)) {
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    }
  }

  // An authority's certificate when there is no issuer, else a server's for 127.0.0.1.
  static X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    add_ext(x, &ctx, NID_subject_key_identifier, "hash");
    if (!issuer) {
      add_ext(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
      add_ext(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
      add_ext(x, &ctx, NID_basic_constraints, "CA:FALSE");
      add_ext(x, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
      add_ext(x, &ctx, NID_ext_key_usage, "serverAuth");
      add_ext(x, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256());
    return x;
  }

  std::string ca_pem_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vm::test
