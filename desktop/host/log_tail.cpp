/*
 * Reads the end of a file without loading what comes before it, then tidies the lines it found.
 * The first loop walks backwards in blocks until it has seen enough line feeds and notes where the
 * kept text begins. The second loop goes forward over that text and rebuilds it with plain line
 * feeds. An empty file skips both loops and gives an empty string.
 */
#include "desktop/host/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/files/fd.h"
#include "core/json/write.h"

namespace app {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

errors::CoreError read_error(const std::filesystem::path& file, int err) {
  return errors::io_error_errno("read log " + file.native(), err);
}

}  // namespace

errors::Result<std::string> tail_lines(const std::filesystem::path& file, std::size_t n) {
  files::Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return errors::fail(read_error(file, errno));
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return errors::fail(read_error(file, errno));
  // The size is taken once, so lines appended during the read are left out.
  off_t end = st.st_size;

  // Bytes of the file's end, gathered back to front until n line breaks before the final line are
  // inside them.
  std::string tail;
  std::size_t breaks = 0;
  bool skipped_final_lf = false;
  std::vector<char> block(kBlock);
  off_t pos = end;
  std::size_t start = std::string::npos;  // offset in `tail` where the kept text begins
  while (pos > 0 && start == std::string::npos) {
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(pos, static_cast<off_t>(kBlock)));
    pos -= static_cast<off_t>(want);
    std::size_t got = 0;
    while (got < want) {
      ssize_t r = ::pread(f.get(), block.data() + got, want - got, pos + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errors::fail(read_error(file, errno));
      // The file became shorter since fstat; go on with the bytes that were read.
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    tail.insert(0, block.data(), got);
    // Count line feeds from the back of the new block towards its front.
    for (std::size_t i = got; i-- > 0;) {
      if (tail[i] != '\n') continue;
      // A line feed at the very end closes the last line and separates nothing, so it is not
      // counted. With "a\nb\nc\n" and n = 2, the one at offset 5 is skipped, those at 3 and 1
      // count, and the kept text starts at 2: "b\nc".
      if (!skipped_final_lf && pos + static_cast<off_t>(i) == end - 1) {
        skipped_final_lf = true;
        continue;
      }
      if (++breaks == n) {
        start = i + 1;
        break;
      }
    }
  }
  // Fewer than n breaks were found, so the whole file is kept.
  if (start == std::string::npos) start = 0;

  std::string_view text(tail);
  text.remove_prefix(start);
  std::string out;
  out.reserve(text.size());
  bool first = true;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    out += line;
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return json_write::utf8_lossy(out);
}

}  // namespace app
