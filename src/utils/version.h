// The program version, from the build (the project's version in CMakeLists.txt), for
// the start banner and the tools' --version.
#pragma once

namespace utils {

constexpr const char* kVersion = MG_VERSION;

}  // namespace utils
