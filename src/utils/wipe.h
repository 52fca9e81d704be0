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

inline void secure_wipe(std::wstring& s) {
    secure_wipe(&s[0], s.size() * sizeof(wchar_t));
    s.clear();
}

template <typename T>
void secure_wipe(std::vector<T>& v) {
    secure_wipe(v.data(), v.size() * sizeof(T));
    v.clear();
}

// Wipes a secret when the scope ends, on every way out, exceptions included.
template <typename T>
class wipe_on_exit {
  public:
    explicit wipe_on_exit(T& secret) : _secret(secret) {}
    ~wipe_on_exit() { secure_wipe(_secret); }
    wipe_on_exit(const wipe_on_exit&) = delete;
    wipe_on_exit& operator=(const wipe_on_exit&) = delete;

  private:
    T& _secret;
};

}  // namespace utils
