// Destination folders of clones and imports: comparison keys, the set of destinations reserved by
// running tasks, the check that creates or adopts a clone destination, and the removal of a
// partial clone. Keys compare canonical paths exactly (a folder and a link to it are one
// destination; names differing only in case are two).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/errors.h"

namespace repo_destination {

// The comparison form of a path: lexically normal, without a trailing separator.
std::filesystem::path path_key(const std::filesystem::path& p);

// The key of the destination's canonical (absolute, link-resolved) form; for a folder that does not
// exist yet, the canonical parent joined with the last component.
errors::Result<std::filesystem::path> canonical_destination(const std::filesystem::path& destination);

class DestinationReservation;

// Destinations reserved by running clone and import tasks; one shared object per process.
class DestinationReservations {
 public:
  // Creates the destination's missing ancestors, then reserves its canonical key, or fails with
  // repo_destination_busy {path: destination as given} while another task holds it.
  static errors::Result<DestinationReservation> reserve(const std::shared_ptr<DestinationReservations>& self,
                                                        const std::filesystem::path& destination);
  bool is_reserved(const std::filesystem::path& key) const;

 private:
  friend class DestinationReservation;
  void release(const std::string& key);

  mutable std::mutex mutex_;  // held for one insert, removal or lookup only
  std::unordered_set<std::string> keys_;
};

// Holds one reservation; dropping it releases the key. Movable, never copied.
class DestinationReservation {
 public:
  DestinationReservation(DestinationReservation&& other) noexcept;
  DestinationReservation& operator=(DestinationReservation&& other) noexcept;
  DestinationReservation(const DestinationReservation&) = delete;
  DestinationReservation& operator=(const DestinationReservation&) = delete;
  ~DestinationReservation();

  const std::filesystem::path& key() const { return key_; }
  const std::filesystem::path& destination() const { return destination_; }

  // check_destination on this destination; remembers when an existing clone was adopted.
  errors::Result<bool> check_destination(std::string_view remote_url);
  bool adopted() const { return adopted_; }
  // cleanup_partial_clone, except for an adopted folder, which is never removed.
  void cleanup_partial_clone() const;

 private:
  friend class DestinationReservations;
  DestinationReservation(std::shared_ptr<DestinationReservations> owner, std::filesystem::path key,
                         std::filesystem::path destination);
  void release();

  std::shared_ptr<DestinationReservations> owner_;
  std::filesystem::path key_;
  std::filesystem::path destination_;
  bool adopted_ = false;
};

// True when the folder was created empty here (clone into it); false when it already holds the top
// of a non-bare clone of the same remote (adopt it). dest_exists for anything else that is there.
errors::Result<bool> check_destination(const std::filesystem::path& destination, std::string_view remote_url);

// Removes the destination with everything in it, up to five attempts (clearing read-only modes
// after a permission error); a folder that stays is only logged.
void cleanup_partial_clone(const std::filesystem::path& destination);

}  // namespace repo_destination
