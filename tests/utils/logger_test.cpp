// The file logger and its timestamp. Every test writes to a private temporary file;
// the daemon's fixed log path is never touched here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "test_files.h"
#include "utils/file_logger.h"
#include "utils/format_time.h"

namespace {

using test_support::read_file;
using test_support::read_lines;
using test_support::scoped_env;
using test_support::temp_dir;

// A local time in the process's current zone.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    // Zero-initialising the struct is enough here: mktime ignores tm_wday and tm_yday on input and
    // recomputes them from the date fields.
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime decide itself whether daylight saving applies on that date, so the
    // same helper is right in zones with summer time as well as in UTC.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Sends t through the function under test into a string stream, so tests compare the exact text it
// produced.
std::string formatted(time_t t) {
    std::ostringstream o;
    str::format_time(o, t);
    return o.str();
}

// Sets TZ for one scope and makes the C library re-read it.
class scoped_tz {
  public:
    // tzset runs after TZ is set so that later local-time conversions in this process use the new
    // zone at once.
    explicit scoped_tz(const char* tz) : _env("TZ", std::string(tz)) { tzset(); }
    ~scoped_tz() { tzset(); }

  private:
    scoped_env _env;
};

TEST(FormatTime, LocalTimeWithZeroPaddedFields) {
    // "UTC0" is a POSIX zone string with zero offset, so the expected texts hold on any machine
    // whatever its own zone.
    scoped_tz tz("UTC0");
    struct Case {
        time_t t;
        std::string text;
    };
    const Case cases[] = {
        {local_time(2024, 1, 7, 9, 5, 3), "2024-01-07 09:05:03"},
        {local_time(2024, 3, 3, 7, 5, 9), "2024-03-03 07:05:09"},
        {local_time(1999, 12, 31, 23, 59, 59), "1999-12-31 23:59:59"},
        {local_time(2026, 10, 10, 0, 0, 0), "2026-10-10 00:00:00"},
    };
    // Each case has at least one single-digit field, so every field must come out padded to two
    // digits; the 1999 case checks the last second of a year.
    for (const auto& c : cases) EXPECT_EQ(formatted(c.t), c.text);
}

TEST(FormatTime, FollowsTheProcessTimeZone) {
    // 2024-01-07 09:05:03 UTC is 11:05:03 two hours east of UTC.
    time_t t;
    {
        // Inside this block t becomes the instant that is 09:05:03 in UTC; when the block ends TZ
        // goes back to its earlier value before the east zone is set.
        scoped_tz utc("UTC0");
        t = local_time(2024, 1, 7, 9, 5, 3);
    }
    // POSIX zone strings invert the sign, so "XST-2" is two hours east of UTC and 09:05:03 UTC
    // must format as 11:05:03.
    scoped_tz east("XST-2");
    EXPECT_EQ(formatted(t), "2024-01-07 11:05:03");
}

TEST(FormatTime, LeavesTheStreamFillAlone) {
    std::ostringstream o;
    // After the timestamp, width 3 with the stream's default fill must give "  5"; a '0' fill left
    // behind by the zero padding would turn the tail into "|005".
    str::format_time(o, 0) << '|' << std::setw(3) << 5;
    EXPECT_EQ(o.str().substr(o.str().size() - 4), "|  5");
}

// One line as the logger writes it, with the timestamp taken apart.
const std::regex kLine(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) \[([A-Z]+)\] (.*))");

TEST(FileLogger, LineFormatAndLevels) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    utils::file_logger log(path);
    log.setDebug(true);

    // The clock may tick over while the three lines are written, so the timestamp may match either
    // the second before or the second after.
    const time_t before = time(nullptr);
    log.info("Marrowgrange agent 1.2 started");
    log.error("unkown user 'x' -- keep the text as it is");
    log.debug("a debug line");
    const time_t after = time(nullptr);

    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    const std::pair<std::string, std::string> expected[] = {
        {"INFO", "Marrowgrange agent 1.2 started"},
        {"ERROR", "unkown user 'x' -- keep the text as it is"},
        {"DEBUG", "a debug line"},
    };
    for (size_t i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
        EXPECT_TRUE(m[1] == formatted(before) || m[1] == formatted(after)) << m[1];
        EXPECT_EQ(m[2], expected[i].first);
        EXPECT_EQ(m[3], expected[i].second);
    }
    // read_lines strips the line feeds, so the final line feed is checked on the raw file
    // contents.
    EXPECT_EQ(read_file(path).back(), '\n');
}

