// Joining pieces of text into one new string. Optimised g++ 12 builds report a bounds overflow in
// "literal" + std::string&& (libstdc++ inserting at the front of the temporary), a false alarm; one
// append per piece into a string reserved once reads plainer and gives the compiler nothing to
// misjudge.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace text {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace text
