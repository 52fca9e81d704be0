// The secrets file is key material for a root daemon: it is refused, with a message
// naming the file and never a value, unless it is a private regular file in the
// expected form.
#include "crypto/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "test_files.h"

namespace {

using test_support::temp_dir;

// Thirty-two lowercase hex digits whose byte i is i * 0x11 (00, 11, ... ff), while kPassHex uses
// upper case with byte i equal to 0xA0 + i, so one file covers both digit cases and a byte-order
// slip shows at once.
const std::string kSeedHex = "00112233445566778899aabbccddeeff";
const std::string kPassHex = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF";

// Both keys with their exact lengths and a final line feed; the refusal cases append to or alter
// this text so that only one defect is present at a time.
std::string valid_content() {
    return "seedBaseSecret=" + kSeedHex + "\npassConSecret=" + kPassHex + "\n";
}

// The inner scope closes the stream so the bytes are written before chmod sets the mode, which
// then does not depend on the umask; a failed ASSERT here ends only this helper, not the calling
// test.
void write_private(const std::string& path, const std::string& content, mode_t mode = 0600) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(Secrets, LoadsAValidFileWithBlanksCommentsAndBothCases) {
    temp_dir dir;
    const std::string path = dir.file("secrets");
    // Blanks around the key, the '=' and the value, plus a CRLF ending, must all be stripped
    // before the digits are read.
    const std::string seed_line = "  seedBaseSecret =  " + kSeedHex + "  \r\n";
    const std::string pass_line = "passConSecret=" + kPassHex;  // no final line feed
    write_private(path, "# shared with the management server\n\n" + seed_line +
                            "\t# another comment\n" + pass_line);
    const pwd::shared_secrets s = pwd::load_shared_secrets(path);
    // For example seed byte 15 comes from "ff" = 255 = 15 * 0x11, and pass_con byte 31 from "BF" =
    // 0xA0 + 31.
    for (size_t i = 0; i < s.seed_base.size(); ++i) EXPECT_EQ(s.seed_base[i], i * 0x11) << i;
    for (size_t i = 0; i < s.pass_con.size(); ++i) EXPECT_EQ(s.pass_con[i], 0xA0 + i) << i;
}

TEST(Secrets, InstalledValuesAreVisibleThroughTheConstants) {
    pwd::shared_secrets s;
    s.seed_base.fill(0x5a);
    s.pass_con.fill(0xa5);
    pwd::install_shared_secrets(s);
    EXPECT_EQ(pwd::kSeedBaseSecret, s.seed_base);
    EXPECT_EQ(pwd::kPassConSecret, s.pass_con);
    // Installs a default-constructed value so the 0x5a and 0xa5 fills do not stay visible to later
    // tests in the same process.
    pwd::install_shared_secrets(pwd::shared_secrets{});
}

TEST(Secrets, RefusedFilesNameThePathAndNeverAValue) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const temp_dir& dir)> make;
        const char* reason;  // part of the message
    };
    const std::string valid = valid_content();
    const Case cases[] = {
        {"missing file", [](const std::string&, const temp_dir&) {}, "No such file"},
        {"symbolic link",
         [&](const std::string& path, const temp_dir& dir) {
             // The link points to a valid private file, so the link itself is the only ground for
             // refusal.
             write_private(dir.file("real"), valid);
             ASSERT_EQ(symlink(dir.file("real").c_str(), path.c_str()), 0);
         },
         "symbolic link"},
        {"directory",
         [](const std::string& path, const temp_dir&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         "not a regular file"},
        {"named pipe",
         [](const std::string& path, const temp_dir&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"group may read",
         [&](const std::string& path, const temp_dir&) { write_private(path, valid, 0640); },
         "too open"},
        {"others may read",
         [&](const std::string& path, const temp_dir&) { write_private(path, valid, 0604); },
         "too open"},
        {"group may execute",
         [&](const std::string& path, const temp_dir&) { write_private(path, valid, 0610); },
         "too open"},
        {"missing key",
         [&](const std::string& path, const temp_dir&) {
             write_private(path, "seedBaseSecret=" + kSeedHex + "\n");
         },
         "passConSecret is missing"},
        {"duplicated key",
         [&](const std::string& path, const temp_dir&) {
             write_private(path, valid + "seedBaseSecret=" + kSeedHex + "\n");
         },
         "given twice"},
        {"too short",
         [&](const std::string& path, const temp_dir&) {
             // Dropping the first digit leaves 31, one short of the 32 required.
             write_private(path, "seedBaseSecret=" + kSeedHex.substr(1) +
                                     "\npassConSecret=" + kPassHex + "\n");
         },
         "exactly 32 hexadecimal digits"},
        {"too long",
         [&](const std::string& path, const temp_dir&) {
             // A trailing '0' makes 65 digits.
             write_private(path,
                           "seedBaseSecret=" + kSeedHex + "\npassConSecret=" + kPassHex + "0\n");
         },
         "exactly 64 hexadecimal digits"},
        {"not hexadecimal",
         [&](const std::string& path, const temp_dir&) {
             std::string bad = kSeedHex;
             // The length stays 32; only one character leaves the hex range.
             bad[20] = 'g';
             write_private(path, "seedBaseSecret=" + bad + "\npassConSecret=" + kPassHex + "\n");
         },
         "not hexadecimal"},
        {"line without a value",
         [&](const std::string& path, const temp_dir&) { write_private(path, valid + "junk\n"); },
         "without '='"},
        {"unknown key",
         [&](const std::string& path, const temp_dir&) {
             write_private(path, valid + "otherSecret=" + kSeedHex + "\n");
         },
         "unknown key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps files made by one case out of the next.
        temp_dir dir;
        const std::string path = dir.file("secrets");
        c.make(path, dir);
        try {
            pwd::load_shared_secrets(path);
            // Reached only if the load returned, which counts as accepting a file that must be
            // refused.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            // The first eight digits of each value stand for the whole value: a message quoting
            // either secret, even in part, fails here.
            EXPECT_EQ(what.find(kSeedHex.substr(0, 8)), std::string::npos) << what;
            EXPECT_EQ(what.find(kPassHex.substr(0, 8)), std::string::npos) << what;
        }
    }
}

TEST(Secrets, RefusesAFileOwnedBySomeoneElse) {
    // Giving the file to another owner needs root, so without it the test is skipped rather than
    // failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    temp_dir dir;
    const std::string path = dir.file("secrets");
    write_private(path, valid_content());
    // Uid and gid 1 differ from root's 0, the effective user when this runs.
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    try {
        pwd::load_shared_secrets(path);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not owned by the effective user"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
