// marrowgrange-admin show and password --local over copies of the agent's files in a
// temporary directory: the effective configuration, the passwords the agent sets, and
// one line with status 1 for every missing or tampered file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_tool.h"
#include "config/configuration.h"
#include "crypto/base64.h"
#include "crypto/compute_digest.h"
#include "crypto/hex_encode.h"
#include "nss_fixture.h"
#include "test_support.h"

namespace {

const char* const kSecrets =
    "seedBaseSecret=009e604a6e419cd6a010ed980eea3d8a\n"
    "passConSecret=101cfdb54c034714e2c43d871995fc8e7db441be7f9ff8ae8f74f9586494d27f\n";

struct result {
    int status;
    std::string out, err;
};

class LocalStation : public ::testing::Test {
  public:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and
        // cannot be a pointer to a string literal.
        char dir[] = "/tmp/mg-admin-local-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _dir = dir;
        _secrets = _dir + "/secrets";
        write(_secrets, kSecrets);
        // The mode matters here: the "readable secrets" case shows that a 0644 secrets file is
        // rejected, so each test needs 0600 before it runs a command.
        ASSERT_EQ(chmod(_secrets.c_str(), 0600), 0);
        test_support::install_test_secrets();
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so every file a test can leave behind must be
        // listed here; unlink of a name that does not exist just returns an error, which is
        // ignored.
        for (const char* name :
             {"secrets", "marrowgrange.conf", "marrowgrange-seed.conf", "other-secrets"}) {
            unlink((_dir + "/" + name).c_str());
        }
        rmdir(_dir.c_str());
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The agent's files as an import of seed base "some secret text" on host1 leaves them.
    void write_agent_files(const std::string& target, bool is_group) {
        // Both agent files are overwritten on each call. A test can therefore switch between a
        // user and a group target, and the broken-file loop starts every case from intact files.
        // update_interval 90 and update_always false show up in show as "check interval: 90
        // seconds" and "update: once a day".
        pwd::configuration cfg;
        cfg.pattern = "vccvdddcvccvdc";
        cfg.password_target = target;
        cfg.is_group = is_group;
        cfg.update_always = false;
        cfg.update_interval = 90;
        cfg.registration_url = "https://server.example/register?v=1";
        pwd::save_configuration(cfg, config_path());
        _seed = pwd::compute_seed("some secret text", "host1");
        pwd::save_seed(_seed, seed_path());
    }
    std::string config_path() const { return _dir + "/marrowgrange.conf"; }
    std::string seed_path() const { return _dir + "/marrowgrange-seed.conf"; }

    result admin(std::vector<std::string> args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = admin::run_admin(args, in, out, err);
        return {status, out.str(), err.str()};
    }
    result show() { return admin({"show", "--config-dir", _dir, "--secrets", _secrets}); }
    result local(std::vector<std::string> extra) {
        std::vector<std::string> args = {"password", "--local",   "--config-dir",
                                         _dir,       "--secrets", _secrets};
        args.insert(args.end(), extra.begin(), extra.end());
        return admin(args);
    }

    std::string _dir, _secrets, _seed;
};

TEST_F(LocalStation, ShowPrintsTheEffectiveConfigurationAndNoSeed) {
    write_agent_files("alice", false);
    const result r = show();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
    // NUL-terminated even if it is cut short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string want_start = "configuration file: " + config_path() + " (digest valid)\n" +
                                   "seed file: " + seed_path() +
                                   " (digest valid, station seed present)\n" +
                                   "target: user alice\n"
                                   "pattern: vccvdddcvccvdc\n"
                                   "character set 1: (none)\n"
                                   "character set 2: (none)\n"
                                   "character set 3: (none)\n"
                                   "check interval: 90 seconds\n"
                                   "update: once a day\n"
                                   "registration address: https://server.example/register?v=1\n"
                                   "host name: " +
                                   std::string(host) + "\n" + "time zone: ";
    // Only the prefix is compared exactly, because the time zone value depends on the machine
    // running the test.
    EXPECT_EQ(r.out.substr(0, want_start.size()), want_start);
    // The time zone line must end the output: the first line feed after the prefix has to be the
    // last character.
    EXPECT_EQ(r.out.find('\n', want_start.size()), r.out.size() - 1) << r.out;

    // The seed must appear nowhere in the output: not raw, not hex-encoded, and not as base64 of
    // its first 16 bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(_seed.data());
    for (const std::string& secret :
         {hex_encode(bytes, _seed.size()), base64_encode(bytes, 16), _seed}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos);
    }

