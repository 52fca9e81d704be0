// explicit_bzero is glibc's guaranteed-not-elided zeroing.
#include "utils/wipe.h"

#include <string.h>

namespace utils {

void secure_wipe(void* data, size_t len) {
    if (data != nullptr && len > 0) explicit_bzero(data, len);
}

}  // namespace utils
