/*
 * Keeps one process-wide device identity behind an atomic pointer, and builds its two parts: a
 * stored or freshly made id, and a name cleaned from the environment. init_device_identity checks
 * the configured id, replaces and saves it when it fails the check, then publishes the identity
 * once. replace_device_identity swaps in a later identity. It pushes the old pointer onto a
 * lock-free list, so a pointer a reader got from device_identity stays valid.
 * cloud_client_from_config builds the server connection from the same configuration.
 */
#include "cloud/device.h"

#include <atomic>
#include <fmt/format.h>

#include "config/app_config.h"
#include "platform/env.h"
#include "platform/random.h"
#include "platform/utf8.h"

namespace vm {

namespace {
// Set once, never freed: readers on any thread may hold it until the process ends.
std::atomic<const DeviceIdentity*> g_identity{nullptr};
// Identities replaced stay reachable, never freed, for the same reason.
struct Retired {
  const DeviceIdentity* identity;
  const Retired* next;
};
std::atomic<const Retired*> g_retired{nullptr};
}  // namespace

bool set_device_identity(DeviceIdentity identity) {
  auto* fresh = new DeviceIdentity(std::move(identity));
  const DeviceIdentity* expected = nullptr;
  // Only the first publisher wins. A loser frees its own copy, which no reader could have loaded.
  if (g_identity.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

void replace_device_identity(DeviceIdentity identity) {
  // acq_rel pairs with the acquire load in device_identity, so a reader sees a fully built
  // identity.
  const DeviceIdentity* old = g_identity.exchange(new DeviceIdentity(std::move(identity)), std::memory_order_acq_rel);
  if (!old) return;
  auto* retired = new Retired{old, g_retired.load(std::memory_order_relaxed)};
  // On failure, compare_exchange_weak writes the current head into retired->next, so each retry
  // links to the latest list.
  while (!g_retired.compare_exchange_weak(retired->next, retired, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

const DeviceIdentity* device_identity() { return g_identity.load(std::memory_order_acquire); }

bool is_valid_device_id(std::string_view id) {
  // A new id, "vl-" plus 32 hex digits, is 35 characters and passes; a 15-character id fails.
  if (id.size() <= 15) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string new_device_id() {
  Random128 r = random_u128();
  return fmt::format("vl-{:016x}{:016x}", r.hi, r.lo);
}

std::string device_name_from(std::optional<std::string> computername,
                             std::optional<std::string> hostname) {
  // Only presence is tested, so an empty COMPUTERNAME still wins over HOSTNAME.
  std::string source = computername ? *computername : hostname ? *hostname : std::string();
  std::string kept;
  // Only printable ASCII is kept; bytes of other characters are all >= 0x80 in UTF-8.
  for (unsigned char c : source) {
    // Control bytes and every byte of a non-ASCII character are dropped: "Café-PC" becomes
    // "Caf-PC".
    if (c < 0x20 || c > 0x7e) continue;
    kept += static_cast<char>(c);
    // The 60-byte cap is reached before trimming, so the result can be shorter; "   " trims to
    // empty and gives "Windows PC".
    if (kept.size() == 60) break;
  }
  std::string name(trim_white_space(kept));
  return name.empty() ? std::string("Windows PC") : name;
}

std::string device_name_from_env() {
  return device_name_from(env_var("COMPUTERNAME"), env_var("HOSTNAME"));
}

void init_device_identity(AppConfig& config) {
  if (!is_valid_device_id(config.device_id)) {
    config.device_id = new_device_id();
    (void)save_config(config);  // a failed save is not reported
  }
  // The result is ignored: if an identity was already set, that one stays.
  set_device_identity(DeviceIdentity{config.device_id, device_name_from_env()});
}

CloudConn cloud_client_from_config(const AppConfig& config) {
  return CloudConn{normalize_base_url(config.api_url), config.auth_token};
}

}  // namespace vm
