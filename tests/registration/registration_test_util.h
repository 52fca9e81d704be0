// Helpers for the runner tests: temporary directories and fake interpreters, which
// are shell scripts standing in for python3 so that a test decides how the child ends.
#pragma once

#include <string>

namespace registration_test {

// A new empty directory under /tmp; removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& dir);

// Writes an executable /bin/sh script dir/name with the given body (after the #! line).
void write_fake_interpreter(const std::string& dir, const std::string& name,
                            const std::string& body);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace registration_test
