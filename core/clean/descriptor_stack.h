// The open folders of a depth-first walk. Only the deepest kWindow folders keep a descriptor, so a
// tree of any depth needs a bounded number of them: a folder whose descriptor was closed is opened
// again through ".." of its child on the way back up, and must still be the folder it was.
#pragma once

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/files/fd.h"
#include "core/platform/tree_fs.h"

namespace clean {

template <class Extra>
class DescriptorStack {
 public:
  static constexpr std::size_t kWindow = 48;

  struct Frame {
    files::Fd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    Extra extra;
  };

  bool empty() const { return frames_.empty(); }
  std::size_t size() const { return frames_.size(); }
  Frame& top() { return frames_.back(); }
  Frame& at(std::size_t i) { return frames_[i]; }

  void push(files::Fd fd, dev_t dev, ino_t ino, Extra extra) {
    frames_.push_back(Frame{std::move(fd), dev, ino, std::move(extra)});
    if (frames_.size() > kWindow) frames_[frames_.size() - 1 - kWindow].fd.reset();
  }

  // Gives the frame below the top its descriptor back when it had lost it, through ".." of the
  // top. 0, or the errno of that reopening (ESTALE when ".." is no longer the same folder).
  int reopen_below_top() {
    if (frames_.size() < 2) return 0;
    Frame& parent = frames_[frames_.size() - 2];
    if (parent.fd) return 0;
    auto up = platform::tree_fs::open_folder_at_parent(frames_.back().fd.get());
    if (!up) return up.error();
    auto st = platform::tree_fs::stat_fd(up->get());
    if (!st || st->dev != parent.dev || st->ino != parent.ino) return ESTALE;
    parent.fd = std::move(*up);
    return 0;
  }

  // Pops the top frame; the new top keeps (or gets back) its descriptor. 0 or reopen_below_top's errno.
  int pop() {
    const int err = reopen_below_top();
    frames_.pop_back();
    return err;
  }

 private:
  std::vector<Frame> frames_;
};

}  // namespace clean
