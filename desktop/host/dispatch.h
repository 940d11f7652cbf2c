// The invoke handler: matches a call's name against the command table and runs the command, inline
// or as a background job, settling the call through its responder exactly once.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json/strict.h"
#include "desktop/host/args.h"
#include "desktop/host/command_table.h"
#include "desktop/host/reply.h"
#include "desktop/host/runtime.h"

namespace app {

class App;

using Responder = std::function<void(Reply)>;

// One call as the window shell (or the headless runner) delivers it.
struct Invocation {
  std::string name;
  json_strict::Node args;      // the argument object; anything else reads as no arguments
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
  Responder respond;
};

// What a body sees of its call.
struct CommandContext {
  App& app;
  const CommandSpec& spec;
  Args args;
};

using JobBody = std::function<rt::Task<Reply>(CommandContext&)>;
using InlineBody = std::function<Reply(CommandContext&)>;

// Features register their bodies here (one register function per feature, called from
// desktop/commands/register_all.cpp). A command without a body answers `internal` with the
// cause "not implemented".
class CommandRegistry {
 public:
  // For background and bare commands.
  void job(std::string_view name, JobBody body);
  // For inline commands.
  void inline_body(std::string_view name, InlineBody body);
  // The reader of a record or enumeration argument named by its type in the table ("ApplyPlan").
  void value_reader(std::string_view type_name, ValueReader reader) { register_value_reader(type_name, reader); }
};

// Registers every feature's bodies once per process.
void ensure_commands_registered();

// Answers true when the name is a command (the call is then settled by the command), false when it
// is not (nothing is settled; the caller rejects with not_found_text).
bool dispatch_command(App& app, Invocation invocation);

// "Command <name> not found".
std::string not_found_text(std::string_view name);

}  // namespace app
