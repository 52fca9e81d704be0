// Importing a configuration: the three keyed digests, the target rules, value
// conversions and the exact messages of every failure.
#include "config/reg_file_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config_test_util.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using config_test::keyed_hex;
using test_support::temp_dir;
using test_support::write_file;

std::string lower(std::string s) {
    // Casts to unsigned char first, because tolower on a negative char other than EOF is
    // undefined.
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// A backslash before '"' and '\\', so that the parser gives back the value itself.
std::string escaped(const std::string& value) {
    std::string out;
    // Every other character, line feeds included, passes through unchanged; the parser keeps those
    // literally inside quotes.
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// An import file built from named values; the digests are computed from the values
// unless a test overrides them. Keys with an empty name are left out.
struct import_file {
    // Together these defaults form a valid file, and each test changes only what it needs.
    // std::map writes the keys in sorted order, so text() is deterministic.
    std::map<std::string, std::string> values = {
        {"seedBase", "station secret"},  {"pattern", "vccvdddcvccvdc"},
        {"patternChars1", "ab"},         {"patternChars2", ""},
        {"patternChars3", "cd"},         {"passwordTarget", "USER"},
        {"adminUser", "root"},           {"registrationUrl", "https://server.example/register?v=1"},
        {"checkIntervalSeconds", "300"}, {"updateAlways", "true"},
    };
    // Keyed by the digest line's name. An entry replaces the computed hex verbatim, and an empty
    // string leaves the digest line with no value.
    std::map<std::string, std::string> digest_overrides;

    std::string digest_of(const std::string& key, const std::string& text) const {
        const auto it = digest_overrides.find(key);
        return it != digest_overrides.end() ? it->second : keyed_hex(text);
    }
    std::string value(const std::string& key) const {
        const auto it = values.find(key);
        // A removed value reads as empty, so its digest is still computed over the empty text.
        return it == values.end() ? std::string() : it->second;
    }
    std::string text() const {
        // Values are written quoted and escaped, followed by the three digest lines. The digests
        // hash the raw values, not the escaped form written to the file.
        std::string out = "# written by a test\n";
        for (const auto& kv : values) out += kv.first + "=\"" + escaped(kv.second) + "\"\n";
        out += "seedBaseDigest=" + digest_of("seedBaseDigest", value("seedBase")) + "\n";
        out += "patternDigest=" + digest_of("patternDigest", value("pattern")) + "\n";
        out += "patternCharsDigest=" +
               digest_of("patternCharsDigest",
                         value("patternChars1") + value("patternChars2") + value("patternChars3")) +
               "\n";
        return out;
    }
};

class RegFileTest : public ::testing::Test {
  protected:
    // Clears the log after installing the secrets, so each test sees only its own lines.
    void SetUp() override {
        test_support::install_test_secrets();
        test_support::test_logger().clear();
    }
    bool import(const std::string& text, pwd::reg_configuration& cfg) {
        // Every call rewrites the same path, so one test can import several variants one after
        // another.
        write_file(path(), text);
        return pwd::load_reg_configuration(cfg, path());
    }
    bool import(const import_file& f, pwd::reg_configuration& cfg) { return import(f.text(), cfg); }
    std::string path() const { return dir.file("marrowgrange-agent.properties"); }
    std::vector<std::string> errors() { return test_support::test_logger().messages("ERROR"); }
    std::vector<std::string> debugs() { return test_support::test_logger().messages("DEBUG"); }

    temp_dir dir;
};

TEST_F(RegFileTest, ImportsEveryValueOfAValidFile) {
    import_file f;
    f.values["adminGroup"] = "wheel";  // ignored in the single-account mode
    pwd::reg_configuration cfg;
    ASSERT_TRUE(import(f, cfg));
    EXPECT_EQ(cfg.seed_base, "station secret");
    EXPECT_EQ(cfg.pattern, "vccvdddcvccvdc");
    EXPECT_EQ(cfg.pattern_chars_1, "ab");
    EXPECT_EQ(cfg.pattern_chars_2, "");
    EXPECT_EQ(cfg.pattern_chars_3, "cd");
    // With passwordTarget USER, the target comes from adminUser ("root"), and adminGroup has no
    // effect.
    EXPECT_EQ(cfg.password_target, "root");
    EXPECT_FALSE(cfg.is_group);
    EXPECT_EQ(cfg.registration_url, "https://server.example/register?v=1");
    EXPECT_EQ(cfg.update_interval, 300);
    EXPECT_TRUE(cfg.update_always);
    // A successful import logs exactly one INFO line, which names the file.
    EXPECT_EQ(test_support::test_logger().messages("INFO"),
              std::vector<std::string>{"Found new configuration file '" + path() + "'..."});
    EXPECT_TRUE(errors().empty());
    // Neither the seed base nor a digest ever reaches the log.
    const std::string log = test_support::test_logger().all_text();
    EXPECT_EQ(log.find("station secret"), std::string::npos);
    EXPECT_EQ(log.find(keyed_hex("station secret")), std::string::npos);
}

TEST_F(RegFileTest, GroupModeTakesTheGroupName) {
    import_file f;
    f.values["passwordTarget"] = "GROUP";
    f.values["adminGroup"] = "wheel";
    pwd::reg_configuration cfg;
    ASSERT_TRUE(import(f, cfg));
    // GROUP sets is_group and takes the target name from adminGroup instead of adminUser.
    EXPECT_TRUE(cfg.is_group);
    EXPECT_EQ(cfg.password_target, "wheel");
}

// Known answer computed outside this code base: MD5("abcd" || 00 01 .. 0f).
TEST_F(RegFileTest, PatternCharsDigestCoversTheConcatenatedSets) {
    const std::string digest = pwd::hex_to_bytes("c72d49bcf7e7676e23048a33972e2264");
    EXPECT_TRUE(pwd::check_digest("abcd", digest));
    EXPECT_FALSE(pwd::check_digest("abcD", digest));
    // The digest must be exactly 16 bytes: both a 15-byte prefix and a 17-byte extension fail.
    EXPECT_FALSE(pwd::check_digest("abcd", digest.substr(0, 15)));
    EXPECT_FALSE(pwd::check_digest("abcd", digest + '\0'));

    import_file f;
    // This is the digest of "abcd", which equals "ab" + "" + "cd", the default sets joined.
    f.digest_overrides["patternCharsDigest"] = "c72d49bcf7e7676e23048a33972e2264";
    pwd::reg_configuration cfg;
    EXPECT_TRUE(import(f, cfg));
    // Moving a character from one set to the next keeps the digest valid.
    f.values["patternChars1"] = "a";
    f.values["patternChars2"] = "bc";
    f.values["patternChars3"] = "d";
    EXPECT_TRUE(import(f, cfg));
    EXPECT_EQ(cfg.pattern_chars_2, "bc");
}

TEST_F(RegFileTest, DigestsInEitherCase) {
    // Each digest is supplied once as keyed_hex returns it and once lower-cased; both forms must
    // be accepted.
    for (bool upper : {true, false}) {
        import_file f;
        for (const char* key : {"seedBase", "pattern"}) {
            const std::string hex = keyed_hex(f.value(key));
            f.digest_overrides[std::string(key) == "seedBase" ? "seedBaseDigest"
                                                              : "patternDigest"] =
                upper ? hex : lower(hex);
        }
        pwd::reg_configuration cfg;
        EXPECT_TRUE(import(f, cfg)) << (upper ? "upper" : "lower");
    }
}

// Each broken file fails with its own message, then the common one; the caller's
// configuration is untouched.
TEST_F(RegFileTest, RejectsBrokenFilesWithTheMatchingMessage) {
    // Thirty hex digits decode to 15 bytes and thirty-four to 17, so both length cases below miss
    // the required 16.
    const std::string seed_hex = keyed_hex("station secret");
    const struct {
        const char* name;
        std::function<void(import_file&)> breakage;
        const char* message;
    } cases[] = {
        {"seed base changed in letter case",
         [](import_file& f) { f.digest_overrides["seedBaseDigest"] = keyed_hex("Station secret"); },
         "seedBase digest check failed"},
        {"seed base digest of 30 digits",
         [&](import_file& f) { f.digest_overrides["seedBaseDigest"] = seed_hex.substr(0, 30); },
         "seedBase digest check failed"},
        {"seed base digest of 34 digits",
         [&](import_file& f) { f.digest_overrides["seedBaseDigest"] = seed_hex + "00"; },
         "seedBase digest check failed"},
        {"seed base digest missing",
         [](import_file& f) { f.digest_overrides["seedBaseDigest"] = ""; },
         "seedBase digest check failed"},
        {"pattern changed",
         [](import_file& f) { f.digest_overrides["patternDigest"] = keyed_hex("vccvdddcvccvd"); },
         "patternDigest digest check failed"},
        {"character sets changed",
         [](import_file& f) { f.digest_overrides["patternCharsDigest"] = keyed_hex("abce"); },
         "patternCharsDigest digest check failed"},
        {"GROUP without adminGroup, adminUser set",
         [](import_file& f) { f.values["passwordTarget"] = "GROUP"; },
         "Unable to set password target!"},
        {"GROUP with an empty adminGroup",
         [](import_file& f) {
             f.values["passwordTarget"] = "GROUP";
             f.values["adminGroup"] = "";
         },
         "Unable to set password target!"},
        {"lower-case group selects the account mode, which has no adminUser",
         [](import_file& f) {
             // Only the exact word GROUP selects group mode. "group" falls back to the account
             // mode, which needs adminUser, and adminUser is erased here.
             f.values["passwordTarget"] = "group";
             f.values["adminGroup"] = "wheel";
             f.values.erase("adminUser");
         },
         "Unable to set password target!"},
        {"single-account mode without adminUser",
         [](import_file& f) { f.values.erase("adminUser"); }, "Unable to set password target!"},
    };
    for (const auto& c : cases) {
        test_support::test_logger().clear();
        import_file f;
        c.breakage(f);
        pwd::reg_configuration cfg;
        // Preset fields reveal any partial transfer: after a failure, seed_base and
        // update_interval must be unchanged and password_target must still be empty.
        cfg.seed_base = "previous";
        cfg.update_interval = 7;
        EXPECT_FALSE(import(f, cfg)) << c.name;
        EXPECT_EQ(errors(), (std::vector<std::string>{
                                c.message, "Failed to validate new configuration file!"}))
            << c.name;
        EXPECT_EQ(cfg.seed_base, "previous") << c.name;
        EXPECT_EQ(cfg.update_interval, 7) << c.name;
        EXPECT_EQ(cfg.password_target, "") << c.name;
    }
}

TEST_F(RegFileTest, EmptyOrUnknownOnlyFileFailsTheSeedBaseCheck) {
    // None of these inputs carries a seedBase pair with a matching digest, so the seedBase check
    // fails first whatever else the file holds.
    for (const char* text : {"", "# nothing\n", "someKey=1\n", "\x01\x02\xff"}) {
        test_support::test_logger().clear();
        pwd::reg_configuration cfg;
        EXPECT_FALSE(import(text, cfg)) << text;
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().front(), "seedBase digest check failed");
    }
}

TEST_F(RegFileTest, UnreadableFileReturnsFalseSilently) {
    ASSERT_EQ(mkdir(dir.file("a-directory").c_str(), 0700), 0);
    // A missing path and a directory both return false without any log line.
    for (const std::string& p : {dir.file("absent"), dir.file("a-directory")}) {
        pwd::reg_configuration cfg;
        EXPECT_FALSE(pwd::load_reg_configuration(cfg, p)) << p;
        EXPECT_TRUE(test_support::test_logger().lines().empty()) << p;
    }
}

TEST_F(RegFileTest, FailedImportRepeatsItsMessagesAndLeavesTheFile) {
    import_file f;
    f.values.erase("adminUser");
    write_file(path(), f.text());
    pwd::reg_configuration cfg;
    EXPECT_FALSE(pwd::load_reg_configuration(cfg, path()));
    const auto first = test_support::test_logger().lines();
    test_support::test_logger().clear();
    EXPECT_FALSE(pwd::load_reg_configuration(cfg, path()));
    const auto second = test_support::test_logger().lines();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].message, second[i].message);
    // A failed import neither deletes nor rewrites the file, and a second attempt logs the same
    // messages in the same order.
    EXPECT_EQ(test_support::read_file(path()), f.text());
}

