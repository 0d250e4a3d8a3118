#include "engine/linux/gtk_surface.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/linux/backend_trace.hpp"
#include "engine/linux/guarded_signal.hpp"
#include "engine/linux/webkit_browser_view.hpp"

#include <asio/post.hpp>

#include <string>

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

GtkSurface::GtkSurface(GtkWindow* window)
    : window_(window),
      overlay_(gtk_overlay_new()),
      pointer_(gtk_event_controller_motion_new(GTK_WIDGET(window))),
      presses_(GTK_EVENT_CONTROLLER(gtk_gesture_multi_press_new(GTK_WIDGET(window)))),
      keys_(gtk_event_controller_key_new(GTK_WIDGET(window))) {
  gtk_container_add(GTK_CONTAINER(overlay_), backdrop_.widget());
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show(overlay_);
  // In the capture phase the window sees the input before the page, which keeps it; the input
  // goes on to the page as before. The controllers live as long as the window: a host may destroy
  // its window before the surface goes.
  int index = 0;
  for (auto** controller : {&pointer_, &presses_, &keys_}) {
    gtk_event_controller_set_propagation_phase(*controller, GTK_PHASE_CAPTURE);
    g_object_add_weak_pointer(G_OBJECT(*controller), reinterpret_cast<gpointer*>(controller));
    const std::string key = "vavederezo-input-" + std::to_string(index++);
    g_object_set_data_full(G_OBJECT(window_), key.c_str(), *controller, g_object_unref);
  }
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(presses_), FALSE);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses_), 0);
  g_signal_connect_swapped(pointer_, "motion", G_CALLBACK(&GtkSurface::onInput), this);
  g_signal_connect_swapped(presses_, "pressed", G_CALLBACK(&GtkSurface::onInput), this);
  g_signal_connect_swapped(keys_, "key-pressed", G_CALLBACK(&GtkSurface::onInput), this);
}

GtkSurface::~GtkSurface() {
  for (auto** controller : {&pointer_, &presses_, &keys_}) {
    if (*controller == nullptr) continue;
    g_signal_handlers_disconnect_by_data(*controller, this);
    g_object_remove_weak_pointer(G_OBJECT(*controller), reinterpret_cast<gpointer*>(controller));
  }
  setWebView(nullptr);
  if (&mainSurface() == this) setMainSurface(nullptr);
}

gboolean GtkSurface::onInput(GtkSurface* self) {
  self->backdrop_.touched();
  return FALSE;  // the input goes on to where it was going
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
