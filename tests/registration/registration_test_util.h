// Helpers for the runner tests: fake interpreters, which are shell scripts standing
// in for python3 so that a test decides how the child ends.
#pragma once

#include <string>

namespace registration_test {

// Writes an executable /bin/sh script dir/name with the given body (after the #! line).
void write_fake_interpreter(const std::string& dir, const std::string& name,
                            const std::string& body);

bool file_exists(const std::string& path);

}  // namespace registration_test
