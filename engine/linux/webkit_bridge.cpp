/*
 * Carries calls and console lines from a page's script to native code and sends the answer of a
 * call back to the page. A posted message reaches onCall or onConsole, which check the secret and
 * pick string fields out of it. A call becomes a coroutine that awaits the dispatcher and then
 * resolves or rejects the reply it holds; a console post is passed on at once and gets no reply
 * value. The coroutine shares ownership of the bridge, so a call in progress can finish after
 * detach() has dropped the view, the signal handlers and the sinks.
 */
#include "engine/linux/webkit_bridge.hpp"

#include "engine/async/spawn.hpp"
#include "engine/bridge_secret.hpp"
#include "engine/linux/backend_trace.hpp"
#include "engine/linux/guarded_signal.hpp"
#include "engine/linux/webkit_bridge_script.hpp"
#include "engine/linux/webkit_origin.hpp"

#include <optional>
#include <utility>

namespace vz::gtk {
namespace {

// Reads one string field of a posted message, or nothing when the message is no object or the
// field is missing or of another type. No conversion is tried: a number 5 under "n" gives no name,
// so the call is refused instead of going to a handler called "5".
std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// Owns the page's pending reply (and the script context its value is built in) until answered.
class PendingReply {
 public:
  // WebKit lends the reply and the context only while the signal runs, so a reference is taken to
  // both; the destructor gives them back.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  // Moving empties the source, whose destructor then skips the unrefs, so each reference is
  // dropped once. The reply reaches the coroutine's frame by such a move.
  PendingReply(PendingReply&& other) noexcept
      : reply_(std::exchange(other.reply_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  // The reply travels as JSON text and the page's script parses it: a value built here would be
  // copied between processes, which does not keep the reply map's key order.
  void resolve(const std::string& json) {
    JSCValue* value = jsc_value_new_string(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  void reject(const std::string& text) {
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Parameters are taken by value because the coroutine outlives the signal handler that starts it,
// and references would dangle at the first wait. Holding bridge keeps its member, the dispatcher,
// alive until the call ends.
asio::awaitable<void> answer(std::shared_ptr<WebKitBridge> bridge, PendingReply reply,
                             std::string name, std::string argumentsJson, std::string origin) {
  BridgeOutcome outcome;
  try {
    outcome = co_await bridge->dispatcher().call(name, argumentsJson, origin);
  } catch (...) {
    // An exception becomes an ordinary failed outcome, so the code below gives the page a reason
    // in this case too.
    outcome = BridgeOutcome{false, "", rejectionText(errorText(std::current_exception()))};
  }
  if (outcome.ok) {
    reply.resolve(outcome.json);
  } else {
    reply.reject(outcome.error);
  }
}

}  // namespace

WebKitBridge::WebKitBridge(WebKitUserContentManager* contentManager, ConsoleSink console)
    : contentManager_(static_cast<WebKitUserContentManager*>(g_object_ref(contentManager))),
      console_(std::move(console)),
      secret_(newBridgeSecret()) {
  // The part after "::" is the signal's detail, which limits each callback to posts for one
  // handler name. Connecting comes before registering, so no message can arrive without a
  // receiver.
  gchar* callSignal = g_strconcat("script-message-with-reply-received::", kBridgeMessageHandler, nullptr);
  gchar* consoleSignal =
      g_strconcat("script-message-with-reply-received::", kConsoleMessageHandler, nullptr);
  g_signal_connect(contentManager_, callSignal, G_CALLBACK(&WebKitBridge::onCall), this);
  g_signal_connect(contentManager_, consoleSignal, G_CALLBACK(&WebKitBridge::onConsole), this);
  g_free(callSignal);
  g_free(consoleSignal);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      contentManager_, kBridgeMessageHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      contentManager_, kConsoleMessageHandler, nullptr);

  WebKitUserScript* script = webkit_user_script_new(
      bridgeScript(secret_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager_, script);
  webkit_user_script_unref(script);
}

WebKitBridge::~WebKitBridge() {
  detach();
  g_object_unref(contentManager_);
}

// Runs from the view's destructor and again from ~WebKitBridge, so the steps must bear repetition.
// The dispatcher is left alone, since calls in progress still use it.
void WebKitBridge::detach() {
  view_ = nullptr;
  if (contentManager_ != nullptr) g_signal_handlers_disconnect_by_data(contentManager_, this);
  console_ = nullptr;
  frameSink_ = nullptr;
}

bool WebKitBridge::hasSecret(JSCValue* message) const {
  auto secret = stringProperty(message, "s");
  return secret && sameSecret(*secret, secret_);
}

gboolean WebKitBridge::onCall(WebKitUserContentManager*, JSCValue* message,
                              WebKitScriptMessageReply* reply, gpointer self) {
  return guardedSignal<gboolean>(FALSE, [&]() -> gboolean {
    auto* bridge = static_cast<WebKitBridge*>(self);
    auto name = stringProperty(message, "n");
    auto arguments = stringProperty(message, "a");
    if (!bridge->hasSecret(message) || !name || !arguments || bridge->view_ == nullptr) {
      // A frame or a page script posting on its own: it reaches no handler.
      trace("bridge message refused: not from the page's bridge");
      webkit_script_message_reply_return_error_message(reply, "Bridge call refused");
      // TRUE tells WebKit that the reply is taken care of: here it is answered already, further
      // down it is answered later through PendingReply's reference.
      return TRUE;
    }
    // The message carries no frame or origin; the top-level address is the caller's page, since
    // only the top frame holds the secret.
    const char* uri = webkit_web_view_get_uri(bridge->view_);
    // Worked out now and not when the handler finishes: the page may navigate during the call, and
    // the origin has to be that of the page that made it.
    std::string originText = webkitOriginText(uri);
    spawn(answer(bridge->shared_from_this(), PendingReply(reply, jsc_value_get_context(message)),
                 std::move(*name), std::move(*arguments), std::move(originText)));
    return TRUE;
  });
}

gboolean WebKitBridge::onConsole(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply*, gpointer self) {
  return guardedSignal<gboolean>(FALSE, [&]() -> gboolean {
    auto* bridge = static_cast<WebKitBridge*>(self);
    if (!bridge->hasSecret(message)) return FALSE;
    // Any string under "f" marks the painted report, so "l" and "t" are not looked at.
    if (stringProperty(message, "f")) {
      // A copy is called, because the sink may lead to detach() or setFrameSink(), which would
      // destroy the function object while it runs.
      if (auto sink = bridge->frameSink_) invokeGuarded(sink);
      return FALSE;
    }
    auto level = stringProperty(message, "l");
    auto text = stringProperty(message, "t");
    if (!level || !text || !bridge->console_) return FALSE;
    ConsoleMessage line{*level, *text};
    auto sink = bridge->console_;
    invokeGuarded([&] { sink(line); });
    return FALSE;
  });
}

}  // namespace vz::gtk
