#pragma once
// This computer's identity, sent with every server request, and the connection a server
// worker carries, both settled from the configuration.
#include <optional>
#include <string>
#include <string_view>

#include "cloud/conn.h"

namespace vm {

struct AppConfig;

struct DeviceIdentity {
  std::string device_id;
  std::string device_name;
};

// Sets the process-wide identity once; a later call is ignored (returns false).
bool set_device_identity(DeviceIdentity identity);
// Replaces the identity: for a settings file first read after the start, whose stored id
// then takes over. The former identity is never freed (a request may still read it).
void replace_device_identity(DeviceIdentity identity);
// The identity, or nothing before it is set. Safe from any thread without locking.
const DeviceIdentity* device_identity();

// A stored id is kept when it has more than 15 characters, each an ASCII letter, digit or "-".
bool is_valid_device_id(std::string_view id);
// "vl-" and 32 lower-case hexadecimal digits from the system's random source.
std::string new_device_id();
// The name from COMPUTERNAME, else HOSTNAME (when set and valid Unicode, even if empty):
// printable ASCII only, at most 60 characters, trimmed; "Windows PC" when nothing is left.
std::string device_name_from_env();
std::string device_name_from(std::optional<std::string> computername,
                             std::optional<std::string> hostname);

// Keeps a valid stored device id or makes and saves a new one, then sets the identity.
void init_device_identity(AppConfig& config);
// The configured address (trimmed, trailing "/" removed) and the token as stored.
CloudConn cloud_client_from_config(const AppConfig& config);

}  // namespace vm
