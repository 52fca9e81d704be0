// The seed file: raw bytes survive the round trip, the file is owner-only from the
// start, and every refusal logs the right reason without revealing the seed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "crypto/base64.h"
#include "test_files.h"
#include "test_support.h"

namespace {

using test_support::file_mode;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Encodes raw bytes with the project's Base64, giving the exact text a seed line holds or the text
// to search the log for. The cast passes bytes of 0x80 and above through unchanged.
std::string b64(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned int>(bytes.size()));
}

class SeedFileTest : public ::testing::Test {
  protected:
    // Each test needs the test secrets installed before it touches a seed file. It also starts
    // with an empty log, so the message assertions see only this test's lines.
    void SetUp() override {
        test_support::install_test_secrets();
        test_support::test_logger().clear();
    }
    // Every call returns the same name inside this test's temporary directory, so a save and a
    // later load in one test meet at one file.
    std::string path() const { return dir.file("marrowgrange-seed.conf"); }
    // The explicit length of 16 keeps the embedded zero bytes. The pointer-only constructor would
    // stop at the first zero.
    const std::string seed =
        std::string("\x00\x9f\x80\xff\x01\x00 ab\xfe\x7f\x00\x10\x20\xc3\xa9", 16);
    temp_dir dir;
};

TEST_F(SeedFileTest, RoundTripKeepsEveryByte) {
    // Besides the fixture seed, the cases cover all zeros, all 0xff and a run of high bytes. A
    // reader that treated the seed as text could shorten or alter any of these.
    const std::vector<std::string> seeds = {
        seed,
        std::string(16, '\0'),
        std::string(16, '\xff'),
        std::string("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f", 16),
    };
    for (const auto& s : seeds) {
        pwd::save_seed(s, path());
        // Preset to something else, so a load that reported success without writing the output
        // would fail the comparison below.
        std::string loaded = "unchanged";
        ASSERT_TRUE(pwd::load_seed(loaded, path()));
        EXPECT_EQ(loaded, s);
    }
    // Only the fixture seed's Base64 is searched for, after every save and load above.
    EXPECT_EQ(test_support::test_logger().all_text().find(b64(seed)), std::string::npos);
}

TEST_F(SeedFileTest, FileHasTwoLinesAndModeOwnerOnly) {
    // With a umask of zero, a file created with default permissions could come out readable by
    // group and others. A mode of 0600 afterwards shows that the saver sets the mode itself.
    test_support::scoped_umask mask(0);
    pwd::save_seed(seed, path());
    const std::string text = read_file(path());
    // One line feed ends the seed line and one ends a second line, whose content is not checked
    // here.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first, "seed=" + b64(seed));
    // 16 bytes encode to 24 characters, and the last group holds one byte, so the text ends with
    // two padding characters.
    EXPECT_EQ(first.substr(first.size() - 2), "==");
    EXPECT_EQ(file_mode(path()), 0600u);
}

// An existing file with a looser mode must be tightened to 0600 rather than keep its old
// permissions. The reload shows the seed replaced the old content.
TEST_F(SeedFileTest, SavingOverA0644FileLeavesMode0600) {
    write_file(path(), "old content\n");
    ASSERT_EQ(chmod(path().c_str(), 0644), 0);
    pwd::save_seed(seed, path());
    EXPECT_EQ(file_mode(path()), 0600u);
    std::string loaded;
    ASSERT_TRUE(pwd::load_seed(loaded, path()));
    EXPECT_EQ(loaded, seed);
}

// Valid containers with the wrong layout: refused at error level.
TEST_F(SeedFileTest, RefusesUnexpectedLayouts) {
    // Each entry is a well-formed key/value file with the wrong layout: an extra key, a
    // differently cased key, no keys at all, and the seed key twice.
    const std::vector<pwd::key_value_pairs> layouts = {
        {{"seed", b64(seed)}, {"other", "x"}},
        {{"Seed", b64(seed)}},
        {},
        {{"seed", b64(seed)}, {"seed", b64(seed)}},
    };
    for (const auto& pairs : layouts) {
        test_support::test_logger().clear();
        // Written through the normal configuration writer, so parsing succeeds and the refusal can
        // only come from the seed-specific layout check.
        pwd::save_configuration_file(pairs, path());
        std::string result = "unchanged";
        EXPECT_FALSE(pwd::load_seed(result, path()));
        EXPECT_EQ(result, "unchanged");
        EXPECT_EQ(test_support::test_logger().messages("ERROR"),
                  std::vector<std::string>{"unexpected format of a seed file " + path()});
    }
}

