// The temporary files that killed writes of ours leave behind, and their removal by a later run.
// files::write_atomic sweeps those of the file it wrote after each rename: its backup copy's
// (".<name>.bak.XXXXXX") and its unique ones when their name carries a tag or a suffix (an
// untagged ".<name>.XXXXXX" could be anyone's in a folder of someone else's). A fixed ".tmp" one
// is reused by the next write.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace files {

// How long a temporary file of ours stays unchanged before a later write takes it for what a killed
// write left. A live writer also holds an flock on its temporary file until the rename.
inline constexpr std::chrono::seconds kStaleTemporaryAge{30};

// Six letters or digits, as mkostemp fills in "XXXXXX".
bool random_letters(std::string_view text);

// Removes from the open folder `dir_fd` every regular file whose name `ours` accepts, unchanged for
// longer than kStaleTemporaryAge and with no flock held on it. Never a link or a folder, never a
// file that another one took the place of between the checks; failures leave the file alone.
void remove_stale_temporaries(int dir_fd, const std::function<bool(std::string_view)>& ours);

}  // namespace files
