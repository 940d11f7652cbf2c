#include "desktop/window/harness.h"

#include <libsoup/soup.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>

#include "desktop/window/assets.h"
#include "desktop/window/bridge.h"
#include "desktop/window/channel.h"
#include "desktop/window/context.h"
#include "desktop/window/main_loop.h"

namespace window::harness {

namespace {

using nlohmann::json;
constexpr std::string_view kReserved = "/__harness/";

std::string body_of(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty body may come back as a null pointer, which std::string must not be given even with
  // size 0.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// The body is handed to the server as it is: answers run to megabytes, and a copy of each would
// only delay them.
void respond(SoupServerMessage* msg, int status, const char* type, std::string body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_set_content_type(soup_server_message_get_response_headers(msg), type, nullptr);
  // The bytes must point into the heap string, not into the parameter: a short string keeps its
  // characters inside the object, so a pointer taken before the move would dangle. The free
  // function deletes the string when the last reference to the bytes goes.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  SoupMessageBody* out = soup_server_message_get_response_body(msg);
  // Drops any body set earlier, so the response holds this answer alone.
  soup_message_body_truncate(out);
  soup_message_body_append_bytes(out, bytes);
  g_bytes_unref(bytes);
}

}  // namespace

// Plays both the running application and the window's services, so the host's hooks and the
// channel's router work on the same recorded state. The handler and the emitter hold its plain
// address, which the owning unique_ptr keeps stable.
struct Harness::Impl : AppHandle, channel::Services {
  const AppContext& context_;
  Hooks hooks_;
  std::string origin_;
  std::string token_ = channel::new_token();
  std::shared_ptr<main_loop::Emitter> emitter_;
  SoupServer* server_ = nullptr;
  // The count covers events only, not the greeting comment. An entry lives as long as its stream's
  // message, which removes it on finishing.
  std::map<SoupServerMessage*, std::pair<std::string, std::uint64_t>> event_clients_;  // id, events sent
  json calls_ = json::array();
  // Each operation has its own queue, used up first in, first out; an operation with an empty
  // queue falls back to the defaults in call().
  std::map<std::string, std::deque<json>> answers_;
  // Scripted command answers, written once when given: a large one is not written again per call.
  std::map<std::string, std::shared_ptr<const Answer>> command_answers_;
  // Set only by a close request that the host's hook let through, and cleared by a reset; the
  // server keeps running either way.
  bool closed_ = false;

  Impl(const AppContext& context, Hooks hooks) : context_(context), hooks_(std::move(hooks)) {
    emitter_ = std::make_shared<main_loop::Emitter>([this](const std::string& m) { broadcast(m); });
  }

  ~Impl() override {
    // Events still queued on the main loop share the emitter's sink rather than this object.
    // Closing the sink first makes them find nothing to call instead of a destroyed broadcast
    // target.
    emitter_->close();
    if (server_) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
    }
  }

  // AppHandle: requests the host makes of the application are recorded, never carried out.
  std::shared_ptr<EventEmitter> emitter() override { return emitter_; }
  void exit(int code) override {
    // Posted because the host may ask from any thread, while calls_ is touched without a lock on
    // the main loop.
    main_loop::post([this, code] { record("app|exit", {{"code", code}}); });
  }
  void restart() override {
    main_loop::post([this] { record("app|restart", json::object()); });
  }
  void focus_main_window() override {
    main_loop::post([this] { record("app|focus_main_window", json::object()); });
  }
  const AppContext& context() const override { return context_; }

  void record(const std::string& op, const json& args) { calls_.push_back({{"op", op}, {"args", args}}); }

  // Takes the answer out of the queue, so a scripted answer serves one call; nullopt means nothing
  // was scripted or it is used up.
  std::optional<json> scripted(const std::string& op) {
    auto it = answers_.find(op);
    if (it == answers_.end() || it->second.empty()) return std::nullopt;
    json a = std::move(it->second.front());
    it->second.pop_front();
    return a;
  }

  // An "error" key wins over "answer". A string error rejects with that plain text, any other
  // value rejects with its JSON, and a script with neither key, such as one holding only
  // "progress", resolves with null.
  static Answer answer_from(const json& scripted) {
    if (auto e = scripted.find("error"); e != scripted.end()) {
      return e->is_string() ? Answer::rejected(e->get<std::string>()) : Answer::error(e->dump());
    }
    return Answer::ok(scripted.value("answer", json(nullptr)).dump());
  }

