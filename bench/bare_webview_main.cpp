// A bare WebKitGTK page: one window with one web view showing a small page, nothing else. It prints
// "first painted frame <n> ms after process start" as korvane-manager logs it, then ends: the peer
// of the window's first frame in the start-up benchmark.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "desktop/window/first_paint.h"
#include "desktop/window/process_start.h"

namespace {

void on_painted(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (v && jsc_value_is_number(v)) {
    std::printf("first painted frame %.0f ms after process start\n",
                jsc_value_to_double(v) - window::process_start_epoch_ms());
    std::fflush(stdout);
  }
  if (v) g_object_unref(v);
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, window::kFirstPaintScript, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body><h1>Korvane Manager</h1><p>A bare page.</p></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
