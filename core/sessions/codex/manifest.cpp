/*
 * Builds the manifest of a rollout as of one snapshot: a size, a modification time and a hash of
 * the file's first bytes, carried between calls as revision text. Without a revision the file is
 * taken as it stands; with one, just the recorded prefix is read, so records appended since stay
 * out. The file is compared with the snapshot before its lines are read and again afterwards, and
 * a mismatch fails the whole call. In between, a single pass feeds sections, counts, tokens and
 * metadata, and an unusable line becomes an omission instead of an error.
 */
#include "core/sessions/codex/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/files/fd.h"
#include "core/sessions/codex/classify.h"
#include "core/sessions/codex/fast_json.h"
#include "core/sessions/codex/home.h"
#include "core/sessions/codex/line_reader.h"
#include "core/sessions/codex/records.h"
#include "core/sessions/codex/sections.h"
#include "core/text/ascii.h"

namespace sessions::codex {

namespace fs = std::filesystem;
using json_strict::Node;

namespace {

// The hash covers at most this much, so checking a revision costs the same for a huge session as
// for a small one.
constexpr std::uint64_t kHeadBytes = 64 * 1024;

// 128 bits because seconds times 10^9 can exceed 64; times before the epoch become 0, which keeps
// the value unsigned.
unsigned __int128 mtime_ns(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<unsigned __int128>(t.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(t.tv_nsec);
}

std::string u128_text(unsigned __int128 v) {
  std::string s;
  // The body runs once even for 0, which gives "0" and not an empty string; digits come out lowest
  // first, hence the reversal.
  do {
    s += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(s.begin(), s.end());
  return s;
}

template <class U>
std::optional<U> parse_unsigned(std::string_view s, unsigned base) {
  if (s.empty()) return std::nullopt;
  U v = 0;
  const U max = ~U(0);
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // Tested before multiplying, so `v` never wraps. For 64 bits in base 10, with v =
    // 1844674407370955161, a digit 5 gives exactly the maximum and passes, while a 6 is refused.
    if (v > (max - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// Takes the running hash, so hashing a file chunk by chunk gives the same result as hashing it in
// one piece.
std::uint64_t fnv1a(std::uint64_t h, const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 0x100000001b3ULL;
  }
  return h;
}

struct Metadata {
  std::string id, title, cwd;
  std::optional<std::string> branch, model;
  std::int64_t created = 0;
};

Metadata metadata_from(const Node& record, const fs::path& path, std::int64_t file_seconds) {
  const Node* payload = member(&record, "payload");
  Metadata m;
  const Node* id = member(payload, "id");
  // The second key is tried only when the first is absent: an `id` that is not a string leads
  // straight to the file name. Branch and timestamp choose their keys in the same way.
  if (!id) id = member(payload, "session_id");
  if (id && id->is_string()) m.id = id->string;
  else m.id = session_id_from_file_name(path).value_or("");
  m.title = std::string(string_member(payload, "thread_name").value_or("untitled"));
  m.cwd = std::string(string_member(payload, "cwd").value_or(""));
  const Node* branch = member(payload, "git_branch");
  if (!branch) branch = member(payload, "branch");
  if (branch && branch->is_string()) m.branch = branch->string;
  else if (!branch) m.branch = nested_git_branch(payload);
  if (auto model = string_member(payload, "model")) m.model = std::string(*model);
  const Node* ts = member(payload, "timestamp");
  if (!ts) ts = member(&record, "timestamp");
  std::optional<std::int64_t> created;
  if (ts && ts->is_string()) created = parse_timestamp(ts->string);
  // Also covers a timestamp that is present but does not parse; the file's modification time then
  // stands in.
  m.created = created.value_or(file_seconds);
  return m;
}

}  // namespace

// A size of 5, a time of 7 and a hash of 0xab give "v1-5-7-00000000000000ab". parse_revision
// splits on the hyphens, so no field may contain one.
std::string revision_text(const Snapshot& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hash(16, '0');
  for (int i = 0; i < 16; ++i) hash[static_cast<std::size_t>(15 - i)] = kHex[(s.head_hash >> (4 * i)) & 0xF];
  return "v1-" + std::to_string(s.size) + "-" + u128_text(s.mtime_ns) + "-" + hash;
}

std::optional<Snapshot> parse_revision(std::string_view revision) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the end to push the last piece. "v1-5-7-" therefore has four pieces, and
  // its empty hash is refused by parse_unsigned.
  for (std::size_t i = 0; i <= revision.size(); ++i)
    if (i == revision.size() || revision[i] == '-') {
      pieces.push_back(revision.substr(start, i - start));
      start = i + 1;
    }
  if (pieces.size() != 4 || pieces[0] != "v1") return std::nullopt;
  auto size = parse_unsigned<std::uint64_t>(pieces[1], 10);
  auto time = parse_unsigned<unsigned __int128>(pieces[2], 10);
  auto hash = parse_unsigned<std::uint64_t>(pieces[3], 16);
  if (!size || !time || !hash) return std::nullopt;
  return Snapshot{.size = *size, .mtime_ns = *time, .head_hash = *hash};
}

errors::Result<SessionManifest> snapshot_manifest(const Provider& provider, const fs::path& path,
                                                  std::optional<std::string_view> revision) {
  auto checked = validate_session_path(provider, path);
  if (!checked) return errors::fail(std::move(checked.error()));
  const fs::path& file = *checked;
  files::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errors::fail(io_at("opening Codex session", file, errno));
  // Taken from the open descriptor, so size and time belong to the file being read even if the
  // path is replaced meanwhile.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return errors::fail(io_at("stating Codex session", file, errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const unsigned __int128 now_ns = mtime_ns(st.st_mtim);

  std::optional<Snapshot> recorded;
  if (revision) {
    recorded = parse_revision(*revision);
    if (!recorded)
      return errors::fail(invalid_path(file, "invalid snapshot revision"));
  }
  const std::uint64_t size = recorded ? recorded->size : length;

  std::uint64_t hash = 0xcbf29ce484222325ULL;
  {
    char buf[kReadBuffer];
    std::uint64_t done = 0;
    const std::uint64_t want = std::min(size, kHeadBytes);
    while (done < want) {
      const long long n = read_at(fd.get(), buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, want - done)), done);
      if (n < 0) return errors::fail(io_at("hashing Codex session", file, static_cast<int>(-n)));
      if (n == 0) break;
      hash = fnv1a(hash, buf, static_cast<std::size_t>(n));
      done += static_cast<std::uint64_t>(n);
    }
  }
  const Snapshot snap{.size = size, .mtime_ns = recorded ? recorded->mtime_ns : now_ns,
                      .head_hash = recorded ? recorded->head_hash : hash};
  // Growth alone is accepted: with 100 bytes recorded and 150 present, a matching head is enough
  // and the newer time is ignored. A shorter file, another head, or the same length with another
  // time means the recorded content is gone. Without a revision the values were just taken from
  // the file and agree.
  if (length < snap.size || hash != snap.head_hash || (length == snap.size && now_ns != snap.mtime_ns))
    return errors::fail(errors::SessionSnapshotChanged{.path = file});

  const std::int64_t file_seconds = unix_seconds(st.st_mtim);
  SessionManifest m;
  SectionCutter sections(size);
  std::optional<Metadata> meta;
  std::optional<std::string> thread_name;
  std::uint64_t omitted = 0;
  // The list is capped while the count goes on, so the surplus can be reported as
  // additional_omissions.
  auto omit = [&](std::uint64_t line, std::uint64_t bytes, std::string reason) {
    sections.omitted();
    if (++omitted <= kMaxListedOmissions)
      m.omissions.push_back(TranscriptOmission{.source_line = line, .bytes = bytes, .reason = std::move(reason)});
  };

  // Starts at byte 0, because hashing used positional reads that did not move the descriptor.
  LineReader reader(fd.get());
  LineParser parser;
  std::string content;
  for (std::uint64_t line_no = 1;; ++line_no) {
    const std::uint64_t at = reader.position();
    if (at >= size) break;
    // The budget ends at the snapshot's size, so bytes appended later are never taken into a line.
    const auto r = reader.read_line_limited(size - at, kRecordLineMax, content);
    if (r.outcome == LineReader::Outcome::Error) return errors::fail(io_at("reading Codex record", file, r.error));
    if (r.outcome == LineReader::Outcome::Eof) break;
    const std::uint64_t bytes = r.line.consumed;
    // Either the last record was still being written or the snapshot's size cuts through it; it is
    // not counted as invalid.
    if (!r.line.newline) {
      omit(line_no, bytes, "partial tail");
      m.partial_tail = true;
      break;
    }
    if (r.line.over_max) {
      omit(line_no, bytes, "record exceeds 8 MiB");
      ++m.record_counts.invalid;
      continue;
    }
    if (line_no == 1 && bytes > kMetaLineMax) {
      omit(line_no, bytes, "session metadata exceeds 1 MiB");
      ++m.record_counts.invalid;
      continue;
    }
    auto facts = parser.facts(content);
    if (!facts) {
      omit(line_no, bytes, "invalid JSON: " + facts.error().with_position());
      ++m.record_counts.invalid;
      continue;
    }
    RecordFacts& f = *facts;
    // The first usable session_meta wins. The line is parsed a second time because the facts do
    // not hold the id, folder and branch that metadata_from needs.
    if (!meta && bytes <= kMetaLineMax && f.session_meta)
      if (auto record = parser.parse(content)) meta = metadata_from(*record, file, file_seconds);
    if (f.thread_name) thread_name = std::move(f.thread_name);
    if (f.tokens)
      // A report without figures does not hide an earlier one that had them.
      if (!(f.tokens->all_absent() && m.tokens && !m.tokens->all_absent())) m.tokens = std::move(f.tokens);
    // Fills a gap only: a model named in the metadata stays, otherwise the first later record with
    // one supplies it.
    if (meta && !meta->model && f.model) meta->model = std::move(f.model);
    sections.add(f, at, line_no);
    // Lifecycle records still reach the sections above, but they carry no computed class to count.
    if (f.lifecycle) continue;
    count_record(m.record_counts, f.record_class);
  }
  m.sections = std::move(sections).finish();

  // The file may have changed while it was read. Growth is fine and sets newer_data_available; a
  // shorter file, or a new time at the same size, discards the result.
  struct stat again{};
  if (::stat(file.c_str(), &again) != 0) return errors::fail(io_at("restating Codex session", file, errno));
  const auto length_now = static_cast<std::uint64_t>(again.st_size);
  if (length_now < snap.size || (length_now == snap.size && mtime_ns(again.st_mtim) != snap.mtime_ns))
    return errors::fail(errors::SessionSnapshotChanged{.path = file});

  Metadata md = meta ? std::move(*meta) : Metadata{.id = session_id_from_file_name(file).value_or(""), .title = "untitled"};
  const TitlesMap titles = load_titles(provider);
  // The titles index comes first, looked up in lower case as its keys are; then the last thread
  // name in the rollout, then the metadata's title or "untitled".
  if (auto it = titles.find(text::ascii_lowered(md.id)); it != titles.end()) m.title = it->second;
  else m.title = thread_name ? *thread_name : md.title;
  m.id = std::move(md.id);
  m.cwd = std::move(md.cwd);
  m.branch = std::move(md.branch);
  m.model = std::move(md.model);
  m.created = md.created;
  m.last_activity = file_seconds;
  m.source_bytes = snap.size;
  m.revision = revision_text(snap);
  m.newer_data_available = length_now > snap.size;
  m.additional_omissions = omitted > kMaxListedOmissions ? omitted - kMaxListedOmissions : 0;
  m.parse_status = omitted == 0 && m.record_counts.invalid == 0 && !m.partial_tail ? "complete" : "incomplete";
  m.initial_section = "setup";
  // The search skips the first section, so finish() must return at least one. The first later
  // section with a human user is chosen, else the second section, else "setup".
  const auto human = std::find_if(m.sections.begin() + 1, m.sections.end(), [](const auto& s) { return s.has_human_user; });
  if (human != m.sections.end()) m.initial_section = human->id;
  else if (m.sections.size() > 1) m.initial_section = m.sections[1].id;
  return m;
}

}  // namespace sessions::codex
