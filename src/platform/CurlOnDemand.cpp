// libcurl, loaded when a transfer first needs it: the program starts without it and the two
// dozen libraries it brings (TLS, Kerberos, LDAP, compression). The functions of the library
// that the program calls are defined here: each finds the library's own, loaded once, and
// calls it. Without the library a transfer fails as one that can not start (CURLE_FAILED_INIT,
// no handle), and the rest of the program goes on.
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <type_traits>

#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace {

struct Curl {
    CURLcode (*globalInit)(long) = nullptr;
    CURL *(*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL *, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL *) = nullptr;
    void (*easyCleanup)(CURL *) = nullptr;
    CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...) = nullptr;
    void (*easyReset)(CURL *) = nullptr;
    const char *(*easyStrerror)(CURLcode) = nullptr;
    curl_slist *(*slistAppend)(curl_slist *, const char *) = nullptr;
    void (*slistFreeAll)(curl_slist *) = nullptr;
    bool ok = false;
};

const Curl &curl()
{
    static const Curl loaded = [] {
        Curl c;
        void *library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return c;
        const auto find = [library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            return function != nullptr;
        };
        c.ok = find(c.globalInit, "curl_global_init") && find(c.easyInit, "curl_easy_init") &&
               find(c.easySetopt, "curl_easy_setopt") && find(c.easyPerform, "curl_easy_perform") &&
               find(c.easyCleanup, "curl_easy_cleanup") && find(c.easyGetinfo, "curl_easy_getinfo") &&
               find(c.easyReset, "curl_easy_reset") && find(c.easyStrerror, "curl_easy_strerror") &&
               find(c.slistAppend, "curl_slist_append") && find(c.slistFreeAll, "curl_slist_free_all");
        return c;
    }();
    return loaded;
}

} // namespace

// The library declares its options and infos as enums before the variable arguments; their
// values are ints, passed as ints.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags)
{
    const Curl &c = curl();
    return c.ok ? c.globalInit(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init()
{
    const Curl &c = curl();
    return c.ok ? c.easyInit() : nullptr;
}

// One argument after the option, of the type the option's number range gives.
CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...)
{
    const Curl &c = curl();
    if (!c.ok)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = c.easySetopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = c.easySetopt(handle, option, va_arg(args, void *));
    else if (option < CURLOPTTYPE_OFF_T)
        result = c.easySetopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = c.easySetopt(handle, option, va_arg(args, curl_off_t));
    else
        result = c.easySetopt(handle, option, va_arg(args, void *));
    va_end(args);
    return result;
}

CURLcode curl_easy_perform(CURL *handle)
{
    const Curl &c = curl();
    return c.ok ? c.easyPerform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL *handle)
{
    const Curl &c = curl();
    if (c.ok)
        c.easyCleanup(handle);
}

// Every piece of information is given through one pointer.
CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...)
{
    const Curl &c = curl();
    if (!c.ok)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void *target = va_arg(args, void *);
    va_end(args);
    return c.easyGetinfo(handle, info, target);
}

void curl_easy_reset(CURL *handle)
{
    const Curl &c = curl();
    if (c.ok)
        c.easyReset(handle);
}

const char *curl_easy_strerror(CURLcode code)
{
    const Curl &c = curl();
    return c.ok ? c.easyStrerror(code) : "libcurl could not be loaded";
}

curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
    const Curl &c = curl();
    return c.ok ? c.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist *list)
{
    const Curl &c = curl();
    if (c.ok)
        c.slistFreeAll(list);
}

} // extern "C"
