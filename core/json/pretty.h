// The pretty layout of the files we write by hand: each member or element on its own line, two
// spaces of indent per level, ": " after a key, "," at the end of a line, the closing bracket at
// the parent's indent; an empty container stays "[]" or "{}". No final line feed. The compact layout
// writes the same members with no white space at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/write.h"

namespace json_write {

class Pretty {
 public:
  explicit Pretty(bool compact = false) : compact_(compact) {}
  void open(char c) {
    out += c;
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    if (!first_) newline();
    out += c;
    first_ = false;
  }
  void key(std::string_view k) {
    item();
    json_write::append_string_lossy(out, k);
    out += compact_ ? ":" : ": ";
  }
  void item() {
    if (!first_) out += ',';
    newline();
    first_ = false;
  }
  void value_after_key() { first_ = false; }
  std::string out;

 private:
  void newline() {
    if (compact_) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  int depth_ = 0;
  bool first_ = true;
  bool compact_ = false;
};

}  // namespace json_write
