// A stand-in for the Viva Wallet POS app in tests: registered on "viva_wallet_pos/methods", it
// records every invocation with its argument map and answers from a script.
#pragma once

#include "engine/channels.hpp"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vz::testing {

class FakeVivaApp {
 public:
  struct Call {
    std::string method;
    Value arguments;
  };
  // What a request is answered with: a value, or a thrown failure.
  using Answer = std::function<Value(const std::string& method, const Value& arguments)>;

  explicit FakeVivaApp(std::string scheme = "viva-test://callback") : scheme_(std::move(scheme)) {
    channels().setMethodHandler("viva_wallet_pos/methods",
                                [this](const std::string& method, const Value& arguments)
                                    -> asio::awaitable<Value> {
                                  calls.push_back({method, arguments});
                                  if (method == "getCallbackScheme") co_return schemeAnswer();
                                  if (answers_.empty()) co_return Value(scheme_ + "?status=success");
                                  Answer answer = std::move(answers_.front());
                                  answers_.pop_front();
                                  co_return answer(method, arguments);
                                });
  }
  ~FakeVivaApp() { channels().setMethodHandler("viva_wallet_pos/methods", nullptr); }
  FakeVivaApp(const FakeVivaApp&) = delete;
  FakeVivaApp& operator=(const FakeVivaApp&) = delete;

  // The next request is answered with this text (scheme included where the app puts it).
  void answerWith(Value answer) {
    answers_.push_back([answer](const std::string&, const Value&) { return answer; });
  }
  void answerWith(Answer answer) { answers_.push_back(std::move(answer)); }
  // The query part of a callback of this app: "status=success&amount=250".
  void answerQuery(const std::string& query) { answerWith(Value(scheme_ + "?" + query)); }
  // What "getCallbackScheme" answers from now on.
  void schemeAnswers(Value scheme) { schemeOverride_ = std::move(scheme); }

  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.method);
    return names;
  }
  const Call& last(const std::string& method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->method == method) return *it;
    }
    throw std::logic_error("no call of " + method);
  }

  std::vector<Call> calls;

 private:
  Value schemeAnswer() const { return schemeOverride_.is_discarded() ? Value(scheme_) : schemeOverride_; }

  std::string scheme_;
  Value schemeOverride_ = Value(Value::value_t::discarded);
  std::deque<Answer> answers_;
};

}  // namespace vz::testing
