// libcurl is bound on its first use instead of by the loader at start: with
// the libraries only it brings (LDAP, SASL, RTMP, GnuTLS, SSH, ...) it is ten
// libraries the loader would otherwise map and relocate before `main`, and
// nothing needs it before the window has started loading its page (the HTTP
// client is built in the setup, which runs while the web process starts).
//
// Each function below stands in for libcurl's function of the same name (the
// declarations come from curl.h, so the compiler holds every signature to
// libcurl's own); the first call opens the library, then each forwards to the
// real function. A function the program starts to use without a stand-in here
// fails at link time. The stand-ins are hidden: the program exports its
// symbols (for GTK), and the real library must never bind its own calls to
// them.
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/shared_library.h"

namespace {

// The ABI this program is built against (libcurl's soname has been 4 since
// 2006).
constexpr const char* kLibrary = "libcurl.so.4";

// A missing or broken libcurl is a broken installation, as it was when the
// loader refused to start the program without it: the program ends as it
// does on any other fatal error, saying which library and why.
[[noreturn]] void unusable(const std::string& why) {
  std::fprintf(stderr, "error while running qelvarn application: %s cannot be used: %s\n", kLibrary, why.c_str());
  std::_Exit(101);
}

void* library() {
  static void* const handle = [] {
    auto opened = qelvarn::platform::open_shared_library(kLibrary);
    if (!opened) unusable(opened.error());
    return *opened;
  }();
  return handle;
}

template <class Fn>
Fn bound(const char* name) {
  void* address = qelvarn::platform::shared_library_symbol(library(), name);
  if (!address) unusable(std::string("it has no ") + name);
  return reinterpret_cast<Fn>(address);
}

// The real function behind a stand-in, looked up once; REAL also returns
// its result.
#define LOOKUP(name) static const auto real = bound<decltype(&::name)>(#name)
#define REAL(name) \
  LOOKUP(name);    \
  return real

// The variadic functions take one argument after the option, which is passed
// on as libcurl reads it: the option's number says its type. Callbacks of any
// signature travel as one function pointer type.
using AnyFunction = void (*)();

}  // namespace

#pragma GCC visibility push(hidden)
extern "C" {

CURLcode curl_global_init(long flags) { REAL(curl_global_init)(flags); }
CURL* curl_easy_init(void) { REAL(curl_easy_init)(); }
void curl_easy_cleanup(CURL* curl) { REAL(curl_easy_cleanup)(curl); }
CURLcode curl_easy_pause(CURL* handle, int bitmask) { REAL(curl_easy_pause)(handle, bitmask); }
const char* curl_easy_strerror(CURLcode code) { REAL(curl_easy_strerror)(code); }

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  LOOKUP(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = real(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(curl, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(args, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  LOOKUP(curl_easy_getinfo);
  // Every piece of information is written through a pointer.
  va_list args;
  va_start(args, info);
  CURLcode rc = real(curl, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

CURLM* curl_multi_init(void) { REAL(curl_multi_init)(); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { REAL(curl_multi_add_handle)(multi, easy); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) { REAL(curl_multi_remove_handle)(multi, easy); }
CURLMcode curl_multi_perform(CURLM* multi, int* running) { REAL(curl_multi_perform)(multi, running); }
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { REAL(curl_multi_info_read)(multi, left); }
CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds) { REAL(curl_multi_timeout)(multi, milliseconds); }
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  REAL(curl_multi_poll)(multi, extra_fds, extra_nfds, timeout_ms, ret);
}
CURLMcode curl_multi_wakeup(CURLM* multi) { REAL(curl_multi_wakeup)(multi); }
const char* curl_multi_strerror(CURLMcode code) { REAL(curl_multi_strerror)(code); }

CURLSH* curl_share_init(void) { REAL(curl_share_init)(); }
CURLSHcode curl_share_cleanup(CURLSH* share) { REAL(curl_share_cleanup)(share); }

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  LOOKUP(curl_share_setopt);
  va_list args;
  va_start(args, option);
  CURLSHcode rc;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = real(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = real(share, option, va_arg(args, AnyFunction));
      break;
    case CURLSHOPT_USERDATA:
      rc = real(share, option, va_arg(args, void*));
      break;
    default:  // refused by libcurl without reading an argument
      rc = real(share, option);
      break;
  }
  va_end(args);
  return rc;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  REAL(curl_slist_append)(list, data);
}
void curl_slist_free_all(struct curl_slist* list) { REAL(curl_slist_free_all)(list); }

CURLU* curl_url(void) { REAL(curl_url)(); }
void curl_url_cleanup(CURLU* handle) { REAL(curl_url_cleanup)(handle); }
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  REAL(curl_url_get)(handle, what, part, flags);
}
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  REAL(curl_url_set)(handle, what, part, flags);
}
const char* curl_url_strerror(CURLUcode code) { REAL(curl_url_strerror)(code); }
void curl_free(void* p) { REAL(curl_free)(p); }

}  // extern "C"
#pragma GCC visibility pop
