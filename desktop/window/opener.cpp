/*
 * Decides whether a path or an address may be opened, and launches nothing itself. Both path
 * checks start in existing(), which looks the item up on disk and settles how its path is spelled;
 * checked_path then adds its own refusals. check_url judges the address by its text alone. A path
 * that passes comes back in the spelling that was found, so callers need the result, not what they
 * passed in.
 */
#include "desktop/window/opener.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace window::opener {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::expected<std::filesystem::path, std::string> existing(std::string_view given) {
  if (given.empty()) return std::unexpected("path is empty");
  std::filesystem::path p{std::string(given)};
  struct stat st{};
  // A backslash is legal in a Linux file name, so the path is tried as given first. Only then is
  // "docs\a.txt" read as "docs/a.txt"; a path that mixes both signs is left alone.
  if (::stat(p.c_str(), &st) != 0 && given.find('\\') != std::string_view::npos &&
      given.find('/') == std::string_view::npos) {
    std::string slashed(given);
    std::ranges::replace(slashed, '\\', '/');
    p = slashed;
  }
  if (::stat(p.c_str(), &st) != 0) return std::unexpected("path does not exist: " + std::string(given));
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    return std::unexpected("path is neither a file nor a folder: " + std::string(given));
  }
  return p;
}

}  // namespace

std::expected<std::filesystem::path, std::string> checked_path(std::string_view given) {
  auto p = existing(given);
  if (!p) return p;
  struct stat st{};
  ::stat(p->c_str(), &st);
  // Folders leave here because their execute bits mean permission to enter, and the next test
  // would refuse them.
  if (S_ISDIR(st.st_mode)) return p;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) {
    return std::unexpected("refusing to open an executable file: " + p->string());
  }
  // The launcher is judged by the name the link points to as well as its own.
  std::error_code ec;
  auto real = std::filesystem::canonical(*p, ec);
  for (const auto& name : {p->filename().string(), ec ? std::string() : real.filename().string()}) {
    if (lower(name).ends_with(".desktop")) {
      return std::unexpected("refusing to open a desktop launcher: " + p->string());
    }
  }
  return p;
}

std::expected<std::filesystem::path, std::string> checked_item(std::string_view given) {
  return existing(given);
}

std::expected<void, std::string> check_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::unexpected("not an address: " + std::string(url));
  auto scheme = lower(url.substr(0, colon));
  static constexpr std::array<std::string_view, 4> kAllowed{"http", "https", "mailto", "tel"};
  if (std::ranges::find(kAllowed, scheme) == kAllowed.end()) {
    return std::unexpected("address scheme not allowed: " + scheme);
  }
  // "https:relative" has an allowed scheme but names no host. mailto and tel addresses have no
  // "//", so they skip this test.
  if ((scheme == "http" || scheme == "https") && !url.substr(colon + 1).starts_with("//")) {
    return std::unexpected("not an address: " + std::string(url));
  }
  return {};
}

}  // namespace window::opener
