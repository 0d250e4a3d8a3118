// When the page is loaded again after its process died: at once after a single death, later when
// it keeps dying soon after each reload, and behind a local page of our own once it has died four
// times within ten minutes. Pure: the web view host asks it at each death with the loop's clock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace vz::app {

struct PageRecoverySchedule {
  using Duration = std::chrono::steady_clock::duration;
  // The wait before each reload of a sequence of deaths that each came soon after a reload; a
  // sequence longer than this stays at the last wait.
  std::array<Duration, 3> reloadDelays{std::chrono::seconds(0), std::chrono::seconds(5),
                                       std::chrono::seconds(30)};
  // A death this soon after the last reload continues its sequence; a later one starts anew.
  Duration quickDeath = std::chrono::seconds(30);
  // This many deaths within `loopWindow` show the local page that says the page keeps failing.
  std::size_t deathsForFailurePage = 4;
  Duration loopWindow = std::chrono::minutes(10);
  // How often the page is tried again while the local page is shown.
  Duration failingRetry = std::chrono::seconds(60);
};

struct PageRecoveryStep {
  // The page keeps failing: the local page shows until the reload.
  bool showFailurePage = false;
  PageRecoverySchedule::Duration delay{};  // until the page is loaded again

  bool operator==(const PageRecoveryStep&) const = default;
};

class PageRecoveryPolicy {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit PageRecoveryPolicy(PageRecoverySchedule schedule = {});

  // The page's process died at `now`: what to show and when to load the page again. The reload is
  // taken to happen when the step says.
  PageRecoveryStep onPageProcessDied(TimePoint now);

  const PageRecoverySchedule& schedule() const { return schedule_; }

 private:
  PageRecoverySchedule schedule_;
  // The latest deaths, newest last: no more than the count that decides, so a page that dies for
  // ever keeps this small.
  std::array<TimePoint, 8> deaths_{};
  std::size_t deathCount_ = 0;
  std::optional<TimePoint> lastReload_;
  std::size_t sequence_ = 0;  // index of the wait in reloadDelays of the last reload
};

}  // namespace vz::app
