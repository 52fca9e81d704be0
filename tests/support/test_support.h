// Shared test fixtures: a recording logger installed before any test runs (so that
// every test can read what was logged), and fixed test values for the shared secrets,
// in memory and as a secrets file.
#pragma once

#include <string>
#include <vector>

#include "crypto/secrets.h"
#include "utils/logger.h"
#include "utils/thread.h"

namespace test_support {

struct log_line {
    std::string level;  // "DEBUG", "INFO" or "ERROR"
    std::string message;
};

class recording_logger : public utils::logger {
  public:
    void setDebug(bool enableDebug) override;
    bool isDebug() override;
    void debug(const std::string& message) override;
    void info(const std::string& message) override;
    void error(const std::string& message) override;

    void clear();
    std::vector<log_line> lines();
    // The messages of one level ("DEBUG", "INFO", "ERROR"), in order.
    std::vector<std::string> messages(const std::string& level);
    // Every line as "LEVEL message", joined by line feeds: for searching a secret.
    std::string all_text();

  private:
    void add(const char* level, const std::string& message);
    pwd::mutex _mutex;
    std::vector<log_line> _lines;
    bool _debug = true;
};

// The process-wide recording logger; installed as utils::g_logger at load time.
recording_logger& test_logger();

// Fixed secrets for tests: seedBaseSecret = 00 01 .. 0f, passConSecret = 10 11 .. 2f.
pwd::shared_secrets test_secrets();
// Installs test_secrets() process-wide.
void install_test_secrets();
// Writes test_secrets() as a secrets file the loader accepts (mode 0600, owned by
// the caller). Throws std::runtime_error when it cannot.
void write_test_secrets_file(const std::string& path);

}  // namespace test_support
