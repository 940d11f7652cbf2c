#include "core/repos/destination.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/git/libgit2.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/platform/links.h"
#include "core/repos/identity.h"

namespace repo_destination {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::repo_destination";
constexpr int kCleanupAttempts = 5;

errors::CoreError resolve_error(const fs::path& p, const std::error_code& ec) {
  return errors::io_error_owned("resolve repository destination " + p.string(), ec);
}

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace

fs::path path_key(const fs::path& p) {
  std::string s = p.lexically_normal().native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(std::move(s));
}

errors::Result<fs::path> canonical_destination(const fs::path& destination) {
  // An empty path names nothing, like a missing one (the library reports it as invalid instead).
  std::error_code ec;
  if (destination.empty()) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (fs::path canon = fs::canonical(destination, ec); !ec) {
    return path_key(canon);
  }
  if (!not_found(ec)) return errors::fail(resolve_error(destination, ec));
  auto parent = paths::parent(destination);
  auto name = paths::file_name(destination);
  if (!parent || !name) return errors::fail(errors::DestExists{.path = destination});
  fs::path canon_parent = fs::canonical(*parent, ec);
  if (ec) return errors::fail(resolve_error(*parent, ec));
  return path_key(canon_parent / *name);
}

// ---- reservations ----

errors::Result<DestinationReservation> DestinationReservations::reserve(
    const std::shared_ptr<DestinationReservations>& self, const fs::path& destination) {
  if (auto parent = paths::parent(destination); parent && !parent->empty()) {
    std::error_code ec;
    fs::create_directories(*parent, ec);
    if (ec) return errors::fail(resolve_error(*parent, ec));
  }
  auto key = canonical_destination(destination);
  if (!key) return errors::fail(std::move(key.error()));
  {
    std::lock_guard lock(self->mutex_);
    if (!self->keys_.insert(key->native()).second)
      return errors::fail(errors::RepoDestinationBusy{.path = destination});
  }
  return DestinationReservation(self, std::move(*key), destination);
}

bool DestinationReservations::is_reserved(const fs::path& key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key.native());
}

void DestinationReservations::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

DestinationReservation::DestinationReservation(std::shared_ptr<DestinationReservations> owner, fs::path key,
                                               fs::path destination)
    : owner_(std::move(owner)), key_(std::move(key)), destination_(std::move(destination)) {}

DestinationReservation::DestinationReservation(DestinationReservation&& other) noexcept
    : owner_(std::move(other.owner_)),
      key_(std::move(other.key_)),
      destination_(std::move(other.destination_)),
      adopted_(other.adopted_) {}

DestinationReservation& DestinationReservation::operator=(DestinationReservation&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    key_ = std::move(other.key_);
    destination_ = std::move(other.destination_);
    adopted_ = other.adopted_;
  }
  return *this;
}

DestinationReservation::~DestinationReservation() { release(); }

void DestinationReservation::release() {
  if (owner_) owner_->release(key_.native());
  owner_.reset();
}

errors::Result<bool> DestinationReservation::check_destination(std::string_view remote_url) {
  auto created = repo_destination::check_destination(destination_, remote_url);
  if (created && !*created) adopted_ = true;
  return created;
}

void DestinationReservation::cleanup_partial_clone() const {
  if (adopted_) return;
  repo_destination::cleanup_partial_clone(destination_);
}

// ---- destination check and clean-up ----

errors::Result<bool> check_destination(const fs::path& destination, std::string_view remote_url) {
  if (::mkdir(destination.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return errors::fail(resolve_error(destination, {errno, std::system_category()}));
  const errors::CoreError exists = errors::DestExists{.path = destination};
  fs::path workdir;
  {
    auto repo = git::open(destination);
    if (!repo) return errors::fail(exists);
    const char* wd = git_repository_workdir(repo->get());
    if (!wd) return errors::fail(exists);
    workdir = wd;
  }
  auto a = canonical_destination(workdir);
  auto b = canonical_destination(destination);
  const bool same = (a && b) ? *a == *b : (!a && !b);
  if (!same) return errors::fail(exists);
  if (!repo_identity::origin_matches(destination, remote_url)) return errors::fail(exists);
  return false;
}

void cleanup_partial_clone(const fs::path& destination) {
  struct stat st{};
  if (::stat(destination.c_str(), &st) != 0) return;
  for (int attempt = 1; attempt <= kCleanupAttempts; ++attempt) {
    std::error_code ec;
    fs::remove_all(destination, ec);
    if (!ec) return;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) platform::links::clear_read_only_tree(destination);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
  if (::stat(destination.c_str(), &st) == 0)
    logging::warn(kTarget, "could not clean up the partial clone at " + destination.string());
}

}  // namespace repo_destination
