// Wiping secrets (passwords, seeds, key material) from memory before release, in a
// way the compiler may not optimise away.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace utils {

void secure_wipe(void* data, size_t len);

inline void secure_wipe(std::string& s) {
    secure_wipe(&s[0], s.size());
    s.clear();
}

template <typename T>
void secure_wipe(std::vector<T>& v) {
    secure_wipe(v.data(), v.size() * sizeof(T));
    v.clear();
}

}  // namespace utils
