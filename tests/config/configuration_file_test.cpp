// The digest-protected container and the agent configuration stored in it: what is
// written, what loads back, which edits are tolerated and which are tampering.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Splits on line feeds without keeping them; a final line feed adds no empty element, so "a\nb\n"
// and "a\nb" both give {"a", "b"}, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type lf = text.find('\n', start);
        // On the last line lf is npos; substr clamps the length to what remains, so the
        // unterminated tail is kept whole.
        lines.push_back(text.substr(start, lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}

// Appends a line feed after every line, including the last, so it rebuilds text that split_lines
// split and that ended in a line feed.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string this_host() {
    char buf[256] = {};
    // The zeroed buffer and the size one less than its length keep the result NUL-terminated even
    // if the name is cut short.
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// SetUp installs the test secrets the digest is keyed with and clears the shared logger, so log
// checks see only this test's messages; each test gets its own temporary directory.
class ConfigurationFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::install_test_secrets();
        test_support::test_logger().clear();
    }
    std::string path() const { return dir.file("marrowgrange.conf"); }

    // The message load_configuration_file raises for `text`, or "" when it loads.
    std::string load_error(const std::string& text) {
        write_file(path(), text);
        try {
            pwd::load_configuration_file(path());
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // Every field differs from the defaults in DefaultConfigurationFileLayout, and the values
    // carry UTF-8 bytes and a URL with '=' and '&', so a round trip shows each is parsed back
    // rather than defaulted.
    pwd::configuration sample() const {
        pwd::configuration cfg;
        cfg.pattern = "cvcvdd";
        cfg.pattern_chars_1 = "\xc3\xa4\xc3\xb6";
        cfg.pattern_chars_2 = "xyz";
        cfg.pattern_chars_3 = "!?";
        cfg.password_target = "wheel";
        cfg.registration_url = "https://server.example/register?a=1&b=2";
        cfg.update_interval = 300;
        cfg.is_group = true;
        cfg.update_always = false;
        return cfg;
    }

    temp_dir dir;
};

// Known answers computed outside this code base with the test secret 00 01 .. 0f.
TEST_F(ConfigurationFileTest, DigestIsBase64OfKeyedMd5) {
    EXPECT_EQ(pwd::calculate_digest({}), "GsHvAelsrxvg0ykzGk/CqA==");
    EXPECT_EQ(pwd::calculate_digest({{"a", "b"}}), "pqWKObkHFeEuJii7ZfckCw==");
    // No separators: the split between key and value is not covered.
    EXPECT_EQ(pwd::calculate_digest({{"ab", ""}}), "pqWKObkHFeEuJii7ZfckCw==");
}

TEST_F(ConfigurationFileTest, DefaultConfigurationFileLayout) {
    pwd::save_configuration(pwd::configuration(), path());
    const auto lines = split_lines(read_file(path()));
    // Nine key=value lines in a fixed order, then the digest line.
    ASSERT_EQ(lines.size(), 10u);
    const std::vector<std::string> pairs(lines.begin(), lines.begin() + 9);
    EXPECT_EQ(pairs, (std::vector<std::string>{
                         "pattern=", "patternChars1=", "patternChars2=", "patternChars3=",
                         "passwordTarget=", "passwordMode=USER", "checkIntervalSeconds=60",
                         "updateAlways=true", "registrationUrl="}));
    // Base64 of the 16-byte MD5 result is 24 characters: five full 3-byte groups give 20, and the
    // one leftover byte gives two characters plus two '=' pads.
    EXPECT_EQ(lines[9].size(), 24u);
    EXPECT_EQ(lines[9].substr(22), "==");
    EXPECT_EQ(read_file(path()).back(), '\n');
}

TEST_F(ConfigurationFileTest, RoundTripFillsHostNameAndConfigured) {
    const pwd::configuration in = sample();
    pwd::save_configuration(in, path());
    // Loading also fills host_name from the local host name and sets is_configured; the saved
    // layout has no key for either.
    const pwd::configuration out = pwd::load_configuration(path());
    EXPECT_EQ(out.pattern, in.pattern);
    EXPECT_EQ(out.pattern_chars_1, in.pattern_chars_1);
    EXPECT_EQ(out.pattern_chars_2, in.pattern_chars_2);
    EXPECT_EQ(out.pattern_chars_3, in.pattern_chars_3);
    EXPECT_EQ(out.password_target, in.password_target);
    EXPECT_EQ(out.registration_url, in.registration_url);
    EXPECT_EQ(out.update_interval, 300);
    EXPECT_TRUE(out.is_group);
    EXPECT_FALSE(out.update_always);
    EXPECT_TRUE(out.is_configured);
    EXPECT_EQ(out.host_name, this_host());

    // The expected list is the complete, ordered set of DEBUG lines from loading: the registration
    // URL and updateAlways are not logged, and is_group shows as mode=group.
    const auto d = test_support::test_logger().messages("DEBUG");
    const std::vector<std::string> expected = {"reading config file " + path(),
                                               "update_interval = 300",
                                               "pattern = cvcvdd",
                                               "patternChars1 = \xc3\xa4\xc3\xb6",
                                               "patternChars2 = xyz",
                                               "patternChars3 = !?",
                                               "host name = " + this_host(),
                                               "password target = wheel mode=group"};
    EXPECT_EQ(d, expected);
}

TEST_F(ConfigurationFileTest, FilesAreOwnerOnlyWhateverTheUmask) {
    // With umask 0 nothing masks the creation mode, so 0600 here comes from the saving code, not
    // the environment.
    test_support::scoped_umask mask(0);
    pwd::save_configuration(sample(), path());
    EXPECT_EQ(test_support::file_mode(path()), 0600u);
    // The directory must hold only the target afterwards, so saving may leave no other file beside
    // it.
    EXPECT_EQ(test_support::list_dir(dir.path()), std::vector<std::string>{"marrowgrange.conf"});
}

TEST_F(ConfigurationFileTest, ToleratesWhitespaceBlankAndCommentLines) {
    pwd::save_configuration(sample(), path());
    const auto original = split_lines(read_file(path()));
    // Each case edits the saved lines without touching the digest line, so a successful load shows
    // the digest covers trimmed keys and values, not the raw bytes.
    const struct {
        const char* name;
        std::function<std::string(std::vector<std::string>)> edit;
    } cases[] = {
        {"spaces around a key",
         [](std::vector<std::string> l) {
             // Index 0 is the pattern line; spaces before the key and before '=' are trimmed off
             // the key.
             l[0] = "  pattern =cvcvdd";
             return join_lines(l);
         }},
        {"spaces around =",
         [](std::vector<std::string> l) {
             l[0] = "pattern  =  cvcvdd";
             return join_lines(l);
         }},
        {"blanks and tab at line ends",
         [](std::vector<std::string> l) {
             // The digest line gets the trailing blanks too, so it is trimmed before comparison.
             for (auto& s : l) s += " \t ";
             return join_lines(l);
         }},
        {"CR LF line ends",
         [](std::vector<std::string> l) {
             // A carriage return counts as trailing whitespace, so CR LF files verify.
             for (auto& s : l) s += "\r";
             return join_lines(l);
         }},
        {"blank and comment lines before the digest line",
         [](std::vector<std::string> l) {
             // Index 9 is the digest line, so the blank and comment lines fall between the last
             // pair and the digest; the leading line with no '=' does not enter the digest.
             l.insert(l.begin() + 9, {"", "# edited by hand", "   "});
             l.insert(l.begin(), "no equals sign here");
             return join_lines(l);
         }},
        {"no line feed after the digest line",
         [](std::vector<std::string> l) {
             const std::string t = join_lines(l);
             return t.substr(0, t.size() - 1);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.edit(original)), "") << c.name;
        EXPECT_EQ(pwd::load_configuration(path()).pattern, "cvcvdd") << c.name;
    }
}

TEST_F(ConfigurationFileTest, RejectsTampering) {
    pwd::save_configuration(sample(), path());
    const std::string text = read_file(path());
    const auto original = split_lines(text);
    // Each case alters what the digest covers, the file's structure or the digest text itself, and
    // all must fail with the same message.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"one value character changed",
         [&] {
             auto l = original;
             // Index 4 is passwordTarget; changing one letter's case is enough to change the
             // digest.
             l[4] = "passwordTarget=wheeL";
             return join_lines(l);
         }()},
        {"two lines swapped",
         [&] {
             auto l = original;
             // The same pairs in another order are rejected, so the digest depends on line order.
             std::swap(l[1], l[2]);
             return join_lines(l);
         }()},
        {"second line feed after the digest line", text + "\n"},
        {"cut short", text.substr(0, text.size() / 2)},
        {"digest line missing",
         join_lines(std::vector<std::string>(original.begin(), original.begin() + 9))},
        {"empty file", ""},
        {"digest in lower case",
         [&] {
             auto l = original;
             // Base64 is case-sensitive, so the digest comparison is too.
             for (auto& ch : l[9]) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
             return join_lines(l);
         }()},
    };
    // Every failure, down to an empty file, reports only this message with the path, never the
    // kind of damage.
    const std::string expected = "invalid configuration file digest: " + path();
    for (const auto& c : cases) EXPECT_EQ(load_error(c.content), expected) << c.name;
}

