// File logger: whole lines written with one append each, flushed by the kernel
// write, and a size check after every line that may rotate the file. Every message
// stays one line: control characters in it are written escaped.
#include "utils/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <utility>

#include "utils/format_time.h"

namespace utils {

namespace {

// Names, addresses and host names come from files and the network: a line feed, a
// carriage return or a terminal escape in one must not forge or hide a log line.
// Control bytes (below 0x20, and 0x7F) become \xHH; every other byte, UTF-8 text
// included, is written as it is.
void append_escaped(std::string& out, const std::string& message) {
    static const char kHex[] = "0123456789abcdef";
    for (const char ch : message) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += ch;
        }
    }
}

std::string format_line(time_t when, const char* level, const std::string& message) {
    std::ostringstream stamp;
    str::format_time(stamp, when);
    std::string line = stamp.str();
    line += " [";
    line += level;
    line += "] ";
    append_escaped(line, message);
    line += '\n';
    return line;
}

}  // namespace

file_logger::file_logger(const std::string& file)
    : m_maxSize(DEFAULT_MAX_SIZE),
      m_debug(0),
      m_file(file),
      m_log(-1),
      m_pendingBytes(0),
      m_lost(0),
      m_lostTime(0) {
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
    // O_NONBLOCK: a FIFO without a reader fails at once instead of holding start-up;
    // with a reader it opens, and is refused below like every other non-regular file.
    const int fd = ::open(
        m_file.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    m_log = fd;
}

void file_logger::log(log_level level, const std::string& message) {
    pwd::lock_guard guard(m_mutex);
    if (level == log_level_debug && m_debug == 0) return;

    const time_t now = time(nullptr);
    std::string text = format_line(now, level_to_str(level), message);
    // The path may have become usable since (a directory created, a FIFO removed).
    if (m_log < 0) open();
    if (m_log < 0) {
        keep_pending(std::move(text), now);
        return;
    }
    write_pending();
    write_line(text);

    // In append mode the offset after a write is the size of the file.
    const off_t position = ::lseek(m_log, 0, SEEK_CUR);
    if (position > m_maxSize) rotate();
}

void file_logger::write_line(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_log, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void file_logger::keep_pending(std::string line, time_t now) {
    m_pendingBytes += line.size();
    m_pending.emplace_back(now, std::move(line));
    while (m_pendingBytes > PENDING_LIMIT && !m_pending.empty()) {
        m_pendingBytes -= m_pending.front().second.size();
        m_lostTime = m_pending.front().first;
        m_pending.pop_front();
        ++m_lost;
    }
}

void file_logger::write_pending() {
    if (m_lost != 0) {
        // Dated like the last line it stands for, so the file stays in time order.
        write_line(format_line(m_lostTime, level_to_str(log_level_error),
                               "log file could not be written: " + std::to_string(m_lost) +
                                   " earlier lines were lost"));
        m_lost = 0;
    }
    for (const auto& kept : m_pending) write_line(kept.second);
    m_pending.clear();
    m_pendingBytes = 0;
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
