#pragma once
// libcurl, loaded when a transfer first needs it: the program starts without it and the two
// dozen libraries it brings (TLS, Kerberos, LDAP, compression). The program reaches the library
// only through this table of its entry points, filled from the library loaded once (dlopen of
// libcurl.so.4, never closed); it defines none of the library's names itself. Without the
// library the table is empty (ok false) and a transfer fails as one that can not start.
#include <curl/curl.h>

namespace platform {

struct CurlApi {
    CURLcode (*globalInit)(long flags) = nullptr;
    CURL *(*easyInit)() = nullptr;
    // The library's own variadic setter and getter: one argument after the option, of the type
    // the option's number range gives (long, a pointer, a function pointer, curl_off_t).
    CURLcode (*easySetopt)(CURL *handle, CURLoption option, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL *handle, CURLINFO info, ...) = nullptr;
    CURLcode (*easyPerform)(CURL *handle) = nullptr;
    void (*easyCleanup)(CURL *handle) = nullptr;
    void (*easyReset)(CURL *handle) = nullptr;
    const char *(*easyStrerror)(CURLcode code) = nullptr;
    curl_slist *(*slistAppend)(curl_slist *list, const char *text) = nullptr;
    void (*slistFreeAll)(curl_slist *list) = nullptr;
    bool ok = false;
};

// The table, loading the library on the first call (thread-safe).
const CurlApi &curlApi();

} // namespace platform