TEST_F(ConfigurationFileTest, UnreadableFileRaisesTheSystemText) {
    ASSERT_EQ(mkdir(dir.file("a-directory").c_str(), 0700), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {{dir.file("absent.conf"), ENOENT}, {dir.file("a-directory"), EISDIR}};
    for (const auto& c : cases) {
        try {
            pwd::load_configuration_file(c.path);
            ADD_FAILURE() << "no exception for " << c.path;
        } catch (const std::runtime_error& e) {
            // The message is the bare system text for the errno, with no path or prefix.
            EXPECT_EQ(std::string(e.what()), std::strerror(c.error));
        }
    }
}

TEST_F(ConfigurationFileTest, ContainerSplitsAtTheFirstEquals) {
    // Values may contain '=', and keys and values may be empty; each pair must load back
    // unchanged, so lines split at the first '=' and the empty-key pair survives saving.
    const pwd::key_value_pairs pairs = {{"url", "a=b==c"}, {"", "orphan"}, {"k", ""}};
    pwd::save_configuration_file(pairs, path());
    EXPECT_EQ(pwd::load_configuration_file(path()), pairs);

    // A file with only the digest line of no pairs is valid and empty.
    write_file(path(), "GsHvAelsrxvg0ykzGk/CqA==\n");
    EXPECT_TRUE(pwd::load_configuration_file(path()).empty());
}

// Values read back through the key table; the digest is made valid each time so that
// only the mapping is under test.
TEST_F(ConfigurationFileTest, MapsValuesOnLoad) {
    // Keys match case-sensitively; the interval is clamped to 1..86400, with bad text giving 1 and
    // absence 60; updateAlways is true only for exactly "true" or when absent; only "GROUP"
    // selects group mode; a two-character pattern falls back to the default while three characters
    // are kept.
    const struct {
        const char* key;
        const char* value;  // nullptr: key absent
        std::function<void(const pwd::configuration&)> check;
    } cases[] = {
        {"checkIntervalSeconds", "0",
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 1); }},
        {"checkIntervalSeconds", "-5",
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 1); }},
        {"checkIntervalSeconds", "abc",
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 1); }},
        {"checkIntervalSeconds", "300",
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 300); }},
        {"checkIntervalSeconds", nullptr,
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 60); }},
        // Never more than a day: a longer sleep would skip the daily rotation.
        {"checkIntervalSeconds", "86400",
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 86400); }},
        {"checkIntervalSeconds", "86401",
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 86400); }},
        {"checkIntervalSeconds", "99999999999999999999",
         [](const pwd::configuration& c) { EXPECT_EQ(c.update_interval, 86400); }},
        {"updateAlways", "1", [](const pwd::configuration& c) { EXPECT_FALSE(c.update_always); }},
        {"updateAlways", "TRUE",
         [](const pwd::configuration& c) { EXPECT_FALSE(c.update_always); }},
        {"updateAlways", "true", [](const pwd::configuration& c) { EXPECT_TRUE(c.update_always); }},
        {"updateAlways", nullptr,
         [](const pwd::configuration& c) { EXPECT_TRUE(c.update_always); }},
        {"passwordMode", "group", [](const pwd::configuration& c) { EXPECT_FALSE(c.is_group); }},
        {"passwordMode", "GROUP", [](const pwd::configuration& c) { EXPECT_TRUE(c.is_group); }},
        {"pattern", "ab",
         [](const pwd::configuration& c) { EXPECT_EQ(c.pattern, "vccvdddcvccvdc"); }},
        {"pattern", nullptr,
         [](const pwd::configuration& c) { EXPECT_EQ(c.pattern, "vccvdddcvccvdc"); }},
        {"pattern", "abc", [](const pwd::configuration& c) { EXPECT_EQ(c.pattern, "abc"); }},
        {"Pattern", "xyz",
         [](const pwd::configuration& c) { EXPECT_EQ(c.pattern, "vccvdddcvccvdc"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(absent)"));
        // passwordTarget=root is in every file; the key under test is added only when the case
        // gives a value, and each save writes a fresh valid digest.
        pwd::key_value_pairs pairs = {{"passwordTarget", "root"}};
        if (c.value != nullptr) pairs.emplace_back(c.key, c.value);
        pwd::save_configuration_file(pairs, path());
        c.check(pwd::load_configuration(path()));
    }
}

TEST_F(ConfigurationFileTest, LastOccurrenceWins) {
    // Both lines are saved; on loading, the later value overwrites the earlier.
    pwd::save_configuration_file({{"pattern", "abc"}, {"pattern", "cvd"}}, path());
    EXPECT_EQ(pwd::load_configuration(path()).pattern, "cvd");
}

TEST_F(ConfigurationFileTest, TrimRemovesCLocaleWhitespaceOnly) {
    // Each case gives the input and the results of trim, ltrim and rtrim; the six C-locale
    // whitespace characters are removed, while a byte outside them stays in place.
    const struct {
        std::string in, both, left, right;
    } cases[] = {
        {" \t\n\v\f\rx y \t\n\v\f\r", "x y", "x y \t\n\v\f\r", " \t\n\v\f\rx y"},
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const auto& c : cases) {
        std::string a = c.in, b = c.in, d = c.in;
        EXPECT_EQ(pwd::trim(a), c.both);
        EXPECT_EQ(pwd::ltrim(b), c.left);
        EXPECT_EQ(pwd::rtrim(d), c.right);
        // trim returns a reference to the very string it was given, so calls can be chained.
        EXPECT_EQ(&pwd::trim(a), &a);
    }
}

TEST_F(ConfigurationFileTest, UnwritableTargetThrowsAndNamesThePath) {
    const std::string target = dir.file("missing-dir/marrowgrange.conf");
    try {
        pwd::save_configuration(sample(), target);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        // Only the target path must appear in the message; its other wording is not fixed.
        EXPECT_NE(std::string(e.what()).find(dir.file("missing-dir/marrowgrange.conf")),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
