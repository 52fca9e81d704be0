// Points a preloaded nss_wrapper at the fixed passwd and group files of MG_NSS_DIR
// (a compile definition of the test program), so group listings never depend on this
// machine's accounts. Include it in exactly one source file of a test program.
#pragma once

#include <stdlib.h>

namespace {

// nss_wrapper reads its files on first use, so pointing it at them before main is enough.
const bool nss_fixture_set = [] {
    setenv("NSS_WRAPPER_PASSWD", MG_NSS_DIR "/passwd", 1);
    setenv("NSS_WRAPPER_GROUP", MG_NSS_DIR "/group", 1);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer refuses the RTLD_DEEPBIND that nss_wrapper loads libc with.
    setenv("NSS_WRAPPER_DISABLE_DEEPBIND", "1", 1);
#endif
    return true;
}();

}  // namespace

#if defined(__SANITIZE_THREAD__)
// nss_wrapper is not instrumented: its locking, down to the unlock in its destructor at
// exit, confuses ThreadSanitizer.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libnss_wrapper.so\nmutex:libnss_wrapper.so\nmutex:_dl_call_fini\n";
}
#endif
