// libcurl loaded on first use into a table of its entry points (see CurlOnDemand.h).
#include "CurlOnDemand.h"

#include <dlfcn.h>

#include <type_traits>

namespace platform {

// Loads the library and fills the table inside the initializer of a function-local static, so
// concurrent first callers wait for a single attempt, and its outcome, even a failed one, is kept
// for the rest of the process.
const CurlApi &curlApi()
{
    static const CurlApi loaded = [] {
        CurlApi c;
        void *library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return c;
        const auto find = [library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            return function != nullptr;
        };
        // The chain stops at the first missing symbol and leaves c partly filled, so a failure
        // returns a fresh, empty table instead of c.
        const bool all = find(c.globalInit, "curl_global_init") && find(c.easyInit, "curl_easy_init")
                         && find(c.easySetopt, "curl_easy_setopt") && find(c.easyPerform, "curl_easy_perform")
                         && find(c.easyCleanup, "curl_easy_cleanup") && find(c.easyGetinfo, "curl_easy_getinfo")
                         && find(c.easyReset, "curl_easy_reset") && find(c.easyStrerror, "curl_easy_strerror")
                         && find(c.slistAppend, "curl_slist_append") && find(c.slistFreeAll, "curl_slist_free_all");
        if (!all)
            return CurlApi{};
        c.ok = true;
        return c;
    }();
    return loaded;
}

} // namespace platform
