// For tests: the log events written while a capture lives, as the JSON lines the log file gets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"

namespace test {

// Installs itself as the process's log file output (no console copy) and drops the outputs when it
// goes.
class LogCapture {
 public:
  explicit LogCapture(logging::Filter filter = logging::Filter::fallback());
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Installs the capture again with another filter; the lines kept so far stay.
  void install(logging::Filter filter);
  // The JSON lines so far, each with its line feed.
  std::vector<std::string> lines() const;
  // The events so far, one "<level> <target>: <message>" line each, the level in lower case and
  // "warning" for warn.
  std::string text() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace test
