// Rollout lines as free JSON values, parsed by a SIMD parser first. Whatever that parser refuses (or
// nests deeper than the limit) goes through the strict reader, so acceptance and error texts are the
// strict reader's everywhere.
#pragma once

#include <memory>
#include <string>

#include "core/json/strict.h"
#include "core/sessions/codex/classify.h"

namespace sessions::codex {

class LineParser {
 public:
  LineParser();
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // One JSON value with depth limit 128. `line` may get spare capacity for the parser's padding.
  json_strict::Decoded<json_strict::Node> parse(std::string& line);
  // The facts of the line that `parse` would give, read from the SIMD parser's elements without
  // building nodes; the same error where `parse` fails.
  json_strict::Decoded<RecordFacts> facts(std::string& line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sessions::codex