// The digest is computed over the short pattern as written, and the default replaces it only after
// that check passes. Two characters are replaced; three are kept.
TEST_F(RegFileTest, ShortPatternBecomesTheDefaultAfterItsDigestCheck) {
    const struct {
        std::string pattern;
        std::string result;
        bool logs_default;
    } cases[] = {
        {"", "vccvdddcvccvdc", true},
        {"cv", "vccvdddcvccvdc", true},
        {"cvd", "cvd", false},
    };
    for (const auto& c : cases) {
        test_support::test_logger().clear();
        import_file f;
        f.values["pattern"] = c.pattern;
        pwd::reg_configuration cfg;
        ASSERT_TRUE(import(f, cfg)) << c.pattern;
        EXPECT_EQ(cfg.pattern, c.result);
        const auto d = debugs();
        const bool logged =
            std::find(d.begin(), d.end(),
                      "Pattern too short setting the default: vccvdddcvccvdc") != d.end();
        EXPECT_EQ(logged, c.logs_default) << c.pattern;
    }
}

// Per the table: updateAlways is true only for "1" and "true" exactly. For checkIntervalSeconds,
// leading digits (with optional blanks and sign) are read and any tail is dropped. Empty or
// non-numeric text gives 0, out-of-range values clamp to the int32 limits, and an absent key gives
// 60.
TEST_F(RegFileTest, ConvertsUpdateAlwaysAndInterval) {
    const struct {
        const char* key;
        const char* value;  // nullptr: key absent
        bool update_always;
        int32_t interval;
    } cases[] = {
        {"updateAlways", "1", true, 60},
        {"updateAlways", "true", true, 60},
        {"updateAlways", "TRUE", false, 60},
        {"updateAlways", "yes", false, 60},
        {"updateAlways", nullptr, false, 60},
        {"checkIntervalSeconds", "300", false, 300},
        {"checkIntervalSeconds", "15min", false, 15},
        {"checkIntervalSeconds", "", false, 0},
        {"checkIntervalSeconds", "abc", false, 0},
        {"checkIntervalSeconds", "-5", false, -5},
        {"checkIntervalSeconds", " +7", false, 7},
        {"checkIntervalSeconds", nullptr, false, 60},
        {"checkIntervalSeconds", "99999999999", false, INT32_MAX},
        {"checkIntervalSeconds", "-99999999999", false, INT32_MIN},
    };
    for (const auto& c : cases) {
        import_file f;
        // Both keys are removed first, so each case sets only one and the other stays at its
        // default.
        f.values.erase("updateAlways");
        f.values.erase("checkIntervalSeconds");
        if (c.value != nullptr) f.values[c.key] = c.value;
        pwd::reg_configuration cfg;
        ASSERT_TRUE(import(f, cfg)) << c.key << "=" << (c.value ? c.value : "(absent)");
        EXPECT_EQ(cfg.update_always, c.update_always) << c.key << "=" << (c.value ? c.value : "");
        EXPECT_EQ(cfg.update_interval, c.interval) << c.key << "=" << (c.value ? c.value : "");
    }
}

