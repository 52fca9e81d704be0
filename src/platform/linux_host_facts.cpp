// Host facts: the host name, and the Olson time zone name found through the chain of
// files that different Linux distributions use, then the agent's settings file and
// the OLSONTZ environment variable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include "platform/host_facts.h"
#include "platform/platform.h"
#include "utils/logger.h"
#include "utils/make_string.h"

namespace platform {

namespace {

// Every file here is read in 128-byte pieces; a longer line is handled piece by piece.
const size_t kLineBufferSize = 128;
const size_t kTimezoneBufferSize = 128;
const size_t kHostNameBufferSize = 2048;
const char* const kWordDelimiters = " \t\n";

// Whether a path may be reached through a symbolic link: the system's time zone files
// are often links, the agent's own settings file never is.
enum class links { follow, refuse };

// Opens a file for line reading; closes it on every path. Only a regular file counts
// as open: opening never blocks (a FIFO at the path would hold the registration
// thread, and with it the mutex the main thread waits for), and anything else found
// there is treated like a file that cannot be read.
class file_reader {
  public:
    file_reader(const char* path, links how) : _file(nullptr) {
        int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        if (how == links::refuse) flags |= O_NOFOLLOW;
        const int fd = ::open(path, flags);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        _file = ::fdopen(fd, "r");
        if (_file == nullptr) ::close(fd);
    }
    ~file_reader() {
        if (_file != nullptr) std::fclose(_file);
    }
    file_reader(const file_reader&) = delete;
    file_reader& operator=(const file_reader&) = delete;

    bool is_open() const { return _file != nullptr; }
    bool next_line(char* buffer, size_t size) {
        return std::fgets(buffer, static_cast<int>(size), _file) != nullptr;
    }

  private:
    FILE* _file;
};

// The first word of text (leading delimiters skipped): its start, and its length in
// *length; null when there is none.
const char* first_word(const char* text, size_t* length) {
    text += std::strspn(text, kWordDelimiters);
    if (*text == '\0') return nullptr;
    *length = std::strcspn(text, kWordDelimiters);
    return text;
}

// /etc/timezone style: the first word of the last line whose first word is not a
// comment. Returns false when no line qualified.
bool read_timezone_file(file_reader& file, char* tz, size_t tzSize) {
    char line[kLineBufferSize];
    bool found = false;
    while (file.next_line(line, sizeof line)) {
        size_t length = 0;
        const char* word = first_word(line, &length);
        if (word == nullptr || word[0] == '#') continue;
        if (length > tzSize - 1) length = tzSize - 1;
        std::memcpy(tz, word, length);
        tz[length] = '\0';
        found = true;
    }
    return found;
}

}  // namespace

std::string get_host_name() {
    char buffer[kHostNameBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    if (::gethostname(buffer, sizeof buffer) != 0) {
        const int err = errno;
        utils::log_error(str::make_string("Getting host name failed! ", std::strerror(err)));
        throw std::runtime_error("unable to get host name");
    }
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

namespace {

char* get_value(const char* filename, links how, const char* tag, char* value, size_t valueSize) {
    // Not even room for the terminator: no value can be delivered.
    if (valueSize == 0) return nullptr;
    file_reader file(filename, how);
    if (!file.is_open()) return nullptr;
    char line[kLineBufferSize];
    while (file.next_line(line, sizeof line)) {
        // The key runs from the first non-'=' character to the next '=' (or the end of
        // the piece, line feed included, which then never matches a tag).
        const char* key = line + std::strspn(line, "=");
        if (*key == '\0') continue;
        const size_t key_length = std::strcspn(key, "=");
        if (std::strlen(tag) != key_length || std::strncmp(key, tag, key_length) != 0) continue;

        const char* rest = key + key_length;
        if (*rest == '=') ++rest;
        size_t word_length = 0;
        const char* word = first_word(rest, &word_length);
        if (word == nullptr) return nullptr;  // an empty value ends the search in this file

        // Quotes are dropped, not matched: a quoted stretch is just its contents.
        if (word_length > valueSize - 1) word_length = valueSize - 1;
        size_t out = 0;
        for (size_t i = 0; i < word_length; ++i) {
            if (word[i] != '"') value[out++] = word[i];
        }
        value[out] = '\0';
        return value;
    }
    return nullptr;
}

}  // namespace

char* getValue(const char* filename, const char* tag, char* value, size_t valueSize) {
    return get_value(filename, links::follow, tag, value, valueSize);
}

std::string avoid_irregular_time_zone_file(const char* default_file) {
    const char* tz = std::getenv("TZ");
    std::string file;
    if (tz == nullptr) {
        file = default_file;
    } else if (tz[0] == '/' || (tz[0] == ':' && tz[1] == '/')) {
        file = tz[0] == ':' ? tz + 1 : tz;
    } else {
        return std::string();  // a rule, or a name under the system's zone directory
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    return str::make_string("Time zone file '", file,
                            "' is not a regular file: local time is taken as UTC");
}

const timezone_sources& system_timezone_sources() {
    static const timezone_sources sources = {"/etc/timezone", "/etc/sysconfig/clock",
                                             "/etc/TIMEZONE", "/etc/marrowgrange/settings",
                                             "OLSONTZ"};
    return sources;
}

char* find_timezone(const timezone_sources& sources, char* tz, size_t tzSize) {
    if (tzSize == 0) return nullptr;
    {
        // When this file exists it decides alone, even when it names nothing.
        file_reader file(sources.timezone_file, links::follow);
        if (file.is_open()) return read_timezone_file(file, tz, tzSize) ? tz : nullptr;
    }
    if (getValue(sources.clock_file, "ZONE", tz, tzSize) != nullptr) return tz;
    if (getValue(sources.clock_file, "TIMEZONE", tz, tzSize) != nullptr) return tz;
    if (getValue(sources.tz_file, "TZ", tz, tzSize) != nullptr) return tz;
    // The agent's own file, in a directory that only root may write: never a link.
    if (get_value(sources.settings_file, links::refuse, "MARROWGRANGE_AGENT_TIMEZONE", tz,
                  tzSize) != nullptr) {
        return tz;
    }
    const char* env = std::getenv(sources.env_variable);
    if (env != nullptr && std::strlen(env) < tzSize) {
        std::strcpy(tz, env);
        return tz;
    }
    return nullptr;
}

char* findDefaultTZ(char* tz, size_t tzSize) {
    return find_timezone(system_timezone_sources(), tz, tzSize);
}

std::string get_timezone() {
    char tz[kTimezoneBufferSize];
    if (findDefaultTZ(tz, sizeof tz) == nullptr) {
        utils::log_error(
            "Failed to detect system time zone - set timezone in /etc/marrowgrange/settings.");
        return std::string();
    }
    utils::log_debug(str::make_string("system time zone = '", tz, "'"));
    return tz;
}

}  // namespace platform
