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
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "scoped_env.h"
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

// The C library reads the time zone file with a blocking open at the first time
// conversion: a FIFO there would hold the daemon's start-up for ever. Anything but a
// regular file is passed over for UTC, with a line saying so; a missing file, a
// regular one and zone names are left to the C library.
TEST(SpecialFiles, TimeZoneFileThatIsNoRegularFileMeansUtc) {
    temp_dir dir;
    const std::string fifo = dir.file("localtime");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = dir.file("zone");
    write_file(good, "TZif");
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
    const struct {
        const char* name;
        std::optional<std::string> tz;
        std::string default_file;
        std::string problem;  // "" when TZ is left alone
    } cases[] = {
        {"FIFO at the default file", std::nullopt, fifo, fifo},
        {"directory at the default file", std::nullopt, dir.file("directory"),
         dir.file("directory")},
        {"FIFO named by TZ", ":" + fifo, good, fifo},
        {"FIFO named by TZ without a colon", fifo, good, fifo},
        {"regular file", std::nullopt, good, ""},
        {"missing file", std::nullopt, dir.file("missing"), ""},
        {"zone name", std::string("Europe/Berlin"), fifo, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            test_support::scoped_env tz("TZ", c.tz);
            const std::string problem =
                platform::avoid_irregular_time_zone_file(c.default_file.c_str());
            const char* now = getenv("TZ");
            if (c.problem.empty()) {
                EXPECT_EQ(problem, "");
                EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.tz);
            } else {
                EXPECT_EQ(problem, "Time zone file '" + c.problem +
                                       "' is not a regular file: local time is taken as UTC");
                EXPECT_STREQ(now, "UTC0");
                // And the conversion that would have blocked returns at once.
                const time_t t = 0;
                struct tm local {};
                ASSERT_NE(localtime_r(&t, &local), nullptr);
                EXPECT_EQ(local.tm_hour, 0);
            }
        }
        tzset();
    }
}

}  // namespace