TEST_F(RegFileTest, UnknownKeyLogsOneDebugLineAndIsAccepted) {
    import_file f;
    f.values["colour"] = "blue";
    pwd::reg_configuration cfg;
    ASSERT_TRUE(import(f, cfg));
    const auto d = debugs();
    // An unknown key leaves the import valid and logs exactly one debug line naming it.
    EXPECT_EQ(std::count(d.begin(), d.end(), "Ignoring unknown key (colour)."), 1);
}

TEST_F(RegFileTest, LastOccurrenceOfAKeyWins) {
    import_file f;
    pwd::reg_configuration cfg;
    // The appended lines come after the originals, so adminUser operator and registrationUrl x
    // replace the earlier values.
    ASSERT_TRUE(import(f.text() + "adminUser=\"operator\"\nregistrationUrl=x\n", cfg));
    EXPECT_EQ(cfg.password_target, "operator");
    EXPECT_EQ(cfg.registration_url, "x");
}

}  // namespace

// The admin tool installs no logger: every configuration function that logs must then
// drop its lines rather than crash, on its success and its failure paths alike.
TEST_F(RegFileTest, ConfigurationFunctionsRunWithoutALogger) {
    utils::logger* const installed = utils::get_logger();
    utils::set_logger(nullptr);
    // Restores the previous logger when the test body ends, so later tests log normally again.
    struct restore_logger {
        utils::logger* log;
        ~restore_logger() { utils::set_logger(log); }
    } restore{installed};

    import_file valid;
    // A two-character pattern triggers the short-pattern debug line, and the override makes its
    // digest match "ab".
    valid.values["pattern"] = "ab";    // the short-pattern debug line
    valid.values["unknownKey"] = "x";  // the unknown-key debug line
    valid.digest_overrides["patternDigest"] = keyed_hex("ab");
    pwd::reg_configuration cfg;
    EXPECT_TRUE(import(valid, cfg));  // "Found new configuration file" info line
    import_file tampered;
    tampered.digest_overrides["seedBaseDigest"] = keyed_hex("other");
    EXPECT_FALSE(import(tampered, cfg));  // two error lines

    // Each function below runs a path that logs, so every one is exercised with no logger
    // installed.
    pwd::configuration effective = pwd::imported_configuration(cfg);
    pwd::save_configuration(effective, dir.file("marrowgrange.conf"));
    EXPECT_TRUE(pwd::load_configuration(dir.file("marrowgrange.conf")).is_configured);

    std::string seed;
    EXPECT_FALSE(pwd::load_seed(seed, dir.file("missing-seed")));  // debug line
    write_file(dir.file("two-keys"), "");
    // The file ends up with two keys, so load_seed refuses it with an error line.
    pwd::save_configuration_file({{"a", "1"}, {"b", "2"}}, dir.file("two-keys"));
    EXPECT_FALSE(pwd::load_seed(seed, dir.file("two-keys")));  // error line
}

