// When two server addresses name the same server: as requests would reach it, not as text.
#include <gtest/gtest.h>

#include "cloud/server_address.h"

namespace vm {
namespace {

TEST(SameServer, AddressesAreComparedAsTheURLParserReadsThem) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      // Settled as requests settle them.
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
      {"  http://127.0.0.1:8080///\t", "http://127.0.0.1:8080", true},
      {"https://api.example.test/velmora/", "https://api.example.test/velmora", true},
      {"", "  / ", true},
      // Scheme and host in any case.
      {"HTTPS://API.Example.TEST", "https://api.example.test", true},
      {"https://xn--BCHER-kva.example", "https://xn--bcher-kva.example", true},
      {"https://bücher.example", "https://bücher.example/", true},
      {"https://bücher.example", "https://bucher.example", false},
      // The scheme's default port, written or not; another port is another server.
      {"http://api.example.test:80", "http://api.example.test", true},
      {"https://api.example.test:443/", "https://api.example.test", true},
      {"https://api.example.test:0443", "https://api.example.test", true},
      {"http://api.example.test:443", "http://api.example.test", false},
      {"https://api.example.test:8443", "https://api.example.test", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
      // One address in its several forms.
      {"http://127.1:8080", "http://127.0.0.1:8080", true},
      {"http://2130706433:8080", "http://127.0.0.1:8080", true},
      {"http://[0:0::1]:8080/", "http://[::1]:8080", true},
      {"http://[::FFFF:7f00:1]:8080", "http://[::ffff:7f00:1]:8080", true},
      // The path as a request joins it; its case counts.
      {"https://api.example.test/a/../velmora", "https://api.example.test/velmora/", true},
      {"https://api.example.test/Velmora", "https://api.example.test/velmora", false},
      {"https://api.example.test/velmora", "https://api.example.test", false},
      // Another scheme, host or sign-in to the host is another server.
      {"http://api.example.test", "https://api.example.test", false},
      {"https://api.example.test", "https://api2.example.test", false},
      {"http://localhost:8080", "http://127.0.0.1:8080", false},
      {"https://me:pw@api.example.test", "https://api.example.test", false},
      // Text the parser does not read is the same only as the same text.
      {"api.example.test", "api.example.test/", true},
      {"api.example.test", "API.example.test", false},
      {"api.example.test", "https://api.example.test", false},
      {"http://api.example.test:99999", "http://api.example.test:99999", true},
      {"http://api.example.test:99999", "http://API.example.test:99999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_server(c.a, c.b), c.same) << "\"" << c.a << "\" and \"" << c.b << "\"";
    EXPECT_EQ(same_server(c.b, c.a), c.same) << "\"" << c.b << "\" and \"" << c.a << "\"";
  }
}

}  // namespace
}  // namespace vm
