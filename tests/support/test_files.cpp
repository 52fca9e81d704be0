/*
 * Makes unique temporary directories and reads, writes, inspects and lists single files. temp_dir
 * fills a mkdtemp template under $TMPDIR, or /tmp when that is unset or empty. Its destructor
 * first walks the tree to give the owner full access to every directory, then removes everything,
 * ignoring errors. read_file and read_lines return empty results for unreadable files, while
 * write_file throws when it cannot write.
 */
#include "test_files.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

// Pre-order: a directory is made readable and writable before its entries are visited.
int open_up(const char* path, const struct stat* st, int type, struct FTW*) {
    // nftw visits a directory before its entries unless FTW_DEPTH is given. FTW_DNR covers a
    // directory a test made unreadable. Adding S_IRWXU lets remove_all list and delete its
    // entries.
    if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

}  // namespace

temp_dir::temp_dir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
    _path = tmpl;
}

temp_dir::~temp_dir() {
    // FTW_PHYS walks symbolic links as links, so no permission outside the tree is changed. 16 is
    // the most descriptors nftw may keep open.
    nftw(_path.c_str(), open_up, 16, FTW_PHYS);
    std::error_code ignored;  // a leftover only costs disk space
    std::filesystem::remove_all(_path, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
}

mode_t file_mode(const std::string& path) {
    struct stat st = {};
    // lstat reports a symbolic link itself, not its target. A missing path gives 0.
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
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

}  // namespace test_support