// Imports that pass their digests but would break the agent: refused with one line
// naming the problem, before anything is written.
TEST_F(RegFileTest, RefusesValuesThatWouldBreakTheAgent) {
    // Nine characters with the length given explicitly, because of the embedded NUL: the pattern
    // holds a backslash followed by a NUL.
    const std::string nul_pattern("vcv\\\0dddd", 9);
    const struct {
        const char* name;
        std::string key;
        std::string value;
        std::string error;
    } cases[] = {
        {"blank in a set", "patternChars1", " !@#",
         "Invalid value of patternChars1: a blank at either end or a line break does not "
         "survive the configuration file"},
        {"address ending in a blank", "registrationUrl", "https://server.example/r ",
         "Invalid value of registrationUrl: a blank at either end or a line break does not "
         "survive the configuration file"},
        {"escaped NUL in the pattern", "pattern", nul_pattern,
         "Invalid pattern: a password would hold a NUL character"},
        {"NUL in a set", "patternChars2", std::string("a\0b", 3),
         "Invalid pattern: a password would hold a NUL character"},
        {"control character in the name", "adminUser", "root\x1b[2K",
         "Invalid password target: the name holds a control character"},
        {"line feed in the name", "adminUser", "root\nforged",
         "Invalid password target: the name holds a control character"},
        {"a name beyond the system's limit", "adminUser", std::string(5000, 'a'),
         "Invalid password target: the name is too long"},
    };
    // SCOPED_TRACE names the case in every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        import_file f;
        f.values[c.key] = c.value;
        test_support::test_logger().clear();
        pwd::reg_configuration cfg;
        // These values pass their digests, since import_file recomputes them, so the refusal comes
        // from the value checks. It must log the specific line and then the common one.
        EXPECT_FALSE(import(f, cfg));
        EXPECT_EQ(errors(), (std::vector<std::string>{
                                c.error, "Failed to validate new configuration file!"}));
    }
    // Inside a value, blanks and an escaped character other than NUL are fine; so is a
    // NUL in a set that only excludes characters.
    import_file fine;
    fine.values["patternChars1"] = "a b";
    fine.values["patternChars3"] = std::string("^\0", 2);
    // The pattern holds an escaped backslash, vcv\\dd, which is accepted.
    fine.values["pattern"] = "vcv\\\\dd";
    pwd::reg_configuration cfg;
    EXPECT_TRUE(import(fine, cfg)) << test_support::test_logger().all_text();
}

