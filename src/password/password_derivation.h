// The password derivation shared with the management server: station seed, date and
// account name to a password. Every byte of the key, the date text, the filler byte
// and the keystream order is part of the contract; the agent and the admin tool both
// call these functions so that there is only one implementation.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

class PasswordGenerator;

namespace pwd {

// The date value that identifies a day: day * 1000000 + month * 10000 + full year
// (5 March 2024 is 5032024).
uint32_t date_value(int year, int month, int day);
// The date value of the local date at `when`.
uint32_t local_date_value(time_t when);

// Loads the three UTF-8 user character sets into the generator, as both the agent and
// the admin tool must.
void set_user_chars(PasswordGenerator& generator, const std::string& chars_1,
                    const std::string& chars_2, const std::string& chars_3);

// The RC4 key for one account on one day: (group mode: MD5(station_seed ||
// upper(user_name)); single mode: station_seed) || decimal date text ||
// kPassConSecret.
std::vector<uint8_t> derive_password_seed(const std::string& station_seed, bool is_group,
                                          uint32_t current_date, const std::string& user_name);

// The account's password for that day as UTF-8. Logs the debug line naming the
// account (never the password).
std::string derive_password(const std::string& station_seed, bool is_group, uint32_t current_date,
                            const std::string& user_name, const std::string& pattern,
                            const PasswordGenerator& generator);

}  // namespace pwd
