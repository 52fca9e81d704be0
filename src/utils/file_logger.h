// The file logger: one timestamped, flushed line per message, rotated to a single
// ".1" generation when the file grows past a size limit.
#pragma once

#include <cstdint>
#include <string>

#include "utils/logger.h"
#include "utils/thread.h"

namespace utils {

class file_logger : public logger {
  public:
    static constexpr int64_t DEFAULT_MAX_SIZE = 10000000;

    enum log_level { log_level_debug = 0, log_level_info = 1, log_level_error = 2 };

    // Opens (appends to, or creates) the file. A file that cannot be opened is not
    // reported: every later line is then dropped.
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

    int64_t m_maxSize;
    int64_t m_debug;
    std::string m_file;
    // The open log file, close-on-exec so that children never inherit it;
    // -1 when it could not be opened (the "failed stream" state).
    int m_log;
    pwd::mutex m_mutex;
};

}  // namespace utils
