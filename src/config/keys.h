// The key names of the import file and of the agent's own configuration and seed
// files: the management server writes the first and reads nothing, the agent reads
// all three, the admin tool writes the import file. One table for all of them.
#pragma once

namespace pwd {
namespace keys {

// Shared by the import file and the configuration file.
constexpr const char* kPattern = "pattern";
constexpr const char* kPatternChars1 = "patternChars1";
constexpr const char* kPatternChars2 = "patternChars2";
constexpr const char* kPatternChars3 = "patternChars3";
constexpr const char* kRegistrationUrl = "registrationUrl";
constexpr const char* kCheckIntervalSeconds = "checkIntervalSeconds";
constexpr const char* kUpdateAlways = "updateAlways";
// The import file's "USER"/"GROUP" switch; in the configuration file, the target name.
constexpr const char* kPasswordTarget = "passwordTarget";

// The import file only.
constexpr const char* kSeedBase = "seedBase";
constexpr const char* kSeedBaseDigest = "seedBaseDigest";
constexpr const char* kPatternDigest = "patternDigest";
constexpr const char* kPatternCharsDigest = "patternCharsDigest";
constexpr const char* kAdminUser = "adminUser";
constexpr const char* kAdminGroup = "adminGroup";

// The configuration file only.
constexpr const char* kPasswordMode = "passwordMode";

// The seed file's one key.
constexpr const char* kSeed = "seed";

// Values of the mode switches.
constexpr const char* kModeGroup = "GROUP";
constexpr const char* kModeUser = "USER";

}  // namespace keys
}  // namespace pwd
