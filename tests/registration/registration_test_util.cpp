#include "registration_test_util.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace registration_test {

std::string make_temp_dir() {
    char tmpl[] = "/tmp/mg-registration-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void remove_tree(const std::string& dir) {
    if (dir.rfind("/tmp/mg-registration-test-", 0) != 0) return;
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot remove " + dir);
}

void write_fake_interpreter(const std::string& dir, const std::string& name,
                            const std::string& body) {
    const std::string path = dir + "/" + name;
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace registration_test
