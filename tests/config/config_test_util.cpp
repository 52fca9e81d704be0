/*
 * Filesystem helpers for the tests: remove_tree deletes a directory tree without following
 * symbolic links, and list_dir returns entry names other than . and ..
 */
#include "config_test_util.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>

namespace config_test {

namespace {
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);  // best effort: a leftover only costs disk space
    return 0;
}
}  // namespace

void remove_tree(const std::string& path) {
    // FTW_DEPTH visits contents before their directory, so remove() finds each directory already
    // empty.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

}  // namespace config_test