  // Recording comes before the answer is chosen, so refused, failed and unscripted calls show up
  // in the list too. Operations without a script or a default of their own resolve with null.
  void call(const std::string& op, const json& args, Reply reply) override {
    record("plugin:" + op, args);
    auto given = scripted(op);
    if (op == "window|close") {
      // Follows the path of a real close request: the hook may prevent it, and then closed_ stays
      // as it was. The page gets null in both cases, so a test tells them apart by the state path.
      WindowEvent ev(WindowEventKind::CloseRequested);
      if (hooks_.on_window_event) hooks_.on_window_event(*this, ev);
      if (!ev.close_prevented()) closed_ = true;
      return reply(Answer::ok("null"));
    }
    if (op == "updater|download" || op == "updater|download_and_install") {
      long long channel = args.value("channel", 0LL);
      // A scripted "progress" of [10, 20, 30] sends Started with contentLength 60, three Progress
      // events and Finished; without one there is a single chunk of 1024. A scripted error is
      // still answered after these events, as a failure at the end of a download.
      json chunks = given && given->contains("progress") ? (*given)["progress"] : json::array({1024});
      std::uint64_t total = 0;
      for (const auto& c : chunks) total += c.get<std::uint64_t>();
      auto send = [&](const json& m) { broadcast(main_loop::channel_message(channel, m.dump())); };
      send({{"event", "Started"}, {"data", {{"contentLength", total}}}});
      for (const auto& c : chunks) send({{"event", "Progress"}, {"data", {{"chunkLength", c}}}});
      send({{"event", "Finished"}});
    }
    if (given) return reply(answer_from(*given));
    if (op == "window|is_maximized") return reply(Answer::ok("false"));
    if (op == "dialog|message") return reply(Answer::ok(R"("Ok")"));
    reply(Answer::ok("null"));
  }

  void broadcast(const std::string& message) {
    // The blank line ends a server-sent event; without it the browser would go on collecting
    // lines.
    std::string chunk = "data: " + message + "\n\n";
    for (auto& [client, info] : event_clients_) {
      // The chunk is a local string, so libsoup has to copy it.
      soup_message_body_append(soup_server_message_get_response_body(client), SOUP_MEMORY_COPY, chunk.data(),
                               chunk.size());
      // A chunked response with nothing left to write waits; unpausing makes the server send the
      // new chunk.
      soup_server_message_unpause(client);
      ++info.second;
    }
  }

  // Finds the stream by the id its page chose, not by connection; 0 when no open stream carries
  // that id.
  std::uint64_t events_sent_to(const std::string& client) const {
    for (const auto& [m, info] : event_clients_) {
      if (info.first == client) return info.second;
    }
    return 0;
  }

