// The file logger: one timestamped, flushed line per message, rotated to a single
// ".1" generation when the file grows past a size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <utility>

#include "utils/logger.h"
#include "utils/thread.h"

namespace utils {

class file_logger : public logger {
  public:
    static constexpr int64_t DEFAULT_MAX_SIZE = 10000000;
    static constexpr size_t PENDING_LIMIT = 64 * 1024;

    enum log_level { log_level_debug = 0, log_level_info = 1, log_level_error = 2 };

    // Opens (appends to, or creates) the file. Only a regular file is written, reached
    // without following a link and opened without blocking (a FIFO at the path must
    // not stall the daemon). While the file cannot be opened, lines are kept in memory
    // (the newest, up to PENDING_LIMIT bytes) and every later line tries to open it
    // again; once it opens, the kept lines are written first, after one line that
    // counts those that had to be dropped.
    explicit file_logger(const std::string& file);
    ~file_logger() override;
    file_logger(const file_logger&) = delete;
    file_logger& operator=(const file_logger&) = delete;

    // Not locked: called once at start-up before a second thread exists.
    void setDebug(bool enableDebug) override;
    bool isDebug() override;
    void setMaxSize(long maxSize);

    // Thread-safe: each line is written whole under the logger's mutex.
    void debug(const std::string& message) override;
    void info(const std::string& message) override;
    void error(const std::string& message) override;

    static const char* level_to_str(log_level level);

  private:
    void open();
    void log(log_level level, const std::string& message);
    void rotate();
    void keep_pending(std::string line, time_t now);
    void write_pending();
    void write_line(const std::string& text);

    int64_t m_maxSize;
    int64_t m_debug;
    std::string m_file;
    // The open log file, close-on-exec so that children never inherit it;
    // -1 when it could not be opened (the "failed stream" state).
    int m_log;
    pwd::mutex m_mutex;
    // Lines formatted while the file could not be opened, with their times, oldest
    // first.
    std::deque<std::pair<time_t, std::string>> m_pending;
    size_t m_pendingBytes;
    // Lines dropped from m_pending to respect PENDING_LIMIT, and the time of the
    // newest of them.
    uint64_t m_lost;
    time_t m_lostTime;
};

}  // namespace utils