    write_agent_files("mgadmins", true);
    EXPECT_NE(show().out.find("\ntarget: group mgadmins\n"), std::string::npos);
}

// Every broken file is one line naming it and the problem, status 1, and no output.
TEST_F(LocalStation, BrokenFilesAreOneLineAndStatusOne) {
    struct breakage {
        const char* what;
        void (*apply)(LocalStation&);
        const char* names;  // the path the line must name: "config", "seed" or "secrets"
    };
    const breakage cases[] = {
        {"no configuration file", [](LocalStation& t) { unlink(t.config_path().c_str()); },
         "config"},
        {"no seed file", [](LocalStation& t) { unlink(t.seed_path().c_str()); }, "seed"},
        {"tampered configuration",
         [](LocalStation& t) {
             std::string text = read(t.config_path());
             // The replacement has the same length, so the file keeps its size and format and only
             // its content is wrong.
             text.replace(text.find("alice"), 5, "mallo");
             write(t.config_path(), text);
         },
         "config"},
        {"tampered seed",
         [](LocalStation& t) {
             std::string text = read(t.seed_path());
             // Sets byte 5 to whichever of 'A' and 'B' it is not, so the file changes even when
             // that byte was already 'A'.
             text[5] = text[5] == 'A' ? 'B' : 'A';
             write(t.seed_path(), text);
         },
         "seed"},
        {"other secrets",
         [](LocalStation& t) {
             std::string text = kSecrets;
             // The prefix seedBaseSecret= is 15 characters, so index 16 falls inside its hex
             // value. The file stays well formed but holds a different secret, and the expected
             // line then names the configuration file, not the secrets file.
             text[16] = '9';
             write(t._secrets, text);
         },
         "config"},
        {"no secrets file", [](LocalStation& t) { unlink(t._secrets.c_str()); }, "secrets"},
        {"readable secrets", [](LocalStation& t) { chmod(t._secrets.c_str(), 0644); }, "secrets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts again from the original secrets text with mode 0600 and from freshly
        // written agent files, because the previous case deleted, changed or loosened one of them.
        write(_secrets, kSecrets);
        chmod(_secrets.c_str(), 0600);
        write_agent_files("alice", false);
        c.apply(*this);
        const std::string path = std::string(c.names) == "config" ? config_path()
                                 : std::string(c.names) == "seed" ? seed_path()
                                                                  : _secrets;
        // show and password --local must fail in the same way; --date is given so that the local
        // run's options are complete.
        for (const result& r : {show(), local({"--date", "2024-12-14"})}) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The first line feed is the last character, so the error is exactly one line.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        }
    }
}