TEST(FileLogger, LevelWords) {
    using L = utils::file_logger;
    EXPECT_STREQ(L::level_to_str(L::log_level_debug), "DEBUG");
    EXPECT_STREQ(L::level_to_str(L::log_level_info), "INFO");
    EXPECT_STREQ(L::level_to_str(L::log_level_error), "ERROR");
    // 7 is none of the three named levels; the cast exercises the fallback word.
    EXPECT_STREQ(L::level_to_str(static_cast<L::log_level>(7)), "UNKNOWN");
}

TEST(FileLogger, DebugLinesOnlyWhenSwitchedOn) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    utils::file_logger log(path);
    // A new logger starts with debug off, so "dropped" never reaches the file and only two of the
    // five lines do.
    EXPECT_FALSE(log.isDebug());
    log.debug("dropped");
    log.setDebug(true);
    EXPECT_TRUE(log.isDebug());
    log.debug("written");
    log.setDebug(false);
    log.debug("dropped again");
    log.info("info is always written");

    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[DEBUG] written"), std::string::npos);
    EXPECT_NE(lines[1].find("[INFO] info is always written"), std::string::npos);
}

TEST(FileLogger, ControlCharactersInAMessageAreEscaped) {
    struct escape_case {
        const char* name;
        std::string message, written;
    };
    // Bytes below 0x20 and 0x7f become a backslash, 'x' and two lowercase hex digits; 0x80 and up
    // and the backslash itself pass through. The ESC and CR case shows the point: unescaped, they
    // could wipe a terminal line and make a message look like a separate INFO line. The length 7
    // keeps the embedded NUL in the third message.
    const escape_case cases[] = {
        {"line feed", "first\nsecond", "first\\x0asecond"},
        {"forged line after ESC and CR",
         "Changed password for user 'a\x1b[2K\r2024-01-01 00:00:00 [INFO] forged'.",
         "Changed password for user 'a\\x1b[2K\\x0d2024-01-01 00:00:00 [INFO] forged'."},
        {"tab, NUL, DEL, 0x1f", std::string("a\tb\0c\x7f\x1f", 7), "a\\x09b\\x00c\\x7f\\x1f"},
        {"UTF-8, high bytes and backslash unchanged", "J\xc3\xbcrgen \x80\xff \\x41",
         "J\xc3\xbcrgen \x80\xff \\x41"},
        {"printable ASCII unchanged", " !\"#~", " !\"#~"},
    };
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    utils::file_logger log(path);
    // Error lines are written whether or not debug is on, so every case reaches the file.
    for (const escape_case& c : cases) log.error(c.message);
    const std::vector<std::string> lines = read_lines(path);
    // Exactly one line per case proves no message was split at its line feed or carriage return.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
        EXPECT_EQ(m[3], cases[i].written);
    }
}

// A message that makes a line of exactly 100 bytes: timestamp (19), " [INFO] " (8),
// message (72), line feed.
std::string hundred_byte_message(int n) {
    std::string m = "line " + std::to_string(100 + n) + " ";
    return m + std::string(72 - m.size(), 'x');
}

TEST(FileLogger, RotatesWhenStrictlyLargerThanTheLimit) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    const std::string rotated = path + ".1";
    {
        // An older ".1" generation already exists, so the test sees whether rotation replaces it.
        std::ofstream old(rotated);
        old << "an older generation\n";
    }
    utils::file_logger log(path);
    log.setMaxSize(1000);

    // Ten 100-byte lines bring the file to exactly 1000 bytes, equal to the limit; rotation needs
    // the size to go above it.
    for (int i = 1; i <= 10; ++i) log.info(hundred_byte_message(i));
    // Exactly at the limit: no rotation yet.
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
    EXPECT_EQ(read_file(rotated), "an older generation\n");

    // The crossing line is written whole and is the last line of the rotated file,
    // which replaces the older generation; the new file starts empty.
    log.info(hundred_byte_message(11));
    const std::vector<std::string> old_lines = read_lines(rotated);
    ASSERT_EQ(old_lines.size(), 11u);
    EXPECT_NE(old_lines.front().find(hundred_byte_message(1)), std::string::npos);
    EXPECT_NE(old_lines.back().find(hundred_byte_message(11)), std::string::npos);
    // 11 lines × 100 bytes = 1100: the rotated file holds every line up to and including the one
    // that crossed 1000.
    EXPECT_EQ(std::filesystem::file_size(rotated), 1100u);
    ASSERT_TRUE(std::filesystem::exists(path));
    // The live path already exists, empty, right after rotation: the logger reopens a fresh file
    // as soon as it has moved the old one.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    log.info(hundred_byte_message(12));
    const std::vector<std::string> new_lines = read_lines(path);
    ASSERT_EQ(new_lines.size(), 1u);
    EXPECT_NE(new_lines[0].find(hundred_byte_message(12)), std::string::npos);
}

