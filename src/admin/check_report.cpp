// The monitoring line and the JSON object of "marrowgrange-admin check", and the hash
// comparison. Names come from the group and password databases, which may hold any
// byte: control characters are replaced so that a name cannot forge a second line.
#include "admin/check_report.h"

#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "utils/wipe.h"

namespace admin {

namespace {

// Indexed by check_status, whose values run 0 to 3 in this same order, so
// kStatusWords[check_critical] is "CRITICAL".
const char* const kStatusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The states that are not OK, worst first: the order of the summary's lists.
const account_state kProblemStates[] = {account_state::missing, account_state::no_hash,
                                        account_state::other, account_state::yesterday};

// Gives the label in front of each list in the summary line. Only the states in kProblemStates
// reach it. The today case falls through to the final return, as any value outside the enumeration
// would.
const char* list_label(account_state state) {
    switch (state) {
        case account_state::missing:
            return "not in the password database";
        case account_state::no_hash:
            return "no usable password hash";
        case account_state::other:
            return "neither today's nor yesterday's password";
        case account_state::yesterday:
            return "yesterday's password";
        case account_state::today:
            break;
    }
    return "today's password";
}

const char* line_text(account_state state) {
    switch (state) {
        case account_state::today:
            return "today's password";
        case account_state::yesterday:
            return "yesterday's password (today's change is pending or failed)";
        case account_state::other:
            return "neither today's nor yesterday's password (the server's password will not "
                   "work)";
        case account_state::no_hash:
            return "no usable password hash (locked, empty, or a method crypt(3) cannot check)";
        case account_state::missing:
            break;
    }
    return "not in the password database";
}

const char* json_name(account_state state) {
    switch (state) {
        case account_state::today:
            return "today";
        case account_state::yesterday:
            return "yesterday";
        case account_state::other:
            return "other";
        case account_state::no_hash:
            return "no_hash";
        case account_state::missing:
            break;
    }
    return "missing";
}

// One line's worth of text: control characters become '?'.
std::string printable(const std::string& text) {
    // Works byte by byte on a copy. Only bytes below 0x20 and DEL are replaced, so UTF-8 sequences
    // (bytes 0x80 and up) pass unchanged: "a\nb" becomes "a?b".
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool has_state(const check_report& report, account_state state) {
    for (const auto& a : report.accounts) {
        if (a.state == state) return true;
    }
    return false;
}

size_t count_state(const check_report& report, account_state state) {
    size_t n = 0;
    for (const auto& a : report.accounts) n += a.state == state ? 1 : 0;
    return n;
}

// True only for a group whose member listing succeeded yet came back empty. A listing error goes
// to target_error instead, which makes the check critical rather than a warning.
bool lists_no_members(const check_report& report) {
    return report.is_group && report.target_error.empty() && report.accounts.empty();
}

// The noun agrees with the total, not with the count. 2 of 3 gives "2 of 3 accounts hold today's
// password", 1 of 2 gives "1 of 2 accounts hold ...", and 1 of 1 drops the "N of" part: "1 account
// holds today's password".
std::string count_text(const check_report& report) {
    const size_t total = report.accounts.size();
    const size_t good = count_state(report, account_state::today);
    const std::string noun = total == 1 ? " account holds" : " accounts hold";
    if (good == total) return std::to_string(total) + noun + " today's password";
    return std::to_string(good) + " of " + std::to_string(total) + noun + " today's password";
}

// crypt(3) of `password` with the stored hash as setting equals the stored hash.
// `usable` becomes true once crypt(3) could compute a hash with that setting.
bool hash_matches(const std::string& stored, const std::string& password, crypt_data& data,
                  bool& usable) {
    // The stored hash is passed as the setting, so crypt(3) takes its method and salt from it, and
    // a match reproduces the stored text byte for byte.
    const char* computed = crypt_rn(password.c_str(), stored.c_str(), &data, sizeof data);
    // A failure is NULL or, in some builds, a short text starting with '*'.
    const bool computed_ok = computed != nullptr && computed[0] != '*';
    bool equal = false;
    if (computed_ok) {
        // Set only on success and never cleared, so over the two calls from match_password_hash it
        // records whether either call could compute a hash.
        usable = true;
        const size_t n = std::strlen(computed);
        // Unequal lengths end the comparison at once. Otherwise every byte pair is XORed into
        // diff, so the loop covers all n bytes wherever the first difference lies.
        if (n == stored.size()) {
            unsigned char diff = 0;
            for (size_t i = 0; i < n; ++i) {
                diff |= static_cast<unsigned char>(computed[i] ^ stored[i]);
            }
            equal = diff == 0;
        }
    }
    // The working area held the password and the computed text. It is wiped on every path, a
    // failed crypt included, before the caller reuses it for the next password.
    utils::secure_wipe(&data, sizeof data);
    return equal;
}

}  // namespace

// Rules run worst first and the first that applies decides. One account with yesterday's password
// beside one missing account gives CRITICAL. A user target with no accounts and a running agent is
// OK.
check_status status_of(const check_report& report) {
    if (!report.unknown_reason.empty()) return check_unknown;
    if (!report.target_error.empty() || has_state(report, account_state::missing) ||
        has_state(report, account_state::no_hash) || has_state(report, account_state::other)) {
        return check_critical;
    }
    if (has_state(report, account_state::yesterday) || !report.agent_running ||
        lists_no_members(report)) {
        return check_warning;
    }
    return check_ok;
}

std::string summary_line(const check_report& report) {
    // The prefix word comes from the same status_of as the exit status, so the two always agree.
    std::string line = std::string(kStatusWords[status_of(report)]) + " - ";
    if (!report.unknown_reason.empty()) return line + printable(report.unknown_reason);

    std::vector<std::string> parts;
    if (!report.target_error.empty()) {
        parts.push_back("cannot list the members of group '" + report.target +
                        "': " + report.target_error);
    }
    // Adds one part per problem state, worst first, with names in the order of report.accounts
    // joined by ", ". Two no_hash accounts a and b give "no usable password hash: a, b".
    for (const account_state state : kProblemStates) {
        std::string names;
        for (const auto& a : report.accounts) {
            if (a.state == state) names += (names.empty() ? "" : ", ") + a.name;
        }
        if (!names.empty()) parts.push_back(std::string(list_label(state)) + ": " + names);
    }
    if (lists_no_members(report)) parts.push_back("group '" + report.target + "' lists no members");
    if (!report.agent_running) parts.push_back("agent not running");
    // Left out when there are no accounts, so a failed or empty listing never prints "0 accounts
    // hold today's password".
    if (!report.accounts.empty()) parts.push_back(count_text(report));

    for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : "; ") + parts[i];
    // Parts are joined with "; ". The whole line is made printable only here, because the target,
    // account names and target_error above are copied in unfiltered.
    return printable(line);
}

std::vector<std::string> account_lines(const check_report& report) {
    std::vector<std::string> lines;
    for (const auto& a : report.accounts) {
        lines.push_back(printable(a.name) + ": " + line_text(a.state));
    }
    return lines;
}

// Keys come in a fixed order. The summary carries '?' where names had control bytes, while target
// and account names keep their original bytes under JSON escaping.
std::string json_text(const check_report& report) {
    const check_status status = status_of(report);
    std::string out = "{\"status\":" + json_string(kStatusWords[status]) +
                      ",\"exit_status\":" + std::to_string(static_cast<int>(status)) +
                      ",\"summary\":" + json_string(summary_line(report));
    if (!report.date.empty()) out += ",\"date\":" + json_string(report.date);
    // As in summary_line, an unknown reason ends the object early, holding only status,
    // exit_status, summary, the date when known, and the reason.
    if (!report.unknown_reason.empty()) {
        return out + ",\"reason\":" + json_string(report.unknown_reason) + "}";
    }
    out += ",\"target\":" + json_string(report.target);
    out += std::string(",\"group\":") + (report.is_group ? "true" : "false");
    out += std::string(",\"agent_running\":") + (report.agent_running ? "true" : "false");
    if (!report.target_error.empty()) {
        out += ",\"target_error\":" + json_string(report.target_error);
    }
    out += ",\"accounts\":[";
    for (size_t i = 0; i < report.accounts.size(); ++i) {
        const auto& a = report.accounts[i];
        out += (i == 0 ? "{\"name\":" : ",{\"name\":") + json_string(a.name) +
               ",\"state\":" + json_string(json_name(a.state)) + "}";
    }
    return out + "]}";
}

// Today is tried first, so when today's and yesterday's passwords are the same text the result is
// today.
account_state match_password_hash(const std::string& stored_hash, const std::string& today,
                                  const std::string& yesterday) {
    // Locked ('!' before the hash, as passwd -l writes) or never set ('*', '!'):
    // no password opens the account, the server's included.
    if (stored_hash.empty() || stored_hash[0] == '!' || stored_hash[0] == '*') {
        return account_state::no_hash;
    }
    // crypt(3)'s working area is some 32 KiB: too large for the stack.
    std::unique_ptr<crypt_data> data(new crypt_data());
    bool usable = false;
    if (hash_matches(stored_hash, today, *data, usable)) return account_state::today;
    if (hash_matches(stored_hash, yesterday, *data, usable)) return account_state::yesterday;
    // A hash that crypt(3) could compute with neither password counts as no_hash, not other.
    return usable ? account_state::other : account_state::no_hash;
}

}  // namespace admin