// Whoever may write the import file chooses whose password is set and where the agent
// registers: only the agent's own user may. A FIFO or a link at the path is no file.
TEST_F(RegFileTest, RefusesImportFilesOthersCouldWriteOrThatAreTooLarge) {
    const std::string valid = import_file().text();
    write_file(path(), valid);
    // Mode 0666 lets group and others write, so the file is refused and only the permission error
    // is logged.
    ASSERT_EQ(chmod(path().c_str(), 0666), 0);
    pwd::reg_configuration cfg;
    EXPECT_FALSE(pwd::load_reg_configuration(cfg, path()));
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "Refusing new configuration file '" + path() +
                            "': permissions 0666 are too open (group or others may write it)"});

    test_support::test_logger().clear();
    // The padding alone reaches kMaxImportFileSize, so the whole file is larger than the limit.
    write_file(path(), valid + "# " + std::string(pwd::kMaxImportFileSize, 'x') + "\n");
    // Reset to 0600 so that only the size is at fault.
    ASSERT_EQ(chmod(path().c_str(), 0600), 0);
    EXPECT_FALSE(pwd::load_reg_configuration(cfg, path()));
    EXPECT_EQ(errors(), std::vector<std::string>{"Refusing new configuration file '" + path() +
                                                 "': is too large (more than 65536 bytes)"});

    test_support::test_logger().clear();
    ASSERT_EQ(unlink(path().c_str()), 0);
    ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);  // would block an ordinary open for ever
    EXPECT_FALSE(pwd::load_reg_configuration(cfg, path()));
    ASSERT_EQ(unlink(path().c_str()), 0);
    write_file(dir.file("elsewhere"), valid);
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), path().c_str()), 0);
    EXPECT_FALSE(pwd::load_reg_configuration(cfg, path()));
    // Neither the FIFO nor the symbolic link is read, and both refusals leave the log empty.
    EXPECT_TRUE(test_support::test_logger().lines().empty());

    // Changing a file's owner needs root, so the ownership check runs only then.
    if (geteuid() == 0) {
        ASSERT_EQ(unlink(path().c_str()), 0);
        write_file(path(), valid);
        ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(pwd::load_reg_configuration(cfg, path()));
        EXPECT_EQ(errors(), std::vector<std::string>{"Refusing new configuration file '" + path() +
                                                     "': is not owned by the effective user"});
    }
}
