#pragma once
// libcurl's entry points as the HTTP layer calls them. On Linux the library is opened when
// a request or a URL first needs it, not with the program: it and the dozens of libraries
// it pulls in would otherwise be loaded and set up before the window could open. Elsewhere
// these are the linked functions.
#include <curl/curl.h>

namespace vm::curl_api {

struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// The entry points, loaded once; null when the library cannot be opened (load_error says
// why). Safe from any thread.
const Api* load();
const char* load_error();

}  // namespace vm::curl_api