TEST(FileLogger, AppendsToAnExistingFileAndCountsItsSize) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    {
        // 950 'e' plus a line feed puts 951 bytes in the file before the logger opens it.
        std::ofstream earlier(path);
        earlier << std::string(950, 'e') << '\n';
    }
    utils::file_logger log(path);
    log.setMaxSize(1000);
    // The logger has to start counting from the 951 bytes already present: 951 + 100 = 1051 > 1000
    // rotates on this first line, whereas a count starting at zero would rotate nothing.
    log.info(hundred_byte_message(1));
    // 951 + 100 bytes: over the limit, so the earlier content moved to ".1" with it.
    EXPECT_EQ(std::filesystem::file_size(path + ".1"), 1051u);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// Targets of this process's descriptors that lie at or below prefix.
std::vector<std::string> descriptors_under(const std::string& prefix) {
    std::vector<std::string> found;
    // Each entry under /proc/self/fd is a symbolic link from one open descriptor to the path it
    // was opened on; this relies on Linux procfs.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // rfind(prefix, 0) == 0 is a starts-with test; entries whose link cannot be read set ec
        // and are skipped.
        if (!ec && target.rfind(prefix, 0) == 0) found.push_back(target);
    }
    return found;
}

// Points descriptors 0, 1 and 2 at files of their own for one scope, so a line that
// went to a standard stream instead of being dropped shows up in them.
class captured_std_streams {
  public:
    explicit captured_std_streams(const temp_dir& dir) {
        for (int fd = 0; fd < 3; ++fd) {
            _files[fd] = dir.file("fd" + std::to_string(fd));
            // The original descriptor is duplicated first, so restore can put it back later.
            _saved[fd] = dup(fd);
            const int file = open(_files[fd].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            // After dup2, fd refers to the capture file, and the temporary descriptor is no longer
            // needed.
            dup2(file, fd);
            close(file);
        }
    }
    ~captured_std_streams() { restore(); }

    // Restores the descriptors; the text each of them received.
    std::vector<std::string> restore() {
        std::vector<std::string> texts;
        for (int fd = 0; fd < 3; ++fd) {
            // Setting _saved to -1 makes a second restore, as the destructor does after an
            // explicit call, skip dup2 and close and only re-read the files.
            if (_saved[fd] >= 0) {
                dup2(_saved[fd], fd);
                close(_saved[fd]);
                _saved[fd] = -1;
            }
            texts.push_back(read_file(_files[fd]));
        }
        return texts;
    }

  private:
    std::string _files[3];
    int _saved[3] = {-1, -1, -1};
};

// While the file cannot be opened, nothing else is touched: no descriptor stays open
// on the path, no line goes to a standard stream, nothing is created next to it.
TEST(FileLogger, UnopenableFileLeavesNoDescriptorAndWritesNowhereElse) {
    struct unopenable_case {
        const char* what;
        std::string name;  // under the test's directory
        bool plant_directory;
    };
    // open can fail in two ways: a parent folder that does not exist, or a directory standing at
    // the log path.
    for (const unopenable_case& c : {unopenable_case{"missing folder", "missing/agent.log", false},
                                     unopenable_case{"a directory", "agent.log", true}}) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        temp_dir streams_dir;
        const std::string path = dir.file(c.name);
        if (c.plant_directory) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        // This listing is the baseline; twenty 100-byte lines against a 1000-byte limit would
        // trigger rotation, so any rotated or new file would change it.
        const std::vector<std::string> before = test_support::list_dir(dir.path());
        // Assertions wait until the streams are back: gtest reports on them.
        std::vector<std::string> open_after_start, open_after_lines, stream_texts;
        {
            // The capture begins before the logger is constructed, so a fallback write made during
            // construction is caught as well.
            captured_std_streams streams(streams_dir);
            utils::file_logger log(path);
            open_after_start = descriptors_under(dir.path());
            log.setMaxSize(1000);
            for (int i = 0; i < 20; ++i) log.error(hundred_byte_message(i));
            open_after_lines = descriptors_under(dir.path());
            stream_texts = streams.restore();
        }
        EXPECT_EQ(open_after_start, std::vector<std::string>{}) << "a descriptor on the log path";
        EXPECT_EQ(open_after_lines, std::vector<std::string>{}) << "a descriptor on the log path";
        EXPECT_EQ(stream_texts, (std::vector<std::string>{"", "", ""}))
            << "a line went to a standard stream";
        // Nothing created, rotated or renamed next to it.
        EXPECT_EQ(test_support::list_dir(dir.path()), before);
    }
}

