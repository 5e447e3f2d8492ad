/*
 * Supplies the libcurl function table. On Windows it is a constant table of the linked functions;
 * elsewhere dlopen and dlsym fill it on first use. Loading runs once under std::call_once. The
 * table is published only when every symbol resolves. Otherwise g_error holds the reason loading
 * stopped. load_error calls load itself, so it reports correctly even when called first.
 */
#include "platform/curl_api.h"

#if !defined(_WIN32)
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#endif

namespace vm::curl_api {

#if defined(_WIN32)

const Api* load() {
  // These are addresses of linked functions, so load never returns null here, and the empty
  // load_error text matches that.
  static constexpr Api kLinked{&::curl_global_init, &::curl_easy_init,      &::curl_easy_setopt,
                               &::curl_easy_perform, &::curl_easy_getinfo, &::curl_easy_strerror,
                               &::curl_easy_cleanup, &::curl_easy_escape,  &::curl_slist_append,
                               &::curl_slist_free_all, &::curl_url,        &::curl_url_set,
                               &::curl_url_get,      &::curl_url_strerror, &::curl_url_cleanup,
                               &::curl_free};
  return &kLinked;
}

const char* load_error() { return ""; }

#else

namespace {

// Plain statics (nothing to destroy at exit): a worker may still be in a request then.
Api g_api;
// Written only inside call_once; later readers are ordered after it by call_once.
bool g_loaded = false;
// snprintf truncates a longer message to the 511 characters that fit.
char g_error[512] = "";

template <class F>
bool take(void* lib, const char* name, F& out) {
  // Casts the symbol to the exact pointer type Api declares. A null result records the missing
  // name in g_error.
  out = reinterpret_cast<F>(dlsym(lib, name));
  if (out) return true;
  std::snprintf(g_error, sizeof g_error, "libcurl lacks %s", name);
  return false;
}

void open_library() {
  // RTLD_LOCAL: its symbols stay out of the lookups of everything loaded after it.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    std::snprintf(g_error, sizeof g_error, "libcurl could not be loaded: %s", why ? why : "unknown error");
    return;
  }
  Api a{};
  // The && chain stops at the first missing symbol, so g_error names that one. The handle is never
  // closed, so resolved pointers stay valid.
  g_loaded = take(lib, "curl_global_init", a.global_init) && take(lib, "curl_easy_init", a.easy_init) &&
             take(lib, "curl_easy_setopt", a.easy_setopt) && take(lib, "curl_easy_perform", a.easy_perform) &&
             take(lib, "curl_easy_getinfo", a.easy_getinfo) && take(lib, "curl_easy_strerror", a.easy_strerror) &&
             take(lib, "curl_easy_cleanup", a.easy_cleanup) && take(lib, "curl_easy_escape", a.easy_escape) &&
             take(lib, "curl_slist_append", a.slist_append) &&
             take(lib, "curl_slist_free_all", a.slist_free_all) && take(lib, "curl_url", a.url) &&
             take(lib, "curl_url_set", a.url_set) && take(lib, "curl_url_get", a.url_get) &&
             take(lib, "curl_url_strerror", a.url_strerror) && take(lib, "curl_url_cleanup", a.url_cleanup) &&
             take(lib, "curl_free", a.free);
  // The local table is copied only on full success, so g_api holds every pointer or none.
  if (g_loaded) g_api = a;
}

}  // namespace

const Api* load() {
  static std::once_flag once;
  std::call_once(once, open_library);
  // Every later call returns the same result without retrying the load.
  return g_loaded ? &g_api : nullptr;
}

const char* load_error() {
  load();
  return g_error;
}

#endif

}  // namespace vm::curl_api
