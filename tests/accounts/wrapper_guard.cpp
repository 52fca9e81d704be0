#include "wrapper_guard.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace accounts_test {

namespace {

// The wrappers' own switches; found only when the library is preloaded.
bool enabled(const char* symbol) {
    using probe = bool (*)();
    auto fn = reinterpret_cast<probe>(dlsym(RTLD_DEFAULT, symbol));
    return fn != nullptr && fn();
}

}  // namespace

std::string activate_wrappers() {
    // Both wrappers read these at their first use, not at load time.
    setenv("PAM_WRAPPER", "1", 1);
    setenv("PAM_WRAPPER_SERVICE_DIR", MG_PAM_SERVICE_DIR, 1);
    setenv("NSS_WRAPPER_PASSWD", MG_NSS_PASSWD, 1);
    setenv("NSS_WRAPPER_GROUP", MG_NSS_GROUP, 1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers refuse libraries opened with RTLD_DEEPBIND. pam_wrapper 1.1.4
    // reads its switch under uid_wrapper's name; newer ones under their own.
    setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
#endif
    if (!enabled("pam_wrapper_enabled")) {
        return "libpam_wrapper.so is not preloaded (run the test through ctest, which sets "
               "LD_PRELOAD)";
    }
    if (!enabled("nss_wrapper_enabled")) {
        return "libnss_wrapper.so is not preloaded (run the test through ctest, which sets "
               "LD_PRELOAD)";
    }
    return "";
}

}  // namespace accounts_test

// nss_wrapper's own lock handling trips ThreadSanitizer's mutex checks inside the
// library; only reports whose stack is in nss_wrapper are silenced. Ignored by
// builds without ThreadSanitizer.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libnss_wrapper.so\n"; }
