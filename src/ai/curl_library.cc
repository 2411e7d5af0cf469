// The HTTP client library, loaded the first time it is used rather than when the program
// starts: it brings some twenty libraries of its own (TLS, Kerberos, LDAP ...), and mapping
// and relocating them was a good part of the service's start-up. Pictures and summaries,
// its only users, come later.
//
// The functions below are the library's own entry points, by the same names, so callers
// use the library as documented. Each forwards to the loaded library. When it cannot be
// loaded, each fails the way the library itself reports a failure (no handle, an error
// code), and the callers' own error paths take over.

// Plain prototypes here: the checking macros would rename the definitions below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

// The library's file name with its interface version: the one the package depends on.
constexpr const char* LIBRARY = "libcurl.so.4";

struct Library {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  void (*free)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  bool loaded = false;
};

template <typename F>
bool find(void* handle, const char* name, F* out) {
  void* symbol = ::dlsym(handle, name);
  *out = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

// The library, loaded on first use; `loaded` is false when it could not be, for good.
const Library& library() {
  static Library lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = ::dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    Library l;
    const bool all = find(handle, "curl_global_init", &l.global_init) &&
                     find(handle, "curl_easy_init", &l.easy_init) &&
                     find(handle, "curl_easy_cleanup", &l.easy_cleanup) &&
                     find(handle, "curl_easy_setopt", &l.easy_setopt) &&
                     find(handle, "curl_easy_getinfo", &l.easy_getinfo) &&
                     find(handle, "curl_easy_perform", &l.easy_perform) &&
                     find(handle, "curl_easy_strerror", &l.easy_strerror) &&
                     find(handle, "curl_free", &l.free) &&
                     find(handle, "curl_slist_append", &l.slist_append) &&
                     find(handle, "curl_slist_free_all", &l.slist_free_all) &&
                     find(handle, "curl_url", &l.url) && find(handle, "curl_url_cleanup", &l.url_cleanup) &&
                     find(handle, "curl_url_get", &l.url_get) && find(handle, "curl_url_set", &l.url_set);
    if (!all) return;  // the handle stays open: unloading a library is never worth the risk
    l.loaded = true;
    lib = l;
  });
  return lib;
}

}  // namespace

// The header fixes these prototypes, an enumeration before the `...` included. Its values
// fit an int, which is what the enumeration is passed as, so va_start is sound here.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  const Library& l = library();
  return l.loaded ? l.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Library& l = library();
  return l.loaded ? l.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (handle != nullptr) library().easy_cleanup(handle);  // a handle means the library is loaded
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Library& l = library();
  if (!l.loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = l.easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = l.easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = l.easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = l.easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = l.easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Library& l = library();
  if (!l.loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every kind of information is written through a pointer
  va_end(args);
  return l.easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) {
  const Library& l = library();
  return l.loaded ? l.easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  const Library& l = library();
  return l.loaded ? l.easy_strerror(code) : "the HTTP client library (libcurl) could not be loaded";
}

void curl_free(void* p) {
  if (p != nullptr) library().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Library& l = library();
  return l.loaded ? l.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr) library().slist_free_all(list);
}

CURLU* curl_url() {
  const Library& l = library();
  return l.loaded ? l.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (handle != nullptr) library().url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const Library& l = library();
  return l.loaded ? l.url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const Library& l = library();
  return l.loaded ? l.url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
