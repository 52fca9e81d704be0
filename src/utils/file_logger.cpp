// File logger: whole lines written with one append each, flushed by the kernel
// write, and a size check after every line that may rotate the file.
#include "utils/file_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "utils/format_time.h"

namespace utils {

file_logger::file_logger(const std::string& file)
    : m_maxSize(DEFAULT_MAX_SIZE), m_debug(0), m_file(file), m_log(-1) {
    open();
}

file_logger::~file_logger() {
    if (m_log >= 0) ::close(m_log);
}

void file_logger::setDebug(bool enableDebug) { m_debug = enableDebug ? 1 : 0; }
bool file_logger::isDebug() { return m_debug != 0; }
void file_logger::setMaxSize(long maxSize) { m_maxSize = maxSize; }

void file_logger::debug(const std::string& message) { log(log_level_debug, message); }
void file_logger::info(const std::string& message) { log(log_level_info, message); }
void file_logger::error(const std::string& message) { log(log_level_error, message); }

const char* file_logger::level_to_str(log_level level) {
    switch (level) {
        case log_level_debug:
            return "DEBUG";
        case log_level_info:
            return "INFO";
        case log_level_error:
            return "ERROR";
    }
    return "UNKNOWN";
}

void file_logger::open() {
    m_log = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

void file_logger::log(log_level level, const std::string& message) {
    pwd::lock_guard guard(m_mutex);
    if (level == log_level_debug && m_debug == 0) return;

    std::ostringstream line;
    str::format_time(line, time(nullptr)) << " [" << level_to_str(level) << "] " << message << '\n';
    if (m_log < 0) return;

    const std::string text = line.str();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_log, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }

    // In append mode the offset after a write is the size of the file.
    const off_t position = ::lseek(m_log, 0, SEEK_CUR);
    if (position > m_maxSize) rotate();
}

void file_logger::rotate() {
    const std::string rotated = m_file + ".1";
    ::unlink(rotated.c_str());
    ::close(m_log);
    m_log = -1;
    ::rename(m_file.c_str(), rotated.c_str());
    open();
}

}  // namespace utils
