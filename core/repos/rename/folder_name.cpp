#include "core/repos/rename/folder_name.h"

#include <string>

#include "core/text/ascii.h"

namespace repo_rename {

namespace {

bool refused(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

errors::Result<void> invalid(std::string_view name, std::string cause) {
  return errors::fail(errors::InvalidFolderName{.name = std::string(name), .cause = std::move(cause)});
}

}  // namespace

bool is_reserved_device_name(std::string_view name) {
  // Three characters that are ASCII letters are three bytes, so a byte comparison is enough.
  for (std::string_view reserved : {"con", "nul", "aux", "prn"})
    if (text::ascii_iequal(name, reserved)) return true;
  if (name.size() <= 2) return false;
  std::string_view prefix = name.substr(0, 3);
  if (!text::ascii_iequal(prefix, "com") && !text::ascii_iequal(prefix, "lpt")) return false;
  std::string_view rest = name.substr(3);
  return rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9';
}

errors::Result<void> validate_folder_name(std::string_view name) {
  if (name.empty()) return invalid(name, "no puede estar vacio");
  if (name == "." || name == "..") return invalid(name, "no puede ser '.' ni '..'");
  if (name.back() == ' ' || name.back() == '.') return invalid(name, "no puede terminar en espacio ni en punto");
  for (char c : name)
    if (refused(c)) return invalid(name, std::string("caracter invalido '") + c + "'");
  std::string_view stem = name.substr(0, name.find('.'));
  if (is_reserved_device_name(stem)) {
    std::string cause(1, '\'');
    cause.append(stem).append("' es un nombre reservado de Windows");
    return invalid(name, std::move(cause));
  }
  return {};
}

bool is_valid_folder_name(std::string_view name) { return validate_folder_name(name).has_value(); }

}  // namespace repo_rename
