// Hostile input: random bytes and mutations of valid files, with a fixed seed so a
// failure reproduces. The parser must accept everything; validation must reject
// anything that alters a protected value, always with one of its own messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>
#include <sstream>
#include <string>

#include "config/configuration.h"
#include "config/properties_parser.h"
#include "config/reg_file_parser.h"
#include "config_test_util.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using config_test::keyed_hex;

// Builds an import file that every check accepts. Each digest line is keyed_hex of exactly the
// text being checked. The third digest covers the three character sets joined in order: "ab" + ""
// + "#\"" gives ab#". The escaped quote in patternChars3 makes the parser's escape handling part
// of a digested value.
std::string valid_import_text() {
    return "seedBase=\"fuzz seed\"\n"
           "seedBaseDigest=" +
           keyed_hex("fuzz seed") +
           "\n"
           "pattern=\"vccvdddcvccvdc\"\n"
           "patternDigest=" +
           keyed_hex("vccvdddcvccvdc") +
           "\n"
           "patternChars1=\"ab\"\npatternChars2=\"\"\npatternChars3=\"#\\\"\"\n"
           "patternCharsDigest=" +
           keyed_hex("ab#\"") +
           "\n"
           "passwordTarget=USER\nadminUser=root\ncheckIntervalSeconds=60\n";
}

// The length is drawn from 0 to max_len inclusive, so the empty string is a possible input. Each
// byte is drawn uniformly from 0..255, which includes NUL and bytes above 0x7f.
std::string random_bytes(std::mt19937& rng, size_t max_len) {
    std::uniform_int_distribution<size_t> len(0, max_len);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(len(rng), '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    return s;
}

// Flips, inserts or deletes a few bytes, with a bias towards the syntax characters.
std::string mutate(std::string s, std::mt19937& rng) {
    // The literal's terminating NUL is never chosen, because the special index stops at sizeof -
    // 2, the last real character.
    static const char kSpecial[] = "=\"\\#\n\r\t \x80\xff";
    std::uniform_int_distribution<int> count(1, 4);
    std::uniform_int_distribution<int> op(0, 2);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> special(0, sizeof kSpecial - 2);
    for (int n = count(rng); n > 0; --n) {
        // On an empty string, pos can only give 0. Replacing and erasing are then skipped, while
        // inserting at begin() + 0 stays valid.
        std::uniform_int_distribution<size_t> pos(0, s.empty() ? 0 : s.size() - 1);
        // Half the draws (a first byte below 128) take a syntax character from kSpecial. The rest
        // take a second uniform byte, so quotes, backslashes and line ends turn up far more often
        // than in uniform noise.
        const char c = byte(rng) < 128 ? kSpecial[special(rng)] : static_cast<char>(byte(rng));
        switch (op(rng)) {
            case 0:
                if (!s.empty()) s[pos(rng)] = c;
                break;
            case 1:
                // The position is at most size() - 1, so the new byte goes before an existing one
                // and never after the final line feed.
                s.insert(s.begin() + static_cast<long>(pos(rng)), c);
                break;
            default:
                if (!s.empty()) s.erase(pos(rng), 1);
                break;
        }
    }
    return s;
}

// The mutation test requires each rejection to log exactly one error, and that error must be one
// of these four.
const std::set<std::string>& validation_messages() {
    static const std::set<std::string> m = {
        "seedBase digest check failed", "patternDigest digest check failed",
        "patternCharsDigest digest check failed", "Unable to set password target!"};
    return m;
}

class ImportFuzzTest : public ::testing::Test {
  protected:
    // Runs before each test, so whatever install_test_secrets sets up is in place before
    // valid_import_text or validation computes a digest.
    void SetUp() override { test_support::install_test_secrets(); }
};

// Each of 2000 inputs must parse without throwing and then fail at the seedBase digest, which is
// the first check, with that as the only error line. The fixed seed gives the same inputs on every
// run.
TEST_F(ImportFuzzTest, RandomBytesAreParsedAndRejectedAtTheFirstCheck) {
    std::mt19937 rng(20261216);
    for (int i = 0; i < 2000; ++i) {
        const std::string input = random_bytes(rng, 512);
        std::istringstream is(input);
        pwd::reg_file_parser_functor functor;
        ASSERT_NO_THROW(pwd::parse_properties(is, functor));
        // Clearing after parsing means only the lines from validate_and_transfer are compared.
        test_support::test_logger().clear();
        EXPECT_FALSE(functor.validate_and_transfer());
        EXPECT_EQ(test_support::test_logger().messages("ERROR"),
                  std::vector<std::string>{"seedBase digest check failed"});
    }
}

TEST_F(ImportFuzzTest, MutatedImportFilesNeverYieldAlteredProtectedValues) {
    std::mt19937 rng(1321);
    const std::string valid = valid_import_text();
    {
        std::istringstream is(valid);
        pwd::reg_file_parser_functor functor;
        pwd::parse_properties(is, functor);
        ASSERT_TRUE(functor.validate_and_transfer()) << "the unmutated file must be valid";
    }
    int accepted = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string input = mutate(valid, rng);
        std::istringstream is(input);
        pwd::reg_file_parser_functor functor;
        ASSERT_NO_THROW(pwd::parse_properties(is, functor));
        test_support::test_logger().clear();
        // An accepted mutation must still carry the original protected values; any change to them
        // has to be caught by a digest.
        if (functor.validate_and_transfer()) {
            ++accepted;
            EXPECT_EQ(functor.cfg.seed_base, "fuzz seed") << input;
            EXPECT_EQ(functor.cfg.pattern, "vccvdddcvccvdc") << input;
            EXPECT_EQ(functor.cfg.pattern_chars_1 + functor.cfg.pattern_chars_2 +
                          functor.cfg.pattern_chars_3,
                      "ab#\"")
                << input;
            // passwordTarget and adminUser are not covered by a digest, so mutations may change
            // them; only a non-empty target is required.
            EXPECT_FALSE(functor.cfg.password_target.empty());
        } else {
            const auto errors = test_support::test_logger().messages("ERROR");
            // validate_and_transfer logs a single specific message, without the common trailer
            // that load_reg_configuration adds.
            ASSERT_EQ(errors.size(), 1u) << input;
            EXPECT_EQ(validation_messages().count(errors[0]), 1u) << errors[0];
        }
    }
    // Sanity of the generator: harmless mutations exist, so some files pass.
    EXPECT_GT(accepted, 0);
}

