// The presentation-display component for tests: answers "listDisplay" with whatever the test
// set, records what it is asked to show and hand over, and fires display changes on request.
#pragma once

#include "engine/channels.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vz::testing {

class FakePresentationDisplays {
 public:
  // Registers both channels on the process's registry.
  void install();

  // Tells every listener that the set of displays changed.
  void fireChange();
  int activeListeners() const;

  Value listAnswer = Value(R"([{"displayId":0,"flags":0,"rotation":0,"name":"Built-in"}])");
  std::optional<std::int64_t> failShowFor;  // showPresentation fails for this display
  bool failTransfer = false;

  std::vector<Value> shown;        // showPresentation arguments, in order
  std::vector<Value> transferred;  // transferDataToPresentation arguments, in order

 private:
  struct Listener {
    EventSink sink;
    bool active = true;
  };
  std::vector<std::shared_ptr<Listener>> listeners_;
};

}  // namespace vz::testing