  void open_event_stream(SoupServerMessage* msg, GHashTable* query) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    // Chunked encoding lets the response stay open with no known length while broadcast() appends
    // to it.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(msg, 200, nullptr);
    // A line starting with a colon is a comment in an event stream: the browser ignores it, but
    // the response has bytes to send at once, before the first event.
    const char* hello = ": connected\n\n";
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, hello, strlen(hello));
    const char* client = query ? static_cast<const char*>(g_hash_table_lookup(query, "client")) : nullptr;
    event_clients_[msg] = {client ? client : "", 0};
    // Without this the map would keep a pointer to a finished message and the next broadcast would
    // write to it.
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                       static_cast<Impl*>(self)->event_clients_.erase(m);
                     }),
                     this);
  }

  void invoke(SoupServerMessage* msg) {
    const char* from = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    // A missing Origin header is refused like a foreign one, before the body is read.
    if (!from || origin_ != from) return respond(msg, 403, "text/plain", "invocation refused");
    auto call = channel::parse(body_of(msg), token_);
    if (!call) return respond(msg, 200, "application/json", channel::reply_text(Answer::rejected(call.error())));
    const char* client = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Korvane-Client");
    // The answer may come after this function returns. The pause keeps the server from sending an
    // unfinished response, and the extra reference keeps the message alive until the posted answer
    // releases it.
    soup_server_message_pause(msg);
    g_object_ref(msg);
    // A command a test scripted answers from the script (kept until reset); the others reach the host.
    CommandHandler handler = hooks_.command_handler;
    if (auto it = command_answers_.find(call->command); it != command_answers_.end()) {
      // The handler shares ownership of the answer, so a reset or a newer script does not take it
      // away from a call under way.
      handler = [scripted = it->second](const std::string&, const std::string&, Reply reply) { reply(*scripted); };
    }
    channel::route(*call, context_, *this, handler, [this, msg, client = std::string(client ? client : "")](Answer a) {
      // The post brings the answer to the main loop behind events the host emitted earlier, so
      // those are already counted. The header tells the page how many events precede this answer,
      // since the stream is another connection: a fresh client's unscripted updater download
      // reports 3.
      main_loop::post([this, msg, client, a = std::move(a)] {
        soup_message_headers_append(soup_server_message_get_response_headers(msg), "X-Korvane-Events",
                                    std::to_string(events_sent_to(client)).c_str());
        respond(msg, 200, "application/json", channel::reply_text(a));
        soup_server_message_unpause(msg);
        g_object_unref(msg);
      });
    });
  }

  void reserved(SoupServerMessage* msg, std::string_view what, bool post, GHashTable* query) {
    if (!post && what == "bridge.js") {
      return respond(msg, 200, "text/javascript", bridge::script(bridge::Transport::Http, token_));
    }
    if (!post && what == "events") return open_event_stream(msg, query);
    if (post && what == "ipc") return invoke(msg);
    if (!post && what == "calls") return respond(msg, 200, "application/json", json({{"calls", calls_}}).dump());
    if (!post && what == "state") {
      json s = {{"closed", closed_}, {"eventClients", event_clients_.size()}};
      return respond(msg, 200, "application/json", s.dump());
    }
    if (post && what == "reset") {
      // Open event streams and their counts survive a reset, so a connected page keeps a count
      // that matches what it received.
      calls_ = json::array();
      answers_.clear();
      command_answers_.clear();
      closed_ = false;
      return respond(msg, 200, "application/json", "null");
    }
    if (post && (what == "emit" || what == "answers")) {
      // Parsing without exceptions turns malformed text into a discarded value, which is no object
      // and gets the 400 below.
      json body = json::parse(body_of(msg), nullptr, false);
      if (!body.is_object()) return respond(msg, 400, "text/plain", "expected a JSON object");
      if (what == "emit") {
        emitter_->emit(body.value("event", ""), body.value("payload", json(nullptr)).dump());
      } else {
        std::string op = body.value("op", "");
        // Operations are accepted in the form the call list shows them, so "plugin:dialog|open"
        // and "dialog|open" fill the same queue, while "command:save" is stored under "save" and
        // replaces the answer given before.
        if (op.starts_with("plugin:")) op.erase(0, 7);
        if (op.starts_with("command:")) command_answers_[op.substr(8)] = std::make_shared<const Answer>(answer_from(body));
        else answers_[op].push_back(std::move(body));
      }
      return respond(msg, 200, "application/json", "null");
    }
    respond(msg, 404, "text/plain", "unknown harness path");
  }

  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view method = soup_server_message_get_method(msg);
    std::string_view p = path ? path : "/";
    if (p.starts_with(kReserved)) return impl->reserved(msg, p.substr(kReserved.size()), method == "POST", query);
    if (method != "GET" && method != "HEAD") return respond(msg, 405, "text/plain", "method not allowed");
    GUri* uri = soup_server_message_get_uri(msg);
    std::string request = p.data();
    // libsoup passes the path without its query, so the query is put back to give the asset lookup
    // the request as the page wrote it.
    if (const char* q = g_uri_get_query(uri)) request += std::string("?") + q;
    auto res = assets::serve(*impl->context_.assets, impl->context_.csp, request, impl->origin_);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", res.allow_origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (res.content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy", res.content_security_policy->c_str());
    }
    respond(msg, res.status, res.content_type.c_str(), std::move(res.body));
  }
};

Harness::Harness(const AppContext& context, Hooks hooks) : impl_(std::make_unique<Impl>(context, std::move(hooks))) {}
Harness::~Harness() = default;

std::expected<std::string, std::string> Harness::start(std::uint16_t port) {
  auto& i = *impl_;
  // Page requests dereference the table without a check, so a context lacking one must not get as
  // far as listening.
  if (!i.context_.assets) return std::unexpected("no asset table");
  i.server_ = soup_server_new("server-header", "korvane-harness", nullptr);
  soup_server_add_handler(i.server_, nullptr, Impl::handle, &i, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  GError* err = nullptr;
  gboolean ok = soup_server_listen(i.server_, address, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    std::string why = err ? err->message : "cannot listen";
    if (err) g_error_free(err);
    return std::unexpected(why);
  }
  // With port 0 the system picks the port, so it is read back from the server. The origin built
  // from it is what invocations are compared with.
  GSList* uris = soup_server_get_uris(i.server_);
  int bound = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  i.origin_ = "http://127.0.0.1:" + std::to_string(bound);
  // Runs only after a successful listen, with the origin already known; a failed start never calls
  // it.
  if (i.hooks_.setup) i.hooks_.setup(i);
  return i.origin_;
}

}  // namespace window::harness
