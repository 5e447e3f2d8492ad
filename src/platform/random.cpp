#include "platform/random.h"

#include <atomic>
#include <chrono>
#include <random>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>
#endif

namespace vm {

Random128 random_u128() {
#ifdef _WIN32
  // Windows' own generator, as its programs use it.
  uint64_t v[2] = {0, 0};
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return Random128{v[0], v[1]};
#endif
  try {
    std::random_device rd;
    auto draw64 = [&] { return (uint64_t{rd()} << 32) | uint64_t{rd()}; };
    Random128 r;
    r.hi = draw64();
    r.lo = draw64();
    return r;
  } catch (...) {
    // No system source: still give distinct values within this process.
    static std::atomic<uint64_t> counter{0};
    uint64_t seed = static_cast<uint64_t>(
                        std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::mt19937_64 gen(seed);
    Random128 r;
    r.hi = gen();
    r.lo = gen();
    return r;
  }
}

}  // namespace vm
