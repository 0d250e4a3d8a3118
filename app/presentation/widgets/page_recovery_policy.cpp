/*
 * Works out, from the times of earlier deaths alone, how long the next reload waits and whether
 * the failure page shows. Each answer also records when that reload is due, and the next death is
 * measured against it.
 */
#include "app/presentation/widgets/page_recovery_policy.hpp"

#include <algorithm>

namespace vz::app {

PageRecoveryPolicy::PageRecoveryPolicy(PageRecoverySchedule schedule) : schedule_(schedule) {
  // Kept within what the fixed record of deaths holds.
  schedule_.deathsForFailurePage = std::clamp<std::size_t>(schedule_.deathsForFailurePage, 1, deaths_.size());
}

PageRecoveryStep PageRecoveryPolicy::onPageProcessDied(TimePoint now) {
  // Remember this death; only the latest `deathsForFailurePage` ones can decide.
  if (deathCount_ == schedule_.deathsForFailurePage) {
    std::rotate(deaths_.begin(), deaths_.begin() + 1, deaths_.begin() + deathCount_);
    --deathCount_;
  }
  deaths_[deathCount_++] = now;

  // With the default schedule, deaths at 0, 10, 20 and 60 s give waits of 0, 5 and 30 s, then the
  // failure page with 60 s.
  bool quick = lastReload_ && now - *lastReload_ < schedule_.quickDeath;
  sequence_ = quick ? std::min(sequence_ + 1, schedule_.reloadDelays.size() - 1) : 0;

  PageRecoveryStep step;
  bool keepsFailing = deathCount_ == schedule_.deathsForFailurePage && now - deaths_[0] < schedule_.loopWindow;
  if (keepsFailing) {
    step.showFailurePage = true;
    step.delay = schedule_.failingRetry;
  } else {
    step.delay = schedule_.reloadDelays[sequence_];
  }
  lastReload_ = now + step.delay;
  return step;
}

}  // namespace vz::app
