// The window's operations as the window performs them: window control, opener (GIO), native
// dialogs (GTK), process control and the updater (on a thread of its own per call).
#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/window/context.h"
#include "desktop/window/opener.h"
#include "desktop/window/updater.h"
#include "desktop/window/window.h"

namespace window {

namespace {

using nlohmann::json;

// The answer is JSON text, so an operation with no result says null rather than nothing.
Answer null_answer() { return Answer::ok("null"); }

// A missing key, a value of another type and an args value that is no object all give the same
// empty string, since find answers end() on a non-object. Callers test for empty and cannot tell
// an absent text from an empty one.
std::string text_arg(const json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<void, std::string> launch_uri(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    // Copied into a string first, because err->message is freed together with err. The fixed text
    // covers a failure that sets no error.
    std::string why = err ? err->message : "no application";
    if (err) g_error_free(err);
    return std::unexpected(why);
  }
  return {};
}

std::string file_uri(const std::filesystem::path& p) {
  GFile* f = g_file_new_for_path(p.c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri;
  g_free(uri);
  g_object_unref(f);
  return out;
}

// Shows the item selected in the file manager; without one on the session bus, opens its folder.
std::expected<void, std::string> reveal(const std::filesystem::path& item) {
  // One err serves both steps. The call is made only when the connection succeeded, so err is
  // still null when the call receives it, as GLib requires.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(item).c_str());
    // g_variant_new ends the builder and the call consumes the floating tuple, so neither is freed
    // by hand. This blocks the calling thread for at most 5000 ms; an error or a timeout leaves r
    // null and falls through to opening the folder.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  }
  if (err) g_error_free(err);
  return launch_uri(file_uri(item.parent_path().empty() ? item : item.parent_path()));
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
      for (const auto& e : *exts) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        // The general pattern would come out as "*.*", which misses names without a dot.
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Patterns are case-sensitive here; accept any case of the extension.
        std::string pattern = "*.";
        // mp3 becomes *.[mM][pP]3 and tar.gz becomes *.[tT][aA][rR].[gG][zZ]. The casts to
        // unsigned char are needed because the ctype functions are undefined for negative values,
        // which the bytes of non-ASCII text can be.
        for (char c : ext) {
          if (std::isalpha(static_cast<unsigned char>(c))) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    // The chooser takes over the floating filter, so it is not unreferenced here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Shows the chooser and returns at once; the response handler answers later: null when nothing was
// accepted, one path as a string, or an array when several were allowed. save wins over directory,
// and multiple counts only when not saving.
void file_dialog(App& app, const json& options, bool save, Reply reply) {
  bool directory = options.value("directory", false);
  bool multiple = options.value("multiple", false);
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_arg(options, "title");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), app.window(),
                                                              action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, options);
  std::string start = text_arg(options, "defaultPath");
  if (!start.empty()) {
    // With ec, a path that does not exist reads as "not a directory" instead of throwing, and is
    // then used as a file name.
    std::error_code ec;
    if (std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (save) {
      // /home/u/report.txt sets the folder /home/u and proposes report.txt; a bare report.txt sets
      // only the name.
      std::filesystem::path p(start);
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    }
  }
  struct Pending {
    Reply reply;
    bool multiple;
  };
  // Lives on the heap because the dialog is still open when this function returns. The handler
  // takes it back into a unique_ptr, which frees it after the reply.
  auto* pending = new Pending{std::move(reply), multiple && !save};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json list = json::array();
                       // GTK hands over both the names and the list. Each name is copied into the
                       // JSON before it is freed; the nodes are freed after the loop.
                       for (GSList* it = files; it; it = it->next) {
                         list.push_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // With multiple, even a single file is answered as an array of one.
                       if (p->multiple) result = list;
                       else if (!list.empty()) result = list.front();
                     }
                     p->reply(Answer::ok(result.dump()));
                     // Drops the reference from gtk_file_chooser_native_new, which kept the dialog
                     // alive until now.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void message_dialog(App& app, const json& args, Reply reply) {
  json options = args.value("options", json::object());
  std::string kind = text_arg(options, "kind");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The message is an argument of "%s", so a percent sign in it is shown as text. GTK_BUTTONS_NONE
  // leaves room for the one button added below with its own label.
  GtkWidget* box = gtk_message_dialog_new(app.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          GTK_BUTTONS_NONE, "%s", text_arg(args, "message").c_str());
  std::string title = text_arg(options, "title");
  gtk_window_set_title(GTK_WINDOW(box), title.empty() ? app.context().product_name.c_str() : title.c_str());
  std::string ok = text_arg(options, "okLabel");
  gtk_dialog_add_button(GTK_DIALOG(box), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
  auto* pending = new Reply(std::move(reply));
  // The response id is ignored, so closing the dialog without the button also answers "Ok".
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
                     std::unique_ptr<Reply> r(static_cast<Reply*>(data));
                     (*r)(Answer::ok(R"("Ok")"));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(box);
}

// Drops the value of a success: the caller learns only that it worked, or the error text.
template <class T>
Answer from(const std::expected<T, std::string>& r) {
  return r ? null_answer() : Answer::rejected(r.error());
}

class WindowServices : public channel::Services {
 public:
  explicit WindowServices(App& app) : app_(app) {}

  // Each branch answers reply once, here or by moving it into a dialog or updater call that
  // answers later. A new branch must do the same, or its caller gets no answer.
  void call(const std::string& op, const json& args, Reply reply) override {
    if (op == "window|minimize") {
      if (app_.window()) gtk_window_iconify(app_.window());
      reply(null_answer());
    } else if (op == "window|toggle_maximize" || op == "window|internal_toggle_maximize") {
      app_.toggle_maximize();
      reply(null_answer());
    } else if (op == "window|is_maximized") {
      bool m = app_.window() && gtk_window_is_maximized(app_.window());
      reply(Answer::ok(m ? "true" : "false"));
    } else if (op == "window|close") {
      // Answered before the close is posted, so the reply does not wait for the close hook.
      reply(null_answer());
      main_loop::post([&app = app_] { app.request_close(); });
    } else if (op == "window|start_dragging") {
      app_.start_dragging();
      reply(null_answer());
    } else if (op == "opener|open_path") {
      // What gets launched is the path checked_path returned, not the raw argument. A refusal
      // passes on its error text and launches nothing.
      auto path = opener::checked_path(text_arg(args, "path"));
      if (!path) return reply(Answer::rejected(path.error()));
      reply(from(launch_uri(file_uri(*path))));
    } else if (op == "opener|reveal_item_in_dir") {
      auto path = opener::checked_item(text_arg(args, "path"));
      if (!path) return reply(Answer::rejected(path.error()));
      reply(from(reveal(*path)));
    } else if (op == "opener|open_url") {
      std::string url = text_arg(args, "url");
      auto ok = opener::check_url(url);
      if (!ok) return reply(Answer::rejected(ok.error()));
      reply(from(launch_uri(url)));
    } else if (op == "dialog|open" || op == "dialog|save") {
      file_dialog(app_, args.value("options", json::object()), op == "dialog|save", std::move(reply));
    } else if (op == "dialog|message") {
      message_dialog(app_, args, std::move(reply));
    } else if (op == "process|exit") {
      // Without a code the exit code is 0. The reply comes before exit, as it does before restart
      // below.
      int code = args.value("code", 0);
      reply(null_answer());
      app_.exit(code);
    } else if (op == "process|restart") {
      reply(null_answer());
      app_.restart();
    } else if (op.starts_with("updater|")) {
      updater_call(op, args, std::move(reply));
    } else {
      reply(Answer::rejected("plugin:" + op + " not found"));
    }
  }

 private:
  // Network and disk work runs off the main loop; progress goes to the call's channel.
  void updater_call(const std::string& op, const json& args, Reply reply) {
    long long channel = args.value("channel", 0LL);
    App* app = &app_;
    // The thread outlives this call, so op and channel are copied and reply is moved in. args is a
    // reference to the caller's value and must not be captured.
    std::thread([app, op, channel, reply = std::move(reply)] {
      auto& u = app->updater();
      auto progress = [app, channel](const json& event) {
        // The text is built on the worker, but deliver is posted, since GTK and WebKit belong to
        // the main loop's thread.
        std::string message = main_loop::channel_message(channel, event.dump());
        main_loop::post([app, message] { app->deliver(message); });
      };
      if (op == "updater|check") {
        auto r = u.check();
        reply(r ? Answer::ok(r->dump()) : Answer::rejected(r.error()));
      } else if (op == "updater|download") {
        reply(from(u.download(progress)));
      } else if (op == "updater|install") {
        reply(from(u.install()));
      } else if (op == "updater|download_and_install") {
        auto d = u.download(progress);
        // A failed download ends the call with its own error; install runs only after a download
        // that succeeded.
        if (!d) return reply(Answer::rejected(d.error()));
        reply(from(u.install()));
      } else {
        reply(Answer::rejected("plugin:" + op + " not found"));
      }
    }).detach();
  }

  App& app_;
};

}  // namespace

std::unique_ptr<channel::Services> window_services(App& app) { return std::make_unique<WindowServices>(app); }

}  // namespace window
