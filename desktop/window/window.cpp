/*
 * Runs the application's window: a GTK toplevel holding a WebKit view whose pages come from the
 * asset table through a custom URI scheme. run() takes the single-instance guard, builds the App
 * and calls run_loop(), which wires everything up and blocks until the loop quits. Page calls
 * enter at on_message, pass the address and token checks and go to channel::route; events travel
 * the other way through the emitter and deliver(). Exit, restart, focus and answers to the page
 * are posted to the main loop, where the widgets live. Destroying the window clears window_ and
 * view_, so work that may run later tests them first.
 */
#include "desktop/window/window.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "desktop/window/assets.h"
#include "desktop/window/bridge.h"
#include "desktop/window/context.h"
#include "desktop/window/first_paint.h"
#include "desktop/window/process_start.h"
#include "desktop/window/single_instance.h"
#include "desktop/window/updater.h"

namespace window {

namespace {

// The prefix alone is not enough: a longer host name could begin with the same text. The origin
// must therefore end the address or be followed by '/', '?' or '#'. A null address is refused.
bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                   u[origin.size()] == '?' || u[origin.size()] == '#');
}

// Answers each request for the custom scheme. An address outside the origin, or a context without
// assets, finishes with an error; the rest gets its status, type and headers from assets::serve.
void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* app = static_cast<App*>(user_data);
  const AppContext& ctx = app->context();
  if (!is_app_uri(webkit_uri_scheme_request_get_uri(request)) || !ctx.assets) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the application");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto res = assets::serve(*ctx.assets, ctx.csp, webkit_uri_scheme_request_get_path(request), kOrigin);
  // The body moves to the heap because WebKit reads the stream after this function has returned.
  // The GBytes owns the string and deletes it with its last reference, so the three unrefs at the
  // end only drop this function's shares.
  auto* body = new std::string(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, res.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", res.allow_origin.c_str());
  if (res.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", res.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The window's icon is the page's own icon from the asset table.
void set_icon(GtkWindow* window, const AppContext& ctx) {
  // A missing or undecodable icon is not an error; the window then keeps its default one.
  auto ico = ctx.assets ? assets::get(*ctx.assets, "/favicon.ico") : std::nullopt;
  if (!ico) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(ico->data()), ico->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader. The window takes its own reference, so unreferencing the
    // loader below is fine.
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

// Signal handlers that find their App through user_data, which run_loop() passes when connecting.
// In those that return gboolean, TRUE means the event is handled and the default action is
// skipped.
struct Callbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    // Refusals are sent at once on the main thread, in the same reply format as real answers, so
    // the page's call ends instead of hanging.
    auto refuse = [&](const std::string& why) {
      std::string text = channel::reply_text(Answer::rejected(why));
      JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    };
    // The interface lives only in the top frame of our own pages; it alone knows the token.
    if (!is_app_uri(webkit_web_view_get_uri(app->view_)) || !jsc_value_is_string(value)) {
      refuse("invocation refused");
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    auto call = channel::parse(text, app->token_);
    g_free(text);
    if (!call) {
      refuse(call.error());
      return TRUE;
    }
    // The answer may come long after this handler returns, so the reply and the script context are
    // both kept alive until then. The posted task releases them, which means a command must call
    // answer exactly once: never calling it leaks both references, and calling it twice releases
    // them twice.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto answer = [reply, js](Answer a) {
      // Commands may finish on another thread, while JavaScriptCore values and the reply belong to
      // the main one.
      main_loop::post([reply, js, a = std::move(a)] {
        std::string text = channel::reply_text(a);
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    channel::route(*call, app->context_, *app->services_, app->hooks_.command_handler, std::move(answer));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Requests for a new window are dropped, whatever their address; on_create returns null for
    // the same purpose.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      // Only navigation within the application's origin goes ahead. Other decision types, such as
      // responses, fall through to WebKit's default.
      if (!is_app_uri(uri)) {
        spdlog::warn("navigation to {} refused", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Shows alert and confirm as GTK dialogs without blocking the loop. Other kinds, such as prompt,
  // return FALSE and are left to WebKit.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    // The message goes through "%s" so that a percent sign in the page's text is not read as a
    // format.
    GtkWidget* box = gtk_message_dialog_new(
        app->window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), app->context_.product_name.c_str());
    // The reference keeps the script dialog open after this handler returns, with the page's
    // script waiting. The response handler sets the result, closes it and drops the reference, in
    // that order.
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                       auto* sd = static_cast<WebKitScriptDialog*>(data);
                       if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                         // Anything except OK counts as a no, including Cancel and closing the
                         // dialog.
                         webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
                       }
                       webkit_script_dialog_close(sd);
                       webkit_script_dialog_unref(sd);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    // Between start and commit the old document is going away and the new one is not there yet, so
    // deliver() discards messages in that span.
    if (event == WEBKIT_LOAD_STARTED) app->page_ready_ = false;
    if (event == WEBKIT_LOAD_COMMITTED) app->page_ready_ = true;
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Static, so only the first finished load of the process is measured; reloads would give
    // meaningless start-up times.
    static bool measured = false;
    if (measured) return;
    measured = true;
    // The first painted frame of the page, as the page's paint timing reports it.
    webkit_web_view_call_async_javascript_function(
        view, kFirstPaintScript, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (!v) return;
          if (jsc_value_is_number(v)) {
            // Both values are milliseconds since the epoch: a paint at 5250 with a process start
            // at 5000 logs 250 ms.
            double painted = jsc_value_to_double(v);
            spdlog::info("first painted frame {:.0f} ms after process start", painted - process_start_epoch_ms());
          }
          g_object_unref(v);
        },
        nullptr);
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    spdlog::error("web content process ended (reason {}); reloading", static_cast<int>(reason));
    // The reload goes through on_load_changed again, which turns page_ready_ off and back on for
    // the new document.
    webkit_web_view_reload(view);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
    static_cast<App*>(user_data)->request_close();
    return TRUE;  // request_close destroys the window itself when the close goes on
  }

  // Runs for each way the window can end: a close that went ahead, or the teardown in run_loop().
  // The pointers are cleared before the hook, so a hook that calls back into the App finds no
  // window.
  static void on_destroy(GtkWidget*, gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    app->window_ = nullptr;
    app->view_ = nullptr;
    if (app->hooks_.on_window_event) {
      WindowEvent ev(WindowEventKind::Destroyed);
      app->hooks_.on_window_event(*app, ev);
    }
    // Passes the stored code back in, so a code set by an earlier exit() survives the destruction.
    app->quit(app->exit_code_);
  }

  // Connected to both configure-event and window-state-event. Moving the window also fires the
  // first one, so an event goes to the page only when the width, height or maximized state differs
  // from the last seen. Maximizing alone is enough, even if the size is unchanged.
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    bool maximized = gtk_window_is_maximized(GTK_WINDOW(widget));
    if (w != app->last_width_ || h != app->last_height_ || maximized != app->last_maximized_) {
      app->last_width_ = w;
      app->last_height_ = h;
      app->last_maximized_ = maximized;
      app->emitter_->emit("korvane://resize", nlohmann::json({{"width", w}, {"height", h}}).dump());
    }
    // FALSE lets GTK carry on with its own handling of the event.
    return FALSE;
  }
};

// The token is created once per App. run_loop() puts it in the injected script and on_message
// demands it back, so both must use this same value.
App::App(const AppContext& context, Hooks hooks, std::vector<std::string> argv)
    : context_(context), hooks_(std::move(hooks)), argv_(std::move(argv)), token_(channel::new_token()) {
  emitter_ = std::make_shared<main_loop::Emitter>([this](const std::string& m) { deliver(m); });
  updater_ = std::make_unique<updater::Updater>(
      context_.updater, context_.version,
      updater::https_fetcher(context_.product_name + "/" + context_.version));
  // Comes last because the services receive this App, whose emitter and updater should exist by
  // then.
  services_ = window_services(*this);
}

// The emitter is shared and may outlive the App, while its callback holds a bare this; closing it
// here also covers an App whose run_loop() never ran.
App::~App() { emitter_->close(); }

void App::exit(int code) {
  main_loop::post([this, code] { quit(code); });
}

void App::restart() {
  // The flag is set in the same task that quits, so run() sees it once the loop has ended.
  main_loop::post([this] {
    restart_ = true;
    quit(0);
  });
}

// Must run on the main loop's thread. The code is stored even when no loop is running, which is
// the case when run_loop() destroys the window after the loop.
void App::quit(int code) {
  exit_code_ = code;
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

// The window is tested inside the task, not before posting, because it may be destroyed in
// between.
void App::focus_main_window() {
  main_loop::post([this] {
    if (!window_) return;
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  });
}

// Asks the hook first; a hook that prevents the close leaves the window as it is. Otherwise the
// destruction triggers on_destroy, which sends Destroyed and quits the loop.
void App::request_close() {
  if (!window_) return;
  if (hooks_.on_window_event) {
    WindowEvent ev(WindowEventKind::CloseRequested);
    hooks_.on_window_event(*this, ev);
    if (ev.close_prevented()) return;
  }
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void App::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

// Starts a move by the window manager, for a page that draws its own title bar. There is no GTK
// button event at hand, so the pointer's position is asked for in screen coordinates and the
// primary button (1) is assumed.
void App::start_dragging() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

// Messages are dropped, not queued, while there is no view or no committed page, so a page must
// not rely on events sent before it loaded.
void App::deliver(const std::string& message_json) {
  if (!view_ || !page_ready_) return;
  std::string script = bridge::delivery_script(message_json);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Builds the web context, view and window, runs the loop and takes it all down again. The order
// matters: the scheme and the script must be in place before the page loads.
int App::run_loop() {
  const WindowConfig& wc = context_.main_window;
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context_.identifier + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context_.identifier + "/webview";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(data);
  // Passes this as user data, so the App must outlive the web context's requests.
  webkit_web_context_register_uri_scheme(web, kScheme, serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge::script(bridge::Transport::WebKit, token_);
  std::string allow = std::string(kOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // The bridge and its token go only into the top frame of pages under the origin, and before any
  // page script runs. An embedded frame gets neither.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, as WebKit advises, so no message can arrive
  // without a listener.
  g_signal_connect(content, "script-message-with-reply-received::korvane", G_CALLBACK(Callbacks::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "korvane", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                       "settings", settings, nullptr));
  // The view holds its own references now. The view itself starts with a floating reference, which
  // the window takes when it is added.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web);
  // The colour is packed as red, green, blue, alpha from the top byte down: 0x1a2b3cff gives red
  // 26/255, green 43/255, blue 60/255 and alpha 1.
  GdkRGBA bg{((wc.background_rgba >> 24) & 0xff) / 255.0, ((wc.background_rgba >> 16) & 0xff) / 255.0,
             ((wc.background_rgba >> 8) & 0xff) / 255.0, (wc.background_rgba & 0xff) / 255.0};
  webkit_web_view_set_background_color(view_, &bg);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Callbacks::on_context_menu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(Callbacks::on_permission), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(Callbacks::on_script_dialog), this);
  g_signal_connect(view_, "create", G_CALLBACK(Callbacks::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Callbacks::on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, wc.width, wc.height);
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // The view asks for the same minimum, so the layout agrees with the hint given to the window
  // manager.
  gtk_widget_set_size_request(GTK_WIDGET(view_), wc.min_width, wc.min_height);
  gtk_window_set_decorated(window_, wc.decorations);
  gtk_window_set_resizable(window_, wc.resizable);
  gtk_window_set_role(window_, wc.label.c_str());
  set_icon(window_, context_);
  char css[96];
  // The shift drops alpha: 0x1a2b3cff becomes #1a2b3c. The padding to six digits keeps leading
  // zeros, so 0x001122ff becomes #001122. This colours the window where the view has not painted.
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", wc.background_rgba >> 8);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(Callbacks::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Callbacks::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Callbacks::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Callbacks::on_configure), this);

  loop_ = g_main_loop_new(nullptr, FALSE);
  // The page's web process starts while the hook runs: the page's requests and calls are handled on
  // the main loop, which runs after the hook.
  std::string start = std::string(kOrigin) + "/" + wc.content;
  webkit_web_view_load_uri(view_, start.c_str());
  if (hooks_.setup) hooks_.setup(*this);

  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);

  g_main_loop_run(loop_);
  // Closed before the teardown, so that what follows does not send events to a page that is going
  // away.
  emitter_->close();
  // Still set when exit() or restart() ended the loop; destroying it here sends Destroyed as an
  // ordinary close does. The pending work is then drained while the App is alive, because posted
  // tasks hold a bare this.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  return exit_code_;
}

// Returns the process exit code: 1 when the guard, the display or a restart fails, 0 when another
// instance took the arguments, otherwise the App's own code. The guard comes before GTK, so a
// second launch needs no display to hand over.
int run(const AppContext& context, Hooks hooks, const std::vector<std::string>& argv) {
  auto dir = single_instance::runtime_dir();
  if (!dir) {
    spdlog::error("single-instance guard: {}", dir.error());
    return 1;
  }
  char* cwd = g_get_current_dir();
  single_instance::Handover self{argv, cwd};
  g_free(cwd);
  // The guard's thread may hand over at any time; the main loop finds the app through this cell.
  struct Cell {
    std::mutex mutex;
    App* app = nullptr;
  };
  auto cell = std::make_shared<Cell>();
  // The callback shares ownership of the cell, so it stays valid even after run() has returned.
  // The hook runs on the main loop with the mutex held, and a handover that finds no app is
  // ignored.
  auto acquired = single_instance::acquire(*dir, context.identifier, self, [cell](single_instance::Handover h) {
    main_loop::post([cell, h = std::move(h)] {
      std::lock_guard lock(cell->mutex);
      if (cell->app && cell->app->hooks().on_second_instance) {
        cell->app->hooks().on_second_instance(*cell->app, h.args, h.cwd);
      }
    });
  });
  if (!acquired) {
    spdlog::error("single-instance guard: {}", acquired.error());
    return 1;
  }
  if (!acquired->guard) return 0;  // the running instance has the arguments now

  if (!gtk_init_check(nullptr, nullptr)) {
    spdlog::error("cannot open the display");
    return 1;
  }
  auto app = std::make_unique<App>(context, std::move(hooks), argv);
  {
    std::lock_guard lock(cell->mutex);
    cell->app = app.get();
  }
  int code = app->run_loop();
  bool restart = app->restart_requested();
  {
    std::lock_guard lock(cell->mutex);
    cell->app = nullptr;
  }
  // Released before the restart; otherwise the new process image would find the instance still
  // held and hand over to it.
  acquired->guard.reset();
  if (restart) {
    std::vector<char*> args;
    std::string self_exe = "/proc/self/exe";
    args.push_back(program_invocation_name);
    // execv wants mutable, null-terminated pointers, so they point into this copy, which must live
    // until the call.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(self_exe.c_str(), args.data());
    // Reached only on failure, since a successful execv does not return.
    spdlog::error("restart failed: {}", std::strerror(errno));
    return 1;
  }
  return code;
}

}  // namespace window
