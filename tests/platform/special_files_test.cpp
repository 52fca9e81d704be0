// What the checked file reader makes of everything that is not a regular file at a
// path: a directory, a FIFO, a symbolic link (even to a good file), a socket and a
// device. Each is refused at once with a text that says what was found, never read,
// never waited on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "test_files.h"

namespace {

using test_support::temp_dir;
using test_support::write_file;

bool make_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

// The reader's verdict on path: "read" and the content, or the refusal's text.
std::string verdict(const std::string& path) {
    try {
        return "read " + platform::read_file_contents(path);
    } catch (const platform::not_regular_file& e) {
        return std::string("not regular: ") + e.what();
    } catch (const platform::file_refused& e) {
        return std::string("refused: ") + e.what();
    } catch (const std::system_error& e) {
        return std::string("system error: ") + std::strerror(e.code().value());
    }
}

TEST(SpecialFiles, OnlyARegularFileIsRead) {
    temp_dir dir;
    const std::string good = dir.file("good");
    write_file(good, "content");
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(good.c_str(), dir.file("symlink").c_str()), 0);
    ASSERT_TRUE(make_socket(dir.file("socket")));

    EXPECT_EQ(verdict(good), "read content");
    EXPECT_EQ(verdict(dir.file("directory")), "system error: Is a directory");
    EXPECT_EQ(verdict(dir.file("fifo")), "not regular: is not a regular file");
    EXPECT_EQ(verdict(dir.file("symlink")), "not regular: is a symbolic link");
    EXPECT_EQ(verdict(dir.file("socket")), "not regular: is not a regular file");
    EXPECT_EQ(verdict("/dev/null"), "not regular: is not a regular file");
    EXPECT_EQ(verdict(dir.file("missing")), "system error: No such file or directory");
}

}  // namespace