TEST(FileLogger, LinesWaitInMemoryUntilTheFileCanBeOpened) {
    temp_dir dir;
    const std::string path = dir.file("missing/agent.log");
    utils::file_logger log(path);
    log.setMaxSize(100000);
    for (int i = 1; i <= 3; ++i) log.error(hundred_byte_message(i));
    // The folder is still missing after three lines: the logger creates no directories and holds
    // the lines in memory instead.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    std::filesystem::create_directory(dir.file("missing"));
    // Once the folder exists, this call opens the file and writes the three held lines ahead of
    // its own, four lines in order.
    log.info(hundred_byte_message(4));
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(lines[i].find(hundred_byte_message(i + 1)), std::string::npos) << lines[i];
    }
}

TEST(FileLogger, LinesBeyondTheMemoryLimitAreCountedAsLost) {
    temp_dir dir;
    const std::string path = dir.file("missing/agent.log");
    utils::file_logger log(path);
    log.setMaxSize(10000000);
    // kept is the limit divided by 100 and total is 50 more, so exactly 50 lines must be reported
    // as lost, whatever the limit is.
    const int total = static_cast<int>(utils::file_logger::PENDING_LIMIT / 100) + 50;
    for (int i = 1; i <= total; ++i) log.info(hundred_byte_message(i));

    std::filesystem::create_directory(dir.file("missing"));
    log.info("back");
    const std::vector<std::string> lines = read_lines(path);
    const int kept = static_cast<int>(utils::file_logger::PENDING_LIMIT / 100);
    const int lost = total - kept;
    // The kept lines plus the loss notice in front and "back" at the end make kept + 2.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kept + 2));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    // The notice comes first, as an ERROR, so the gap is reported where it occurred, ahead of the
    // oldest kept line.
    EXPECT_EQ(m[2], "ERROR");
    EXPECT_EQ(m[3], "log file could not be written: " + std::to_string(lost) +
                        " earlier lines were lost");
    // The newest lines were kept, in order.
    EXPECT_NE(lines[1].find(hundred_byte_message(lost + 1)), std::string::npos) << lines[1];
    // The oldest kept line is number lost + 1 and the last is number total: the oldest lines were
    // dropped, not the newest.
    EXPECT_NE(lines[kept].find(hundred_byte_message(total)), std::string::npos);
    EXPECT_NE(lines.back().find("[INFO] back"), std::string::npos);
}

