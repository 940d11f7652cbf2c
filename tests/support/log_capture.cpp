/*
 * Collects log lines in memory by installing a Sink as the logging file output. The Sink's mutex
 * guards its lines, so threads may log while a test reads. lines() copies them under the lock, and
 * text() parses that copy without holding it.
 */
#include "tests/support/log_capture.h"

#include <cctype>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace test {

struct LogCapture::Sink : logging::Output {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  void write_line(std::string line) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

LogCapture::LogCapture(logging::Filter filter) : sink_(std::make_shared<Sink>()) { install(std::move(filter)); }

LogCapture::~LogCapture() { logging::uninstall(); }

void LogCapture::install(logging::Filter filter) {
  logging::install({.filter = std::move(filter), .console = false, .file = sink_});
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->lines;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : lines()) {
    // With exceptions turned off, a line that is not JSON comes back as discarded and is left out.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    std::string level = j.value("level", "");
    for (auto& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (level == "warn") level = "warning";
    out += level + " " + j.value("target", "") + ": " + j["fields"].value("message", "") + "\n";
  }
  return out;
}

}  // namespace test
