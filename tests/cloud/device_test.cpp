// Device identity, the configured connection and the default server address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>

#include "../platform/scratch.h"
#include "cloud/default_api_url.h"
#include "cloud/device.h"
#include "config/app_config.h"
#include "platform/files.h"

namespace vm {
namespace {

// Sets (or, with nullptr, unsets) an environment variable for one test.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value)
      : env_(name, value ? std::optional<std::string>(value) : std::nullopt) {}

 private:
  test::ScopedEnv env_;
};

// The cases fix the stored-id rule: at least 16 characters, each an ASCII letter, digit or hyphen;
// 15 characters, an underscore, a non-ASCII byte or a trailing space each fail.
TEST(DeviceId, StoredIdRule) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {
      {"abcdefghijklmnop", true},   // 16 ASCII letters
      {"vl-0123456789abcdef0123456789abcdef", true},
      {"ABCD-1234-efgh-5", true},
      {"abcdefghijklmno", false},   // 15
      {"abc", false},
      {"", false},
      {"abcdefghij_klmnopqrs", false},  // underscore
      {"abcdefghij\xc3\xa9klmnopqr", false},  // a letter outside ASCII
      {"abcdefghijklmnop ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_device_id(c.id), c.valid) << c.id;
}

// A new id is "vl-" plus 32 lowercase hex digits, 35 characters in all, so it also passes the
// stored-id rule; two calls must give different ids.
TEST(DeviceId, NewIdsHaveTheFormAndDiffer) {
  std::regex form("vl-[0-9a-f]{32}");
  std::string a = new_device_id(), b = new_device_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_valid_device_id(a));
}

// The first case drops the two bytes of the non-ASCII letter and trims the spaces. An empty
// COMPUTERNAME gives the fallback rather than HOSTNAME, and control bytes or blanks alone also
// give "Windows PC".
TEST(DeviceName, PrintableAsciiTrimmedAndCut) {
  using O = std::optional<std::string>;
  std::string eighty(80, 'x');
  struct Case {
    O computername, hostname;
    std::string name;
  } cases[] = {
      {O("  B\xc3\xbcro-PC 7  "), O("host"), "Bro-PC 7"},
      {O(eighty), std::nullopt, std::string(60, 'x')},
      {std::nullopt, std::nullopt, "Windows PC"},
      {O(""), O("host-a"), "Windows PC"},  // set but empty: HOSTNAME is not looked at
      {std::nullopt, O("host-a"), "host-a"},
      {O("\t\x01\x7f"), std::nullopt, "Windows PC"},
      {O("   "), std::nullopt, "Windows PC"},
      // The 60 kept characters are counted before trimming.
      {O(std::string(59, ' ') + "ab"), std::nullopt, "a"},
  };
  // Worked cut: 59 spaces then "ab" is cut to its first 60 characters, 59 spaces and "a", which
  // trimming leaves as "a".
  for (const auto& c : cases)
    EXPECT_EQ(device_name_from(c.computername, c.hostname), c.name);
}

// COMPUTERNAME is unset first, so HOSTNAME is read and trimmed; once guard c sets COMPUTERNAME, it
// wins over HOSTNAME.
TEST(DeviceName, FromTheEnvironment) {
  EnvGuard a("COMPUTERNAME", nullptr);
  EnvGuard b("HOSTNAME", "  lab-box  ");
  EXPECT_EQ(device_name_from_env(), "lab-box");
  EnvGuard c("COMPUTERNAME", "DESK-1");
  EXPECT_EQ(device_name_from_env(), "DESK-1");
}

// The identity is process-wide: after one set, a second set returns false and leaves both the
// pointer and the id as they were. The first call's result is not checked.
TEST(DeviceIdentityTest, SetOnceThenFixed) {
  set_device_identity(DeviceIdentity{"first-device-id-000", "First"});
  const DeviceIdentity* first = device_identity();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(set_device_identity(DeviceIdentity{"second-device-id-00", "Second"}));
  EXPECT_EQ(device_identity(), first);
  EXPECT_EQ(device_identity()->device_id, first->device_id);
}

class InitIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number plus the test name keeps the folder apart from other runs; remove_all clears
    // anything left in it before it is made.
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-device-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    env_ = std::make_unique<EnvGuard>("APPDATA", dir_.string().c_str());
  }
  void TearDown() override {
    // The guard is dropped before the folder is deleted, so APPDATA no longer names the folder
    // being removed.
    env_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path file() const { return dir_ / "Velmora" / "config.json"; }

  std::filesystem::path dir_;
  std::unique_ptr<EnvGuard> env_;
};

TEST_F(InitIdentity, InvalidStoredIdIsReplacedAndSaved) {
  for (const char* bad : {"abc", "abcdefghij_klmnopqrs", ""}) {
    // Removing the file each pass makes the exists check below depend on this pass's save alone.
    std::filesystem::remove(file());
    AppConfig config = app_config_default();
    config.device_id = bad;
    init_device_identity(config);
    EXPECT_TRUE(std::regex_match(config.device_id, std::regex("vl-[0-9a-f]{32}"))) << bad;
    ASSERT_TRUE(std::filesystem::exists(file())) << bad;
    EXPECT_NE(read_file(file()).value().find(config.device_id), std::string::npos);
  }
  ASSERT_NE(device_identity(), nullptr);
}

TEST_F(InitIdentity, ValidStoredIdStaysAndNothingIsSaved) {
  AppConfig config = app_config_default();
  config.device_id = "abcdefghij123456";
  init_device_identity(config);
  EXPECT_EQ(config.device_id, "abcdefghij123456");
  // A valid stored id is kept, and no config file is written.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST(ConfiguredConnection, AddressTrimmedTokenAsStored) {
  AppConfig config = app_config_default();
  // Surrounding spaces and every trailing slash are stripped from the address. The token is kept
  // exactly, spaces included, and " / " leaves an empty address.
  config.api_url = " https://api.example.test// ";
  config.auth_token = "  tok  ";
  CloudConn c = cloud_client_from_config(config);
  EXPECT_EQ(c.base_url, "https://api.example.test");
  EXPECT_EQ(c.token, "  tok  ");
  config.api_url = " / ";
  EXPECT_EQ(cloud_client_from_config(config).base_url, "");
}

TEST(DefaultApiUrl, EnvironmentOverridesTheBuiltInAddress) {
  std::string built_in;
  {
    EnvGuard g("VELMORA_API_URL", nullptr);
    // The built-in address is read with the variable unset, inside its own scope so the guard ends
    // before the cases run.
    built_in = default_api_url();
  }
  EXPECT_FALSE(built_in.empty());
  EXPECT_NE(built_in.back(), '/');
  // A blank or empty value gives the built-in address, but "///" gives "". " / / " gives "/ ":
  // spaces are trimmed once, then trailing slashes, with no second trim.
  struct Case {
    const char* value;
    std::string url;
  } cases[] = {
      {"   ", built_in},
      {"", built_in},
      {"///", ""},
      {" / / ", "/ "},
      {"  https://api.example.test//  ", "https://api.example.test"},
      {"https://api.example.test", "https://api.example.test"},
      {"\xff\xfe", built_in},  // not valid Unicode
  };
  for (const auto& c : cases) {
    // Each pass has its own guard, so every value is set only for its own check.
    EnvGuard g("VELMORA_API_URL", c.value);
    EXPECT_EQ(default_api_url(), c.url) << c.value;
  }
}

}  // namespace
}  // namespace vm