// Runs body in a child that an alarm ends after a few seconds; true when it finished
// by itself. A blocking open would otherwise hang the whole test binary.
bool finishes_in_time(const std::function<void()>& body) {
    // The logger call runs in a forked child, so a blocking open hangs only the child, which the
    // alarm then ends.
    const pid_t child = fork();
    if (child == 0) {
        // SIGALRM's default action kills the child; waitpid then reports a signal death and
        // WIFEXITED is false.
        alarm(5);
        body();
        _exit(0);
    }
    int status = 0;
    // A failed fork counts as not finished.
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLogger, WritesOnlyARegularFileReachedWithoutALink) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    const std::string target = dir.file("elsewhere");
    struct plant_case {
        const char* name;
        std::function<void()> plant;
    };
    // In the FIFO cases a write-only open without a reader would block, and with a reader it would
    // succeed and the line would land in the pipe.
    const plant_case cases[] = {
        {"FIFO without a reader", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"FIFO with a reader", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"link to a file",
         [&] {
             // The target holds text that must stay unchanged if the logger followed the link.
             std::ofstream(target) << "precious\n";
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         }},
        {"link to nothing", [&] { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
        {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    };
    for (const plant_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with nothing at the path and no target, so one plant does not collide
        // with the next.
        std::filesystem::remove_all(path);
        std::filesystem::remove(target);
        c.plant();
        int reader = -1;
        if (std::string(c.name) == "FIFO with a reader") {
            // O_NONBLOCK lets the reader open the FIFO without waiting for a writer.
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        EXPECT_TRUE(finishes_in_time([&] {
            utils::file_logger log(path);
            log.info("must go nowhere");
        }));
        if (reader >= 0) {
            char buf[64];
            // A read result of 0 or -1 means no bytes were waiting in the pipe.
            EXPECT_LE(read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
            close(reader);
        }
        // Only the link-to-file case creates the target; everywhere else the test expects
        // read_file to give the empty string.
        EXPECT_EQ(read_file(target), std::string(c.name) == "link to a file" ? "precious\n" : "");
    }

    // Once the path holds nothing foreign any more, the kept line arrives.
    std::filesystem::remove_all(path);
    // The logger is built while a FIFO holds the path, so "kept" cannot be written and is held;
    // after removal the next call creates a regular file and writes both lines in order.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    utils::file_logger log(path);
    log.info("kept");
    std::filesystem::remove(path);
    log.info("written");
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[INFO] kept"), std::string::npos);
    EXPECT_NE(lines[1].find("[INFO] written"), std::string::npos);
}

TEST(FileLogger, FailedRenameKeepsEveryLineInTheSameFile) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    // A non-empty directory under the rotated name can be neither deleted nor
    // replaced by a rename.
    std::filesystem::create_directory(path + ".1");
    // The file inside keeps the directory non-empty.
    std::ofstream(path + ".1/keep") << "x";

    utils::file_logger log(path);
    log.setMaxSize(1000);
    // 15 lines are 1500 bytes, above the limit from the 11th line on; each rotation attempt fails,
    // and every line must still be appended to the same file, none dropped or truncated.
    for (int i = 1; i <= 15; ++i) log.info(hundred_byte_message(i));
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_NE(lines.back().find(hundred_byte_message(15)), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path + ".1/keep"));
}

TEST(FileLogger, NewFileModeFollowsTheCreationMask) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    // The mask is process-wide, so it is restored right after; the file exists once the logger has
    // merely been constructed, so opening happens in the constructor.
    const mode_t old_mask = umask(027);
    { utils::file_logger log(path); }
    umask(old_mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The descriptor of this process that is open on path, or -1.
int descriptor_of(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        // Matches the whole link target against path and returns the descriptor number parsed from
        // the entry's name.
        if (!ec && target == path) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST(FileLogger, DescriptorIsCloseOnExecAlsoAfterRotation) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    utils::file_logger log(path);
    log.setMaxSize(1000);

    int fd = descriptor_of(path);
    ASSERT_GE(fd, 0);
    // FD_CLOEXEC keeps the log descriptor from being inherited by programs started through exec.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    // Eleven 100-byte lines go above the 1000 limit, forcing a rotation and a reopen; the flag is
    // then checked again on the new descriptor.
    for (int i = 1; i <= 11; ++i) log.info(hundred_byte_message(i));
    ASSERT_TRUE(std::filesystem::exists(path + ".1"));
    fd = descriptor_of(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST(FileLogger, TwoThreadsWriteWholeUnmixedLines) {
    temp_dir dir;
    const std::string path = dir.file("agent.log");
    utils::file_logger log(path);
    constexpr int kLines = 2000;
    const std::string padding(150, '.');
    auto writer = [&](char name) {
        for (int i = 0; i < kLines; ++i) {
            log.info(std::string("writer ") + name + " " + std::to_string(i) + " " + padding);
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();

    const std::regex message(R"(writer ([ab]) (\d+) (\.+))");
    // next holds the number each writer is expected to write next; lines of the two writers may
    // interleave, but each writer's own order must hold.
    int next[2] = {0, 0};
    for (const std::string& line : read_lines(path)) {
        std::smatch l, m;
        ASSERT_TRUE(std::regex_match(line, l, kLine)) << line;
        const std::string text = l[3];
        ASSERT_TRUE(std::regex_match(text, m, message)) << line;
        // Padding of any length other than 150 would reveal a line that was cut or merged with
        // another.
        EXPECT_EQ(m[3].length(), 150);
        const int w = m[1] == "a" ? 0 : 1;
        ASSERT_EQ(std::stoi(m[2]), next[w]) << "lost or reordered line of writer " << m[1];
        ++next[w];
    }
    // Both counters reaching 2000 shows no line was lost.
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

}  // namespace
