// Reading the local agent's files without the agent: the same loaders, with errors
// turned into one line that names the file, since the admin tool has no log.
#include "admin/local_station.h"

#include <stdexcept>

#include "password/password_derivation.h"
#include "utils/make_string.h"
#include "utils/wipe.h"

namespace admin {

namespace {

// Keeps only the last path component: "/x/y/name" with dir "/d" gives "/d/name", and a path
// without a slash is appended whole.
std::string in_directory(const std::string& dir, const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return dir + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// The seed is the struct's secret and is wiped however the station's lifetime ends.
local_station::~local_station() { utils::secure_wipe(seed); }

pwd::config_files local_files(const std::string& config_dir) {
    pwd::config_files files = platform::get_configuration_files_paths();
    if (config_dir.empty()) return files;
    files.reg_path = in_directory(config_dir, files.reg_path);
    files.seed_path = in_directory(config_dir, files.seed_path);
    files.config_path = in_directory(config_dir, files.config_path);
    return files;
}

void load_local_station(const pwd::config_files& files, local_station& station) {
    station.files = files;
    try {
        station.cfg = pwd::load_configuration(files.config_path);
    } catch (const std::exception& e) {
        // Each loader's exception is rethrown with the file's path in front, so one message line
        // says which file failed.
        throw std::runtime_error(
            str::make_string("configuration file '", files.config_path, "': ", e.what()));
    }
    pwd::key_value_pairs pairs;
    try {
        // pairs is declared outside the try so that both the failure path and the success path can
        // wipe the seed bytes it holds.
        pairs = pwd::load_configuration_file(files.seed_path, platform::file_access::owner_only);
        station.seed = pwd::seed_from_pairs(pairs, files.seed_path);
    } catch (const std::exception& e) {
        for (auto& kv : pairs) utils::secure_wipe(kv.second);
        throw std::runtime_error(str::make_string("seed file '", files.seed_path, "': ", e.what()));
    }
    for (auto& kv : pairs) utils::secure_wipe(kv.second);
    // Runs only after cfg has loaded, since the character sets come from it; the generator then
    // uses the agent's sets.
    pwd::set_user_chars(station.generator, station.cfg.pattern_chars_1, station.cfg.pattern_chars_2,
                        station.cfg.pattern_chars_3);
}

std::string local_password(const local_station& station, const std::string& account,
                           uint32_t date) {
    // Makes the agent's own derivation call, with is_group and pattern taken from the loaded
    // configuration.
    return pwd::derive_password(station.seed, station.cfg.is_group, date, account,
                                station.cfg.pattern, station.generator);
}

}  // namespace admin
