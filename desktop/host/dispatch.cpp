/*
 * Finds a call's name in the command table, reads its arguments and runs the registered body, on
 * the calling thread for inline commands and as a spawned coroutine for the rest. Bodies sit in
 * one process-wide array indexed by the command's table position, filled before the first body is
 * looked up. Both routes turn failed arguments, a missing body or an exception from the body into
 * a reply, then hand it to the responder.
 */
#include "desktop/host/dispatch.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <variant>

#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/policy_overrides/request_reconcile.h"

namespace app {
namespace {

using Body = std::variant<std::monostate, JobBody, InlineBody>;

std::array<Body, 114>& bodies() {
  static std::array<Body, 114> b;
  return b;
}

// Ends the process when a body is registered under an unlisted name or for the wrong kind of
// command. Background and Bare both count as not inline, so job() passes Background for either.
const CommandSpec& spec_of(std::string_view name, Mode expected_inline) {
  const CommandSpec* spec = find_command(name);
  bool inline_mode = spec && spec->mode == Mode::Inline;
  if (!spec || inline_mode != (expected_inline == Mode::Inline)) {
    std::fprintf(stderr, "command body registered under an unknown name or mode: %.*s\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *spec;
}

Reply fault_reply(const CommandSpec& spec, std::exception_ptr e) {
  return map_command_error(
      errors::Internal{.context = std::string(spec.name) + " command", .cause = rt::fault_text(e)});
}

std::expected<Args, std::string> call_args(const CommandSpec& spec, const Invocation& inv) {
  // A bare command skips the reader, so whatever arguments came with the call cannot get it
  // rejected.
  if (spec.mode == Mode::Bare) return Args{};
  return read_args(spec.name, spec.args, ArgSource{&inv.args, inv.bytes_payload});
}

// The invocation is taken by value so that it lives in the coroutine frame: dispatch_command
// returns while the job may still be running.
rt::Task<void> run_job(App& app, const CommandSpec& spec, Invocation inv) {
  Reply reply;
  auto args = call_args(spec, inv);
  if (!args) {
    reply = reject_text(args.error());
  } else {
    const Body& body = bodies()[command_index(spec)];
    if (const JobBody* job = std::get_if<JobBody>(&body)) {
      CommandContext ctx{app, spec, std::move(*args)};
      try {
        reply = co_await (*job)(ctx);
      } catch (...) {
        reply = fault_reply(spec, std::current_exception());
      }
    } else {
      reply = map_command_error(not_implemented(spec.name));
    }
    // Failed arguments skip this, while a missing body or a caught exception still gets here. The
    // request precedes the answer, so a caller holding its reply can rely on the pass having been
    // asked for.
    if (spec.reconcile == Reconcile::Always || (spec.reconcile == Reconcile::OnSuccess && reply.ok))
      policy_overrides::request_reconcile(app);
  }
  inv.respond(std::move(reply));
}

void run_inline(App& app, const CommandSpec& spec, Invocation& inv) {
  auto args = call_args(spec, inv);
  if (!args) {
    inv.respond(reject_text(args.error()));
    return;
  }
  const Body& body = bodies()[command_index(spec)];
  const InlineBody* fn = std::get_if<InlineBody>(&body);
  if (!fn) {
    inv.respond(map_command_error(not_implemented(spec.name)));
    return;
  }
  CommandContext ctx{app, spec, std::move(*args)};
  Reply reply;
  try {
    reply = (*fn)(ctx);
  } catch (...) {
    reply = fault_reply(spec, std::current_exception());
  }
  inv.respond(std::move(reply));
}

}  // namespace

void CommandRegistry::job(std::string_view name, JobBody body) {
  bodies()[command_index(spec_of(name, Mode::Background))] = std::move(body);
}

void CommandRegistry::inline_body(std::string_view name, InlineBody body) {
  bodies()[command_index(spec_of(name, Mode::Inline))] = std::move(body);
}

void ensure_commands_registered() {
  static std::once_flag once;
  std::call_once(once, [] {
    CommandRegistry registry;
    commands::register_all(registry);
  });
}

bool dispatch_command(App& app, Invocation invocation) {
  const CommandSpec* spec = find_command(invocation.name);
  if (!spec) return false;
  // Concurrent first calls wait here until registration has finished, so none of them sees a
  // half-filled array.
  ensure_commands_registered();
  if (spec->mode == Mode::Inline) {
    run_inline(app, *spec, invocation);
  } else {
    app.runtime().spawn(run_job(app, *spec, std::move(invocation)));
  }
  return true;
}

std::string not_found_text(std::string_view name) {
  std::string out = "Command ";
  out += name;
  out += " not found";
  return out;
}

}  // namespace app