// Saves a real configuration, then loads random bytes or mutations of the saved text. Each load
// must either give back the original pattern and passwordTarget or throw the digest error that
// names the path.
TEST_F(ImportFuzzTest, MutatedContainerFilesLoadOnlyWithAMatchingDigest) {
    test_support::temp_dir dir;
    const std::string path = dir.file("marrowgrange.conf");
    pwd::configuration cfg;
    cfg.pattern = "cvcvdd";
    cfg.password_target = "root";
    pwd::save_configuration(cfg, path);
    const std::string valid = test_support::read_file(path);

    std::mt19937 rng(4648);
    for (int i = 0; i < 1000; ++i) {
        // Iterations 0, 4, 8 and so on use up to 300 random bytes; the other three of every four
        // mutate the saved text.
        const std::string input = i % 4 == 0 ? random_bytes(rng, 300) : mutate(valid, rng);
        unlink(path.c_str());  // a fresh file: truncating in place is slow on ext4
        test_support::write_file(path, input);
        try {
            const pwd::key_value_pairs pairs = pwd::load_configuration_file(path);
            // Accepted only when the digest of what was read matches: a pure
            // whitespace edit of the original.
            for (const auto& kv : pairs) {
                if (kv.first == "pattern") {
                    EXPECT_EQ(kv.second, "cvcvdd") << input;
                }
                if (kv.first == "passwordTarget") {
                    EXPECT_EQ(kv.second, "root") << input;
                }
            }
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "invalid configuration file digest: " + path);
        }
    }
}

}  // namespace
