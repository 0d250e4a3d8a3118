/*
 * Builds one window and web view for one monitor and reuses them for every address passed to show.
 * Load results come back through two callbacks: a finished load fetches the current text and
 * delivers it to the page, a failed one schedules another try at url_. Changes in the monitor's
 * geometry refit the window. The callbacks and the retry are bound through lifetime_, which the
 * destructor ends before it takes anything down.
 */
#include "components/presentation_displays/linux/presentation_window.hpp"

#include "components/presentation_displays/presentation_page.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/linux/webkit_browser_view.hpp"
#include "engine/value.hpp"

#include <stdexcept>

namespace vz::components {
namespace {

constexpr Color kBackground = Color::fromHex(0x000000);

// gtk_window_fullscreen_on_monitor wants a position in the display's list, not a GdkMonitor. A
// monitor no longer in the list gives 0.
int monitorNumber(GdkMonitor* monitor) {
  GdkDisplay* display = gdk_monitor_get_display(monitor);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return 0;
}

}  // namespace

PresentationWindow::PresentationWindow(GdkMonitor* monitor,
                                       std::shared_ptr<BrowserEnvironment> environment,
                                       std::function<std::optional<std::string>()> currentData)
    : monitor_(GDK_MONITOR(g_object_ref(monitor))),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      currentData_(std::move(currentData)) {
  // GTK holds its own reference to a toplevel window and drops it on destroy. This one keeps
  // window_ valid until the destructor's unref.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), "Vavederezo customer display");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  // Closing is the shell's business: the display follows the monitor, not the customer.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
  backdrop_.setBackground(kBackground);

  BrowserCallbacks callbacks = presentationCallbacks(
      lifetime_.bind([this] {
        // Before any text has been handed over the answer is empty and the page is told nothing.
        if (auto data = currentData_()) deliver(*data);
      }),
      lifetime_.bind([this](const std::string&) { retryLoad(); }));
  view_ = browserPlatform().createView(std::move(environment), "", presentationBrowserSettings(),
                                       std::move(callbacks));
  webkitView_ = dynamic_cast<gtk::WebKitBrowserView*>(view_.get());
  if (webkitView_ == nullptr) throw std::logic_error("the customer display needs the WebKit browser");

  GtkWidget* overlay = gtk_overlay_new();
  // The backdrop is the overlay's base and the web view lies on top, so black is what shows
  // wherever the view has not drawn yet.
  gtk_container_add(GTK_CONTAINER(overlay), backdrop_.widget());
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), webkitView_->widget());
  webkitView_->deferDrawingUntilFirstFrame();
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  g_signal_connect(monitor_, "notify::geometry", G_CALLBACK(&PresentationWindow::onGeometryChanged),
                   this);
  // Placed and sized before it is shown, so the window does not first appear on another monitor.
  fitToMonitor();
  gtk_widget_show_all(window_);
}

PresentationWindow::~PresentationWindow() {
  lifetime_.end();
  if (retry_) retry_->cancel();
  // The monitor can outlive this window, and its geometry signal carries a plain pointer to it.
  g_signal_handlers_disconnect_by_data(monitor_, this);
  view_.reset();
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(monitor_);
}

void PresentationWindow::show(const std::string& url) {
  url_ = url;
  // A retry reads url_ when it fires. Left running, one set by a failure 3 seconds ago would load
  // the new page a second time 2 seconds from now.
  if (retry_) retry_->cancel();
  webkit_web_view_load_uri(webkitView_->webView(), url.c_str());
}

void PresentationWindow::deliver(const std::string& data) {
  webkitView_->controller()->evaluateJavascript(presentationDeliveryScript(data));
}

void PresentationWindow::onGeometryChanged(GObject*, GParamSpec*, gpointer self) {
  static_cast<PresentationWindow*>(self)->fitToMonitor();
}

void PresentationWindow::fitToMonitor() {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor_, &area);
  // Without a window manager the full-screen request is not honoured; the window is already
  // placed and sized to cover the monitor.
  gtk_window_move(GTK_WINDOW(window_), area.x, area.y);
  // GTK accepts no size below 1, so an empty geometry still gives a valid request.
  gtk_window_resize(GTK_WINDOW(window_), std::max(area.width, 1), std::max(area.height, 1));
  gtk_window_set_default_size(GTK_WINDOW(window_), std::max(area.width, 1), std::max(area.height, 1));
  gtk_window_fullscreen_on_monitor(GTK_WINDOW(window_), gdk_display_get_default_screen(
                                                            gdk_monitor_get_display(monitor_)),
                                   monitorNumber(monitor_));
}

void PresentationWindow::retryLoad() {
  // Nothing has been shown yet, so there is no address to try again.
  if (url_.empty()) return;
  // A retry that fails comes back here through the failure callback, so attempts go on at this
  // interval until a load succeeds or show starts another.
  retry_.emplace(kPresentationReloadDelay, lifetime_.bind([this] {
    if (!url_.empty()) webkit_web_view_load_uri(webkitView_->webView(), url_.c_str());
  }));
}

}  // namespace vz::components
