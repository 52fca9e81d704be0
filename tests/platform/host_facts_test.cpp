// Host facts: the time zone chain over files of the test's own, the key-value
// reader, and the host name.
#include "platform/host_facts.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "test_files.h"

namespace {

using test_support::temp_dir;
using test_support::write_file;

// A variable name of the test's own is passed as the environment source, so a real OLSONTZ on the
// machine cannot change the results.
const char* const kEnvVariable = "MG_TEST_OLSONTZ";

struct tz_case {
    const char* name;
    // Each file field is the content of one source, and nullptr leaves that file absent. For env,
    // nullptr unsets the variable.
    const char* timezone_file;  // nullptr: the file does not exist
    const char* clock_file;
    const char* tz_file;
    const char* settings_file;
    const char* env;
    const char* expected;  // nullptr: nothing found
};

const std::string kLongWord(200, 'A');
const std::string kLongWordLine = kLongWord + "\n";
// With a 128-byte buffer the 200-byte line is read as 127 bytes and then 73 bytes. The last piece
// wins like a last line, so the result is 73 A's.
const std::string kLongWordTail(200 - 127, 'A');  // the second 127-byte piece

const std::vector<tz_case>& tz_cases() {
    // The vector is built once and holds c_str pointers into the global strings above, which live
    // for the whole program.
    static const std::vector<tz_case> cases = {
        {"comment and blank lines skipped", "# zone\n\nEurope/Berlin\n", nullptr, nullptr, nullptr,
         nullptr, "Europe/Berlin"},
        {"last line wins", "Europe/Berlin\nAmerica/New_York\n", nullptr, nullptr, nullptr, nullptr,
         "America/New_York"},
        {"first word only, leading blanks skipped", "  \tEurope/Berlin # home\n", nullptr, nullptr,
         nullptr, nullptr, "Europe/Berlin"},
        {"empty timezone file stops the chain", "", "ZONE=Europe/Paris\n", nullptr,
         "MARROWGRANGE_AGENT_TIMEZONE=Asia/Tokyo\n", "Etc/UTC", nullptr},
        {"comment-only timezone file stops the chain", "# nothing\n  #x\n", "ZONE=Europe/Paris\n",
         nullptr, nullptr, nullptr, nullptr},
        {"long line read in 127-byte pieces", kLongWordLine.c_str(), nullptr, nullptr, nullptr,
         nullptr, kLongWordTail.c_str()},
        {"ZONE", nullptr, "ZONE=Europe/Paris\n", nullptr, nullptr, nullptr, "Europe/Paris"},
        {"ZONE in quotes", nullptr, "# clock\nZONE=\"Europe/Paris\"\n", nullptr, nullptr, nullptr,
         "Europe/Paris"},
        {"blanks after = skipped", nullptr, "ZONE=  \tEurope/Paris\n", nullptr, nullptr, nullptr,
         "Europe/Paris"},
        {"blank before ZONE does not match", nullptr, " ZONE=Europe/Paris\n", nullptr, nullptr,
         nullptr, nullptr},
        {"blank before = does not match", nullptr, "ZONE =Europe/Paris\n", nullptr, nullptr,
         nullptr, nullptr},
        {"quoted value cut at the blank", nullptr, "ZONE=\"America/New York\"\n", nullptr, nullptr,
         nullptr, "America/New"},
        {"empty ZONE stops that key, TIMEZONE next", nullptr,
         "ZONE=\nZONE=Europe/Paris\nTIMEZONE=Asia/Tokyo\n", nullptr, nullptr, nullptr,
         "Asia/Tokyo"},
        {"TZ of /etc/TIMEZONE", nullptr, "UTC=true\n", "TZ=US/Eastern\n", nullptr, nullptr,
         "US/Eastern"},
        {"settings file only when the system files give nothing", nullptr, nullptr, "TZ=\n",
         "MARROWGRANGE_AGENT_TIMEZONE=Asia/Tokyo\n", "Etc/UTC", "Asia/Tokyo"},
        {"system file wins over the settings file", nullptr, "ZONE=Europe/Paris\n", nullptr,
         "MARROWGRANGE_AGENT_TIMEZONE=Asia/Tokyo\n", nullptr, "Europe/Paris"},
        {"environment value unchanged", nullptr, nullptr, nullptr, nullptr, " Odd \"Zone\" ",
         " Odd \"Zone\" "},
        {"environment value too long for the buffer", nullptr, nullptr, nullptr, nullptr,
         kLongWord.c_str(), nullptr},
        {"nothing anywhere", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return cases;
}

TEST(TimezoneChain, FollowsTheSourcesInOrder) {
    for (const auto& c : tz_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps files of earlier cases out of the chain.
        temp_dir dir;
        const std::string tz = dir.file("timezone"), clock = dir.file("clock"),
                          tzfile = dir.file("TIMEZONE"), settings = dir.file("settings");
        if (c.timezone_file) write_file(tz, c.timezone_file);
        if (c.clock_file) write_file(clock, c.clock_file);
        if (c.tz_file) write_file(tzfile, c.tz_file);
        if (c.settings_file) write_file(settings, c.settings_file);
        // The variable is set or cleared for every case, so one case's value never carries into
        // the next.
        if (c.env) {
            setenv(kEnvVariable, c.env, 1);
        } else {
            unsetenv(kEnvVariable);
        }
        const platform::timezone_sources sources = {tz.c_str(), clock.c_str(), tzfile.c_str(),
                                                    settings.c_str(), kEnvVariable};
        char buffer[128];
        const char* result = platform::find_timezone(sources, buffer, sizeof buffer);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << result;
        } else {
            // A found zone is returned as the caller's buffer pointer, so the pointer is checked
            // before the text.
            ASSERT_EQ(result, buffer);
            EXPECT_STREQ(result, c.expected);
        }
    }
    // Clears the variable so that no later test inherits the last case's value.
    unsetenv(kEnvVariable);
}

// find_timezone run in a child, so that a source that blocks fails the test instead of
// hanging it: the result, "(none)", or "(blocked)" when the child did not finish.
std::string timezone_in_child(const platform::timezone_sources& sources) {
    // Any blocking happens in the child, so the parent keeps control through poll.
    int out[2];
    if (pipe(out) != 0) return "(pipe failed)";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        char buffer[128];
        const char* result = platform::find_timezone(sources, buffer, sizeof buffer);
        // "(none)" tells a completed lookup that found nothing apart from "(blocked)".
        const std::string text = result != nullptr ? result : "(none)";
        if (write(out[1], text.data(), text.size()) < 0) _exit(2);
        _exit(0);
    }
    // Closing the write end lets read return 0 once the child exits.
    close(out[1]);
    std::string text;
    struct pollfd pfd = {out[0], POLLIN, 0};
    char chunk[256];
    for (;;) {
        // If no data and no end of file arrive within 5000 ms, or poll fails, the child is killed.
        // Any partial text is then replaced by "(blocked)".
        if (poll(&pfd, 1, 5000) <= 0) {
            kill(child, SIGKILL);  // our own child, from the fork above
            text = "(blocked)";
            break;
        }
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        // A return of 0 means the child closed the pipe by exiting; -1 also ends the loop.
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    // The child is reaped in every case, including after SIGKILL, so no zombie outlives the test.
    waitpid(child, nullptr, 0);
    return text;
}

// What a source may be besides a regular file: a FIFO must not block the lookup and
// counts as a file that cannot be opened; links are followed to the system's files but
// not to the agent's own settings file.
TEST(TimezoneChain, PassesOverSourcesThatAreNotRegularFiles) {
    // link_to_file writes the source's content to path + ".real" and makes path a symlink to it.
    // absent creates nothing.
    enum kind { absent, fifo, directory, link_to_file };
    struct source_case {
        const char* name;
        kind timezone, clock, tz, settings;
        const char* env;
        const char* expected;
    };
    const source_case cases[] = {
        {"FIFO at /etc/timezone: the next files are read", fifo, link_to_file, absent, absent,
         nullptr, "Europe/Paris"},
        {"directory at /etc/timezone: the next files are read", directory, link_to_file, absent,
         absent, nullptr, "Europe/Paris"},
        {"FIFOs everywhere: the environment", fifo, fifo, fifo, fifo, "Etc/UTC", "Etc/UTC"},
        {"FIFOs everywhere, no environment", fifo, fifo, fifo, fifo, nullptr, "(none)"},
        {"system files reached through links", link_to_file, absent, absent, absent, nullptr,
         "Europe/Berlin"},
        {"TZ file reached through a link", absent, absent, link_to_file, absent, nullptr,
         "US/Eastern"},
        {"settings file through a link is not read", absent, absent, absent, link_to_file,
         "Etc/UTC", "Etc/UTC"},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string tz = dir.file("timezone"), clock = dir.file("clock"),
                          tzfile = dir.file("TIMEZONE"), settings = dir.file("settings");
        // Each source has a fixed content, so a case that reads source i gives a known zone:
        // Berlin, Paris, US/Eastern, then Tokyo.
        const std::pair<const std::string*, const char*> contents[] = {
            {&tz, "Europe/Berlin\n"},
            {&clock, "ZONE=Europe/Paris\n"},
            {&tzfile, "TZ=US/Eastern\n"},
            {&settings, "MARROWGRANGE_AGENT_TIMEZONE=Asia/Tokyo\n"},
        };
        // The kinds are in the same order as contents, so index i matches one source.
        const kind kinds[] = {c.timezone, c.clock, c.tz, c.settings};
        for (size_t i = 0; i < 4; ++i) {
            const std::string& path = *contents[i].first;
            switch (kinds[i]) {
                case absent:
                    break;
                case fifo:
                    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                    break;
                case directory:
                    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                    break;
                case link_to_file:
                    write_file(path + ".real", contents[i].second);
                    ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
                    break;
            }
        }
        if (c.env) {
            setenv(kEnvVariable, c.env, 1);
        } else {
            unsetenv(kEnvVariable);
        }
        const platform::timezone_sources sources = {tz.c_str(), clock.c_str(), tzfile.c_str(),
                                                    settings.c_str(), kEnvVariable};
        EXPECT_EQ(timezone_in_child(sources), c.expected);
    }
    unsetenv(kEnvVariable);
}

TEST(GetValue, ReadsOneWordAfterTheExactKey) {
    // size is passed to getValue as the buffer size, while the real buffer stays 128 bytes. For
    // example, "abcdef" with size 4 keeps 3 characters and the terminator, giving "abc".
    const struct {
        const char* name;
        const char* content;
        const char* tag;
        size_t size;
        const char* expected;  // nullptr: not found
    } cases[] = {
        {"second line", "A=1\nB=2\n", "B", 128, "2"},
        {"leading = skipped", "==A=x\n", "A", 128, "x"},
        {"second = starts the value", "A==x\n", "A", 128, "=x"},
        {"line without = never matches", "A\n", "A", 128, nullptr},
        {"last line without = or line feed", "A", "A", 128, nullptr},
        {"double quotes dropped, single kept", "A=\"x\"y'z'\n", "A", 128, "xy'z'"},
        {"no comment syntax", "#A=x\n", "#A", 128, "x"},
        {"keys are case-sensitive", "zone=x\n", "ZONE", 128, nullptr},
        {"empty value stops at the first match", "A=\nA=x\n", "A", 128, nullptr},
        {"only blanks after = stop too", "A= \t\nA=x\n", "A", 128, nullptr},
        {"copy cut to size - 1", "A=abcdef\n", "A", 4, "abc"},
        {"quotes count towards the examined characters", "A=\"ab\"cd\n", "A", 4, "ab"},
        {"size 1 gives an empty text", "A=abc\n", "A", 1, ""},
        {"size 0 has no room for any value", "A=abc\n", "A", 0, nullptr},
        {"word ends at a tab", "A=x\ty\n", "A", 128, "x"},
    };
    temp_dir dir;
    const std::string path = dir.file("kv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.content);
        char value[128];
        // Filling the buffer with 'Q' makes any write on a not-found result visible at value[0].
        std::memset(value, 'Q', sizeof value);
        const char* result = platform::getValue(path.c_str(), c.tag, value, c.size);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(value[0], 'Q') << "written although nothing was found";
        } else {
            ASSERT_EQ(result, value);
            EXPECT_STREQ(result, c.expected);
        }
    }
    char value[128];
    // A missing file yields nullptr, like a missing key.
    EXPECT_EQ(platform::getValue(dir.file("absent").c_str(), "A", value, sizeof value), nullptr);
}

TEST(HostName, MatchesTheSystem) {
    // The buffer is zeroed and gethostname gets one byte less than its size, so the expected name
    // stays terminated even if it is truncated.
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(platform::get_host_name(), expected);
}

}  // namespace
