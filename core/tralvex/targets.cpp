/*
 * Turns a caller's TargetFields into one request file and, in the waiting form, turns the answer
 * file into a TargetOutcome. Both senders make the folder, build a request with a fresh id and
 * write it, in that order. The id ties the two files together: "<id>.json" goes out and
 * "<id>.done.json" is polled for. After a readable answer the answer file is removed; after a
 * time-out the request is.
 */
#include "core/tralvex/targets.h"

#include <chrono>
#include <thread>

#include "core/files/whole_file.h"
#include "core/json/fields.h"
#include "core/json/strict.h"
#include "core/json/write.h"
#include "core/text/unicode.h"

namespace tralvex_targets {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequestedBy = "korvane-manager";

// Only the number is passed on, so the code has to be one from the operating system.
std::string os_text(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

// Whatever is not WorkflowRoot gets the second name, so a new TargetSource needs a branch of its
// own.
std::string_view source_name(TargetSource s) {
  return s == TargetSource::WorkflowRoot ? "workflow_root" : "workflow_worktree";
}

// Cuts fractions off: 1999 ms gives 1 and 300 ms gives 0, so a limit below a second is printed as
// "0s".
long long whole_seconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The status is compared exactly, including case: "REGISTERED" matches no branch and ends as an
// Error. Each path sets `line` as well as the result, so the caller can pass it on unchecked.
TargetOutcome outcome_of(const TargetAck& ack, std::string& line) {
  if (ack.status == "registered") {
    line = "Tralvex registro el target";
    return outcome::Registered{ack.target_id};
  }
  if (ack.status == "already_registered") {
    line = "el target ya estaba registrado en Tralvex";
    return outcome::AlreadyRegistered{ack.target_id};
  }
  if (ack.status == "unknown_context") {
    line = "Tralvex no conoce el contexto solicitado";
    return outcome::UnknownContext{};
  }
  if (ack.status == "unregistered") {
    line = "Tralvex dio de baja el target";
    return outcome::Unregistered{};
  }
  if (ack.status == "not_a_target") {
    line = "el path no era target de Tralvex";
    return outcome::NotATarget{};
  }
  std::string message = ack.message.value_or("error desconocido");
  // The line has to be built before the message is moved into the result.
  line = "Tralvex no pudo procesar la solicitud: " + message;
  return outcome::Error{std::move(message)};
}

}  // namespace

std::string_view kind_name(TargetKind kind) {
  return kind == TargetKind::RegisterTarget ? "register_target" : "unregister_target";
}

std::string_view operation_label(TargetKind kind) {
  return kind == TargetKind::RegisterTarget ? "registro de target" : "baja de target";
}

// The initializers must follow the member order of TargetRequest. Id and time stamp are taken
// here, so two calls with equal fields still give two different requests.
TargetRequest new_target_request(const TargetFields& f) {
  return {.version = 1,
          .id = tralvex_release::new_request_id(),
          .kind = f.kind,
          .context = f.context,
          .path = text::utf8_lossy(f.path.native()),
          .label = f.label,
          .source = f.source,
          .worktree_dirs = f.worktree_dirs,
          .requested_by = std::string(kRequestedBy),
          .requested_at = tralvex_release::now_rfc3339()};
}

std::string target_request_json(const TargetRequest& r) {
  std::string out = "{";
  // Puts a comma before the member unless only "{" has been written. "version" is a number and
  // comes first, so it is appended without this helper.
  auto text = [&out](std::string_view key, std::string_view value) {
    if (out.size() > 1) out += ',';
    json_write::append_key(out, key);
    json_write::append_string_lossy(out, value);
  };
  json_write::append_key(out, "version");
  json_write::append_u64(out, r.version);
  text("id", r.id);
  text("kind", kind_name(r.kind));
  text("context", r.context);
  text("path", r.path);
  if (r.label) {
    text("label", *r.label);
  } else {
    // A missing label is written as null, unlike the two optional members below, which are left
    // out.
    out += ',';
    json_write::append_key(out, "label");
    out += "null";
  }
  if (r.source) text("source", source_name(*r.source));
  // Presence decides, not content: an empty list that is set is written as [].
  if (r.worktree_dirs) {
    out += ',';
    json_write::append_key(out, "worktree_dirs");
    out += '[';
    for (std::size_t i = 0; i < r.worktree_dirs->size(); ++i) {
      if (i) out += ',';
      json_write::append_string_lossy(out, (*r.worktree_dirs)[i]);
    }
    out += ']';
  }
  text("requested_by", r.requested_by);
  text("requested_at", r.requested_at);
  out += '}';
  return out;
}

std::error_code write_target_request(const fs::path& dir, const std::string& id, const TargetRequest& request) {
  // The folder exists already; Tralvex takes the file as soon as the rename makes it appear.
  auto written = files::write_atomic(dir / (id + ".json"), target_request_json(request),
                                     {.create_folder = false, .sync_folder = false, .keep_mode = false});
  return written ? std::error_code() : written.error().cause;
}

// Every failure gives the same empty result, so a polling caller treats a half-written answer like
// a missing one and reads again.
std::optional<TargetAck> read_target_ack(const fs::path& file) {
  auto bytes = files::read_whole(file);
  if (!bytes) return std::nullopt;
  auto node = js::parse(*bytes);
  if (!node || !node->is_object()) return std::nullopt;
  // A member written twice, known or not, makes the answer ambiguous.
  for (std::size_t i = 0; i < node->members.size(); ++i)
    for (std::size_t j = i + 1; j < node->members.size(); ++j)
      if (node->members[i].first == node->members[j].first) return std::nullopt;
  TargetAck ack;
  // The flag marks the required members. An optional one may be absent, but a value of the wrong
  // type still rejects the answer.
  const js::Field f[] = {
      js::field("version", true, ack.version, js::read_u64),
      js::field("status", true, ack.status, js::read_string),
      js::field("id", false, ack.id, js::read_string),
      js::field("target_id", false, ack.target_id, js::read_string),
      js::field("context", false, ack.context, js::read_string),
      js::field("message", false, ack.message, js::read_string),
  };
  if (!js::read_record(*node, "struct TargetAck", f)) return std::nullopt;
  return ack;
}

// The new id is not handed back on success, so this form suits callers that do not need the
// answer.
errors::Result<void> send_target_request(const fs::path& config_dir, const TargetFields& fields) {
  const fs::path dir = config_dir / kRequestsFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return errors::fail(errors::io_error_owned("creando dir " + dir.string(), ec));
  const TargetRequest request = new_target_request(fields);
  if (std::error_code failed = write_target_request(dir, request.id, request))
    return errors::fail(errors::io_error_owned("escribiendo request " + (dir / request.id).string(), failed));
  return {};
}

TargetOutcome request_target_change(const tralvex_release::TralvexConfig& config, const TargetFields& fields,
                                    const tralvex_release::LineSink& sink) {
  const std::chrono::milliseconds limit =
      fields.kind == TargetKind::RegisterTarget ? config.target_timeout : config.release_timeout;
  const fs::path dir = config.config_dir / kRequestsFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    sink("no se pudo crear el directorio de solicitudes de Tralvex: " + os_text(ec));
    // TimedOut is returned at once here, without waiting; only the line tells this case from real
    // silence.
    return outcome::TimedOut{};
  }
  const TargetRequest request = new_target_request(fields);
  const std::string label(operation_label(fields.kind));
  if (std::error_code failed = write_target_request(dir, request.id, request)) {
    sink("no se pudo escribir la solicitud de " + label + ": " + os_text(failed));
    return outcome::TimedOut{};
  }
  sink("solicitud de " + label + " enviada a Tralvex; esperando la confirmacion (hasta " +
       std::to_string(whole_seconds(limit)) + "s)");
  // The time runs from after the write, so a slow disk does not shorten the wait.
  const auto deadline = Clock::now() + limit;
  const fs::path answer = dir / (request.id + ".done.json");
  // Reads before looking at the clock, so even a limit of zero gets one read and the last sleep is
  // followed by one more. The wait can therefore pass its limit by about one poll interval.
  for (;;) {
    if (auto ack = read_target_ack(answer)) {
      std::error_code ignored;
      fs::remove(answer, ignored);
      std::string line;
      TargetOutcome result = outcome_of(*ack, line);
      sink(line);
      return result;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(config.poll_interval);
  }
  // Withdraws the request so that Tralvex does not act on it once nobody is waiting. It may be
  // gone already, so a failed removal is ignored.
  std::error_code ignored;
  fs::remove(dir / (request.id + ".json"), ignored);
  sink("Tralvex no respondio en " + std::to_string(whole_seconds(limit)) + "s; continuando");
  return outcome::TimedOut{};
}

}  // namespace tralvex_targets
