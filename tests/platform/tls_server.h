#pragma once
// A TLS server on loopback for the scope, and the PEM of the authority a client trusts for
// it: made here in native builds; under Wine (no OpenSSL in the Windows build) the one that
// velmora-stand-in-host keeps, at VELMORA_STAND_IN_HOST.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#ifdef VELMORA_WINE_TESTS
#include <httplib.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#else
#include "tls_stand_in.h"
#endif

namespace vm::test {

class TlsServer {
 public:
  // What GET / answers.
  static constexpr const char* kBody = "hello over TLS";

  TlsServer() {
#ifdef VELMORA_WINE_TESTS
    const char* host = std::getenv("VELMORA_STAND_IN_HOST");
    if (!host || !*host) {
      ADD_FAILURE() << "VELMORA_STAND_IN_HOST is not set (scripts/test-windows starts the host)";
      return;
    }
    httplib::Client c(host);
    auto res = c.Post("/tls", "", "application/json");
    if (!res || res->status != 200) {
      ADD_FAILURE() << "the stand-in host made no TLS server";
      return;
    }
    const auto j = nlohmann::json::parse(res->body, nullptr, false);
    url_ = j.value("url", "");
    ca_pem_ = j.value("ca_pem", "");
#else
    server_ = std::make_unique<TlsStandIn>();
    if (!server_->ok()) {
      ADD_FAILURE() << "the TLS server did not start";
      return;
    }
    url_ = server_->url();
    ca_pem_ = server_->ca_pem();
#endif
  }

  bool ok() const { return !url_.empty() && !ca_pem_.empty(); }
  const std::string& url() const { return url_; }
  const std::string& ca_pem() const { return ca_pem_; }

 private:
#ifndef VELMORA_WINE_TESTS
  std::unique_ptr<TlsStandIn> server_;
#endif
  std::string url_, ca_pem_;
};

}  // namespace vm::test
