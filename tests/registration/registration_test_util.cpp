/*
 * Writes executable shell scripts that stand in for the interpreter in the runner tests, and tells
 * whether a path exists.
 */
#include "registration_test_util.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace registration_test {

void write_fake_interpreter(const std::string& dir, const std::string& name,
                            const std::string& body) {
    const std::string path = dir + "/" + name;
    {
        // The stream is closed at the end of its block, so the script is written out before it is
        // made executable and run.
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + path);
}

bool file_exists(const std::string& path) {
    struct stat st;
    // Any failure of stat counts as absent, not only a missing file.
    return stat(path.c_str(), &st) == 0;
}

}  // namespace registration_test
