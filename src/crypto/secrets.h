// The two secrets shared with the management server. They are a deployment
// setting, never built into the binary: start-up loads them once from a root-only
// file and installs them before any thread starts; afterwards they are read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pwd {

enum eSeedBaseSecretLen { kSeedBaseSecretLen = 16 };
constexpr size_t kPasswordSeedLen = 32;

// Default location of the secrets file.
extern const char* const kSecretsPath;

struct shared_secrets {
    std::array<uint8_t, kSeedBaseSecretLen> seed_base{};
    std::array<uint8_t, kPasswordSeedLen> pass_con{};
};

// Keys the station seed and the digests of the import, configuration and seed
// files. All zero until install_shared_secrets runs.
extern const std::array<uint8_t, kSeedBaseSecretLen>& kSeedBaseSecret;
// Enters only the password seed of the derivation.
extern const std::array<uint8_t, kPasswordSeedLen>& kPassConSecret;

// Reads the secrets file: lines "seedBaseSecret=<32 hex digits>" and
// "passConSecret=<64 hex digits>", blanks around key and value ignored, empty lines
// and lines starting with '#' ignored. The file must be a regular file (not a
// symlink) owned by the effective user with no group or other permission bits.
// Throws std::runtime_error naming the path and the problem, never a value.
shared_secrets load_shared_secrets(const std::string& path);

// Installs the values process-wide. Call before any thread starts (or, in tests,
// while no other thread reads them).
void install_shared_secrets(const shared_secrets& secrets);

}  // namespace pwd
