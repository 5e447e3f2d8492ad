#pragma once
// One running copy of the program per settings folder: two copies on the same settings
// would each save their own view of the file over the other's.
#include <filesystem>
#include <functional>
#include <string>

namespace vm {

enum class InstanceClaimOutcome { First, AlreadyRunning, Failed };
struct InstanceClaim {
  InstanceClaimOutcome outcome = InstanceClaimOutcome::Failed;
  long running_pid = 0;  // AlreadyRunning: the first copy's process id, when it wrote one
  std::string reason;    // Failed: the system's description
};

// Takes an exclusive lock on "velmora.lock" in the folder (made owner-only when missing)
// and keeps it until the process ends, however it ends: the system frees it then (flock on
// Linux, LockFileEx on Windows). The file names this process. A lock another process holds
// gives AlreadyRunning at once; a folder or file that cannot be used gives Failed (the
// caller then runs without the guard rather than not at all).
InstanceClaim claim_instance(const std::filesystem::path& settings_dir);

// The first copy's side: calls `on_raise` (on a thread of its own) each time a later start on
// the same settings asks for the window. On Linux a socket of this user only (its peer is
// checked); on Windows nothing listens, as the later start raises the window itself.
void listen_for_raise_requests(const std::filesystem::path& settings_dir, std::function<void()> on_raise);

// The later start's side: asks the first copy to bring its window to the front. False when
// that could not be done (nothing listened, no window found).
bool ask_running_instance_to_raise(const std::filesystem::path& settings_dir, long running_pid);

}  // namespace vm
