// The yardstick for the shell's start-up and memory: the least a WebKitGTK program does to show
// one page, with what the shell's figures depend on held equal (one window, one web view, website
// data in a persistent folder, pages drawn by the CPU with the GL driver kept out of this process,
// the same environment). scripts/bench-gui starts it beside the shell. It writes the lines the
// benchmark reads: "trace: main window drawn" at its first frame, "trace: load started <address>",
// and the page's console lines (WebKit's own console output).
//
//   bare_webkit <address> <data folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

void onAfterPaint(GdkFrameClock* clock, gpointer data) {
  std::printf("trace: main window drawn\n");
  std::fflush(stdout);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&onAfterPaint), data);
}

void onMapped(GtkWidget* window, gpointer) {
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(&onAfterPaint), nullptr);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  std::printf("trace: load started %s\n", webkit_web_view_get_uri(view));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_webkit <address> <data folder>\n");
    return 2;
  }
  // As the shell does for pages drawn by the CPU: no GL visuals, no EGL driver in this process
  // until WebKit's side here has made up its mind; the browser's processes find theirs.
  g_setenv("GDK_GL", "disable", TRUE);
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", TRUE);
  if (!gtk_init_check(&argc, &argv)) return 1;
  WebKitSettings* settings = webkit_settings_new();
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  g_unsetenv("GDK_GL");
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  const std::string data = std::string(argv[2]) + "/data";
  const std::string cache = std::string(argv[2]) + "/cache";
  const std::string cookies = data + "/cookies.sqlite";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map", G_CALLBACK(&onMapped), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(&onLoadChanged), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
