// The JavaScript bridge's contract, shared by every browser backend: a call by name with JSON
// arguments from a page of some origin becomes a handler call, and its reply or failure becomes
// what the page's promise sees. Refused origins and unknown names never reach a handler.
#pragma once

#include "engine/browser.hpp"

#include <asio/awaitable.hpp>

#include <map>
#include <string>

namespace vz {

struct BridgeOutcome {
  bool ok = false;
  std::string json;   // ok: the reply as JSON text ("null" for an unknown name)
  std::string error;  // not ok: the rejection text
};

class BridgeDispatcher {
 public:
  void addHandler(const std::string& name, JsHandler handler);
  void setPolicy(CallPolicy policy) { policy_ = std::move(policy); }
  bool hasHandler(const std::string& name) const { return handlers_.count(name) != 0; }

  // `argumentsJson` is the JSON text of the argument array. A malformed array, a refused origin
  // or a failing handler end as a rejection; an unknown name resolves with null.
  asio::awaitable<BridgeOutcome> call(const std::string& name, const std::string& argumentsJson,
                                      const std::string& origin);
  asio::awaitable<BridgeOutcome> call(const std::string& name, Value arguments,
                                      const std::string& origin);

 private:
  std::map<std::string, JsHandler> handlers_;
  CallPolicy policy_;
};

// The page sees a failure's text with its first "Exception: " removed.
std::string rejectionText(const std::string& failureText);

}  // namespace vz