// The agent's passwords, known from the server-side derivation of the same seed base,
// host and date (the password command's known values).
TEST_F(LocalStation, LocalPasswordIsTheAgentsPassword) {
    if (geteuid() != 0) GTEST_SKIP() << "password --local is root's";
    write_agent_files("alice", false);
    // With a user target, leaving out --account and naming the target account give the same
    // password.
    EXPECT_EQ(local({"--date", "2024-12-14"}).out, "oxso547haqwu4x\n");
    EXPECT_EQ(local({"--date", "2024-12-14", "--account", "alice"}).out, "oxso547haqwu4x\n");
    // Any other account is refused with status 1, and the error quotes the name.
    const result other = local({"--date", "2024-12-14", "--account", "bob"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("'bob'"), std::string::npos) << other.err;

    write_agent_files("mgadmins", true);
    // With a group target the password differs from the user-target one for the same date, and a
    // different date gives a different password.
    EXPECT_EQ(local({"--date", "2024-12-14", "--account", "alice"}).out, "obpe130hekwo9w\n");
    EXPECT_EQ(local({"--date", "2024-03-05", "--account", "alice"}).out, "ihcu091mofmu7q\n");
    const result outsider = local({"--date", "2024-12-14", "--account", "bob"});
    EXPECT_EQ(outsider.status, 1);
    EXPECT_EQ(outsider.out, "");
    EXPECT_NE(outsider.err.find("not a member of group 'mgadmins'"), std::string::npos)
        << outsider.err;
    EXPECT_EQ(local({"--date", "2024-12-14"}).status, 2);  // which member?
}

TEST_F(LocalStation, LocalOptionsThatTheFilesGiveAreBadUsage) {
    // Options whose values the agent's files already supply are usage errors with --local, status
    // 2; the list also holds a date that does not exist.
    write_agent_files("alice", false);
    const std::vector<std::vector<std::string>> bad = {
        {"--seed-base", "x"}, {"--seed-base-file", "-"}, {"--host", "h"},          {"--group"},
        {"--pattern", "vcv"}, {"--chars1", "a"},         {"--date", "2024-02-30"},
    };
    for (const auto& extra : bad) {
        SCOPED_TRACE(::testing::PrintToString(extra));
        const result r = local(extra);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // --config-dir without --local is a usage error too, although the command is otherwise
    // complete.
    EXPECT_EQ(admin({"password", "--config-dir", _dir, "--seed-base", "s", "--host", "h",
                     "--account", "a"})
                  .status,
              2);
    EXPECT_EQ(admin({"show", "--config-dir"}).status, 2);
    EXPECT_EQ(admin({"show", "extra"}).status, 2);
    EXPECT_EQ(admin({"show", "--help"}).status, 0);
}

// The agent accepts an empty seed base from a valid import file; its passwords must
// still be recoverable: the same as the agent derives from its files, with a warning.
TEST_F(LocalStation, EmptySeedBaseIsAcceptedWithAWarning) {
    if (geteuid() != 0) GTEST_SKIP() << "password --local is root's";
    write_agent_files("alice", false);
    // Only the seed file changes: it now holds the seed of an empty seed base for host1, while the
    // configuration stays as written above.
    pwd::save_seed(pwd::compute_seed("", "host1"), seed_path());
    const std::string agents = local({"--date", "2024-12-14"}).out;
    // The pattern vccvdddcvccvdc has 14 characters, so one password plus its line feed is 15
    // bytes.
    ASSERT_EQ(agents.size(), 15u) << agents;

    // These are the two ways to give the server-side form an empty seed base: an empty option
    // value, and a file read from standard input whose first line is empty.
    for (const auto& seed_option :
         std::vector<std::vector<std::string>>{{"--seed-base", ""}, {"--seed-base-file", "-"}}) {
        std::vector<std::string> args = {"password",   "--host",    "host1",
                                         "--account",  "alice",     "--date",
                                         "2024-12-14", "--secrets", _secrets};
        args.insert(args.end(), seed_option.begin(), seed_option.end());
        const result r = admin(args, "\n");
        EXPECT_EQ(r.status, 0);
        // Without --local the password must equal the one derived from the agent's files, and the
        // warning must be the only error output.
        EXPECT_EQ(r.out, agents);
        EXPECT_EQ(r.err, "marrowgrange-admin password: warning: the seed base is empty\n");
    }
    // Writing a new import file with an empty seed base is still refused.
    EXPECT_EQ(
        admin({"import-file", "--user", "a", "--seed-base", "", "--secrets", _secrets}).status, 2);
}

}  // namespace
