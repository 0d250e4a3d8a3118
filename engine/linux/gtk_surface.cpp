#include "engine/linux/gtk_surface.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/linux/backend_trace.hpp"
#include "engine/linux/guarded_signal.hpp"
#include "engine/linux/webkit_browser_view.hpp"

#include <asio/post.hpp>

namespace vz::gtk {
namespace {

struct PendingFrame {
  std::function<void()> callback;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
};

void onAfterPaint(GdkFrameClock* clock, gpointer data) {
  auto* pending = static_cast<PendingFrame*>(data);
  g_signal_handler_disconnect(clock, pending->handler);
  g_object_unref(pending->clock);
  // Outside the frame clock's emission: the callback may show or resize windows.
  guardedSignal([&] {
    asio::post(loop(), [callback = std::move(pending->callback)] { invokeGuarded(callback); });
  });
  delete pending;
}

}  // namespace

GtkSurface::GtkSurface(GtkWindow* window) : window_(window), overlay_(gtk_overlay_new()) {
  gtk_container_add(GTK_CONTAINER(overlay_), backdrop_.widget());
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show(overlay_);
}

GtkSurface::~GtkSurface() {
  setWebView(nullptr);
  if (&mainSurface() == this) setMainSurface(nullptr);
}

void GtkSurface::install() {
  setMainSurface(this);
  GtkWidget* window = GTK_WIDGET(window_);
  setFirstFrameScheduler([window](std::function<void()> callback) {
    afterNextFrame(window, std::move(callback));
  });
}

void GtkSurface::setBackground(Color color) { backdrop_.setBackground(color); }

void GtkSurface::setLoadingIndicator(const LoadingIndicator* indicator) {
  bool shown = indicator != nullptr;
  if (shown != indicatorShown_) trace(shown ? "loading indicator shown" : "loading indicator hidden");
  indicatorShown_ = shown;
  backdrop_.setIndicator(indicator);
}

void GtkSurface::setWebView(BrowserView* view) {
  auto* webkitView = dynamic_cast<WebKitBrowserView*>(view);
  GtkWidget* widget = webkitView != nullptr ? webkitView->widget() : nullptr;
  if (widget == webView_) return;
  if (webView_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(webView_), reinterpret_cast<gpointer*>(&webView_));
    if (gtk_widget_get_parent(webView_) == overlay_) {
      gtk_container_remove(GTK_CONTAINER(overlay_), webView_);
    }
    webView_ = nullptr;
  }
  if (widget == nullptr) return;
  webView_ = widget;
  // The view's owner may destroy it without telling us; the weak pointer then clears itself.
  g_object_add_weak_pointer(G_OBJECT(webView_), reinterpret_cast<gpointer*>(&webView_));
  if (GtkWidget* parent = gtk_widget_get_parent(widget); parent != nullptr) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
  gtk_widget_show(widget);
  // The indicator's animation below redraws the transparent view on every frame.
  webkitView->deferDrawingUntilFirstFrame();
}

void GtkSurface::afterNextFrame(GtkWidget* window, std::function<void()> callback) {
  gtk_widget_realize(window);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (!gtk_widget_get_mapped(window) || clock == nullptr) {
    // A window that is not on screen draws no frames. Its first frame is whatever the module has
    // set up by the next turn of the loop (its entry sets the surface up synchronously).
    asio::post(loop(), [callback = std::move(callback)] { invokeGuarded(callback); });
    return;
  }
  auto* pending = new PendingFrame{std::move(callback), GDK_FRAME_CLOCK(g_object_ref(clock)), 0};
  pending->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(&onAfterPaint), pending);
  gtk_widget_queue_draw(window);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

}  // namespace vz::gtk
