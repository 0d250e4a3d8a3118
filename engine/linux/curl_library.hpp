// libcurl, opened the first time a request is made rather than when the program starts: linked in,
// it and the libraries it needs (two TLS stacks, LDAP, SSH, RTMP, ...) cost every start about
// 12 ms before main() and their memory, though most starts make no request for a long while.
#pragma once

#include <curl/curl.h>

namespace vz::curl {

// The functions the HTTP client calls, each named as curl's own without the "curl_" prefix.
#define VZ_CURL_FUNCTIONS(X)                                                                       \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror)      \
  X(multi_init) X(multi_setopt) X(multi_add_handle) X(multi_remove_handle) X(multi_socket_action)  \
  X(multi_info_read) X(multi_strerror) X(slist_append) X(slist_free_all) X(url) X(url_cleanup)     \
  X(url_get) X(url_set) X(free)

struct Library {
#define VZ_CURL_POINTER(name) decltype(&::curl_##name) name;
  VZ_CURL_FUNCTIONS(VZ_CURL_POINTER)
#undef VZ_CURL_POINTER
};

// Opens libcurl and calls curl_global_init once; throws std::runtime_error (with the loader's
// reason) if it cannot, and tries again on the next call.
const Library& library();

}  // namespace vz::curl