// Unreadable or tampered files: refused with a debug line only.
TEST_F(SeedFileTest, RefusesMissingAndTamperedFilesAtDebugLevel) {
    pwd::save_seed(seed, path());
    std::string text = read_file(path());
    // Both letters are in the Base64 alphabet, so the file still decodes and only the digest
    // comparison can reject it.
    text[6] = text[6] == 'A' ? 'B' : 'A';  // one character of the Base64 text
    write_file(dir.file("tampered"), text);
    // A private mode keeps the permission check from refusing the copy first, so the digest
    // mismatch is the reason that gets logged.
    chmod(dir.file("tampered").c_str(), 0600);

    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("absent"), "No such file or directory"},
        {dir.file("tampered"), "invalid configuration file digest: " + dir.file("tampered")},
    };
    for (const auto& c : cases) {
        test_support::test_logger().clear();
        std::string result = "unchanged";
        EXPECT_FALSE(pwd::load_seed(result, c.path));
        EXPECT_EQ(result, "unchanged");
        // A missing or tampered file counts as "not loaded" rather than as an error. Exactly one
        // debug line names the path and the reason.
        EXPECT_TRUE(test_support::test_logger().messages("ERROR").empty());
        EXPECT_EQ(test_support::test_logger().messages("DEBUG"),
                  std::vector<std::string>{"Seed was not loaded: " + c.path + " " + c.reason});
    }
    // Even the first 8 Base64 characters must be absent, so a log line that echoed part of the
    // file text would fail the test as well.
    EXPECT_EQ(test_support::test_logger().all_text().find(b64(seed).substr(0, 8)),
              std::string::npos);
}

}  // namespace

namespace {

// Only a private seed file is a seed: one that group or others may read or write, or
// a FIFO planted at the path, counts as unreadable (and never blocks the reader).
TEST_F(SeedFileTest, RefusesASeedFileOthersCouldReadOrReplace) {
    pwd::save_seed(seed, path());
    const std::string text = read_file(path());
    const struct {
        const char* name;
        mode_t mode;
        std::string reason;
    } cases[] = {
        {"world-readable", 0644, "permissions 0644 are too open (group or others may access it)"},
        {"group-writable", 0620, "permissions 0620 are too open (group or others may access it)"},
    };
    for (const auto& c : cases) {
        // Labels any failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.name), text);
        ASSERT_EQ(chmod(dir.file(c.name).c_str(), c.mode), 0);
        test_support::test_logger().clear();
        std::string result = "unchanged";
        EXPECT_FALSE(pwd::load_seed(result, dir.file(c.name)));
        EXPECT_EQ(result, "unchanged");
        EXPECT_EQ(
            test_support::test_logger().messages("DEBUG"),
            std::vector<std::string>{"Seed was not loaded: " + dir.file(c.name) + " " + c.reason});
    }
    // Nothing writes to this FIFO. A loader that opened it and waited would hang the test, so
    // returning false at all is part of the check.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string result = "unchanged";
    EXPECT_FALSE(pwd::load_seed(result, dir.file("fifo")));
    // Giving the file to another user needs chown, which only root can do. Other runs skip the
    // ownership case.
    if (geteuid() == 0) {
        write_file(dir.file("foreign"), text);
        ASSERT_EQ(chmod(dir.file("foreign").c_str(), 0600), 0);
        // The file belongs to another user but keeps the private mode, so only the owner check can
        // refuse it.
        ASSERT_EQ(chown(dir.file("foreign").c_str(), 65534, 65534), 0);
        test_support::test_logger().clear();
        EXPECT_FALSE(pwd::load_seed(result, dir.file("foreign")));
        EXPECT_EQ(test_support::test_logger().messages("DEBUG"),
                  std::vector<std::string>{"Seed was not loaded: " + dir.file("foreign") +
                                           " is not owned by the effective user"});
    }
}

}  // namespace
