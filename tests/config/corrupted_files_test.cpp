// The agent's own files damaged on disk: the configuration and seed files cut short at
// every byte and with every single bit flipped. Each damaged file must be refused with
// the reader's own message, or, where the damage falls on something the format ignores
// (the whitespace around values and the final line feed), load to exactly the same
// pairs as the intact file. Nothing may throw anything else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/configuration.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// What reading one damaged file gave.
struct outcome {
    bool loaded = false;
    pwd::key_value_pairs pairs;  // when loaded
    std::string error;           // when refused
};

// A damaged version of a file, and how it was made (for the failure messages).
struct damaged {
    std::string text;
    std::string how;
};

std::vector<damaged> truncations(const std::string& intact) {
    std::vector<damaged> out;
    for (size_t len = 0; len < intact.size(); ++len) {
        out.push_back({intact.substr(0, len), "cut to " + std::to_string(len) + " bytes"});
    }
    return out;
}

std::vector<damaged> bit_flips(const std::string& intact) {
    std::vector<damaged> out;
    for (size_t pos = 0; pos < intact.size(); ++pos) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string text = intact;
            text[pos] = static_cast<char>(text[pos] ^ (1 << bit));
            out.push_back({text, "bit " + std::to_string(bit) + " of byte " + std::to_string(pos)});
        }
    }
    return out;
}

// Whether the only difference from `intact` lies in bytes the container ignores: the
// final line feed missing, or whitespace in its place.
bool ignorable_difference(const std::string& intact, const std::string& text) {
    if (text.size() + 1 == intact.size()) return intact.compare(0, text.size(), text) == 0;
    if (text.size() != intact.size() ||
        text.substr(0, text.size() - 1) != intact.substr(0, intact.size() - 1)) {
        return false;
    }
    return isspace(static_cast<unsigned char>(text.back())) != 0;
}

class CorruptedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::install_test_secrets();
        test_support::test_logger().clear();
    }

    // Writes `text` as a fresh file (truncating in place is slow on some file systems).
    void put(const std::string& path, const std::string& text) {
        unlink(path.c_str());
        write_file(path, text);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }

    outcome read_container(const std::string& path) {
        outcome o;
        try {
            o.pairs = pwd::load_configuration_file(path);
            o.loaded = true;
        } catch (const std::runtime_error& e) {
            o.error = e.what();
        }
        return o;
    }

    // Checks every damaged version against the intact one; returns how many loaded.
    int check_container(const std::string& path, const std::string& intact,
                        const std::vector<damaged>& versions) {
        const pwd::key_value_pairs want = pwd::load_configuration_file(path);
        int loaded = 0;
        for (const damaged& d : versions) {
            put(path, d.text);
            outcome o;
            EXPECT_NO_THROW(o = read_container(path)) << d.how;
            if (o.loaded) {
                ++loaded;
                EXPECT_EQ(o.pairs, want) << d.how;
                EXPECT_TRUE(ignorable_difference(intact, d.text)) << d.how;
            } else {
                EXPECT_EQ(o.error, "invalid configuration file digest: " + path) << d.how;
            }
        }
        return loaded;
    }

    pwd::configuration sample() const {
        pwd::configuration cfg;
        cfg.pattern = "cvcvdd\\-123";
        cfg.pattern_chars_1 =
            "\xc3\xa4\xc3\xb6"
            "ab";
        cfg.pattern_chars_2 = "^aeiouy";
        cfg.pattern_chars_3 = "!?=#";
        cfg.password_target = "wheel";
        cfg.registration_url = "https://server.example:8443/register?a=1&b=2";
        cfg.update_interval = 300;
        cfg.is_group = true;
        cfg.update_always = false;
        return cfg;
    }

    temp_dir dir;
};

TEST_F(CorruptedFilesTest, ConfigurationFileCutShortOrWithAFlippedBit) {
    const std::string path = dir.file("marrowgrange.conf");
    pwd::save_configuration(sample(), path);
    const std::string intact = read_file(path);
    const pwd::configuration want = pwd::load_configuration(path);

    // Only the final line feed may go; whitespace may stand in for it.
    EXPECT_EQ(check_container(path, intact, truncations(intact)), 1);
    const int flips_loaded = check_container(path, intact, bit_flips(intact));
    EXPECT_EQ(flips_loaded, 1);  // a vertical tab for the final line feed

    // What loads means the same configuration: the agent's reader agrees.
    for (const damaged& d : truncations(intact)) {
        put(path, d.text);
        try {
            const pwd::configuration got = pwd::load_configuration(path);
            EXPECT_EQ(pwd::configuration_pairs(got), pwd::configuration_pairs(want)) << d.how;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "invalid configuration file digest: " + path);
        }
    }
}

TEST_F(CorruptedFilesTest, SeedFileCutShortOrWithAFlippedBit) {
    const std::string path = dir.file("marrowgrange-seed.conf");
    const std::string seed("\x00\x9f\x80\xff\x01\x00 ab\xfe\x7f\x00\x10\x20\xc3\xa9", 16);
    pwd::save_seed(seed, path);
    const std::string intact = read_file(path);

    std::vector<damaged> versions = truncations(intact);
    const std::vector<damaged> flips = bit_flips(intact);
    versions.insert(versions.end(), flips.begin(), flips.end());
    int loaded = 0;
    for (const damaged& d : versions) {
        put(path, d.text);
        test_support::test_logger().clear();
        std::string got = "unchanged";
        bool ok = false;
        EXPECT_NO_THROW(ok = pwd::load_seed(got, path)) << d.how;
        if (ok) {
            ++loaded;
            EXPECT_EQ(got, seed) << d.how;
            EXPECT_TRUE(ignorable_difference(intact, d.text)) << d.how;
            continue;
        }
        EXPECT_EQ(got, "unchanged") << d.how;
        // A broken digest is the debug line; a container that still verifies but holds
        // the wrong pairs is the format line. Either names the file.
        const auto lines = test_support::test_logger().lines();
        ASSERT_EQ(lines.size(), 1u) << d.how;
        if (lines[0].level == "DEBUG") {
            EXPECT_EQ(lines[0].message, "Seed was not loaded: " + path +
                                            " invalid configuration file digest: " + path)
                << d.how;
        } else {
            EXPECT_EQ(lines[0].level + " " + lines[0].message,
                      "ERROR unexpected format of a seed file " + path)
                << d.how;
        }
    }
    // The cut final line feed, and a vertical tab in its place.
    EXPECT_EQ(loaded, 2);
}

}  // namespace
