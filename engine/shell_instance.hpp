// One shell per data folder: the browser data, the preferences and the ports belong to the shell
// that claimed the folder. A later start with the same folder hands its arguments to that shell,
// which raises its window, and ends. Linux: a lock on a file in the folder and a local socket
// beside it; Windows: a mutex named after the folder and a message to the running shell's window.
// The system lets go of both when a shell ends, however it ends, so a killed shell never blocks
// the next start.
#pragma once

#include "engine/shell_hand_over.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz {

// This process's claim on its data folder, held until the object goes (in the shell: for the
// process's life).
class ShellInstance {
 public:
  using LaterStartHandler = std::function<void(const HandOver&)>;
  virtual ~ShellInstance() = default;
  // Runs on the loop (Windows: in the window procedure) for each later start, after its line is
  // logged and before the later start is answered: the host raises its window there.
  virtual void onLaterStart(LaterStartHandler handler) = 0;
};

// A start that can neither claim its data folder nor reach the shell that holds it; the text says
// why, with the folder's path.
class ShellClaimError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a later start tries to reach the running shell (which may itself be starting, or
// ending) before it gives up and says so.
inline constexpr std::chrono::milliseconds kHandOverLimit{3000};

// Claims `folder` (created when missing) for this process and answers the claim; or hands
// `arguments` to the shell already running for it and answers none: this start then ends with 0.
// Throws ShellClaimError when the folder's lock cannot be taken at all, or when the shell that
// holds it does not answer within `limit`. Blocks for at most `limit`; call before the loop runs.
std::unique_ptr<ShellInstance> claimDataFolder(const std::filesystem::path& folder,
                                               const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds limit = kHandOverLimit);

}  // namespace vz
