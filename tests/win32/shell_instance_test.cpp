// One shell per data folder on Windows: every spelling of a folder names one mutex; a later start
// hands its arguments to the running shell's window; a shell that ended without letting go (its
// thread gone, as a killed process's) leaves the folder to the next start; a shell that does not
// answer is said after the limit.
#include "engine/shell_instance.hpp"
#include "engine/win32/shell_instance_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder name of this test run's own, so runs that overlap in one prefix never meet.
fs::path folderNamed(const std::wstring& name) {
  return fs::temp_directory_path() / (name + L"-" + std::to_wstring(::GetCurrentProcessId()));
}

// Pumps this thread's messages (the running shell's window lives here) until `later` is ready.
template <class T>
T pumpUntilReady(std::future<T>& later) {
  while (later.wait_for(0ms) != std::future_status::ready) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return later.get();
}

TEST(ShellInstanceNameTest, EverySpellingOfAFolderNamesOneShell) {
  const std::wstring name = vz::win32::shellInstanceName(L"C:\\Kassen\\Filiale 1");
  EXPECT_EQ(name.rfind(L"vavederezo-shell-", 0), 0u);
  EXPECT_EQ(name.size(), 17u + 16u);
  for (const wchar_t* spelling : {L"c:\\kassen\\filiale 1", L"C:\\Kassen\\Filiale 1\\", L"C:/Kassen/Filiale 1",
                                  L"C:\\Kassen\\Lager\\..\\Filiale 1", L"C:\\KASSEN\\.\\FILIALE 1"}) {
    EXPECT_EQ(vz::win32::shellInstanceName(spelling), name) << vz::win32::shellInstanceName(spelling);
  }
  for (const wchar_t* other : {L"C:\\Kassen\\Filiale 2", L"C:\\Kassen", L"D:\\Kassen\\Filiale 1"}) {
    EXPECT_NE(vz::win32::shellInstanceName(other), name);
  }
}

TEST(ShellInstanceTest, ALaterStartHandsItsArgumentsToTheRunningShellAndGetsNoClaim) {
  const fs::path folder = folderNamed(L"shell-hand-over");
  auto first = vz::claimDataFolder(folder, {});
  ASSERT_NE(first, nullptr);
  std::vector<vz::HandOver> taken;
  first->onLaterStart([&](const vz::HandOver& handOver) { taken.push_back(handOver); });

  // Another spelling of the same folder.
  const fs::path spelled = fs::path(folder.wstring() + L"\\");
  auto later = std::async(std::launch::async, [&] { return vz::claimDataFolder(spelled, {"--kiosk", "Grüße"}); });
  EXPECT_EQ(pumpUntilReady(later), nullptr);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].pid, static_cast<long long>(::GetCurrentProcessId()));
  EXPECT_EQ(taken[0].arguments, (std::vector<std::string>{"--kiosk", "Grüße"}));
}

TEST(ShellInstanceTest, AShellThatEndedWithoutLettingGoLeavesTheFolderToTheNextStart) {
  const fs::path folder = folderNamed(L"shell-abandoned");
  // Its thread ends holding the mutex, and its window goes with the thread: what a killed
  // shell's process leaves.
  std::unique_ptr<vz::ShellInstance> gone;
  std::thread([&] { gone = vz::claimDataFolder(folder, {}); }).join();
  ASSERT_NE(gone, nullptr);

  auto next = vz::claimDataFolder(folder, {}, 2000ms);
  ASSERT_NE(next, nullptr);
  int taken = 0;
  next->onLaterStart([&](const vz::HandOver&) { ++taken; });
  auto later = std::async(std::launch::async, [&] { return vz::claimDataFolder(folder, {}); });
  EXPECT_EQ(pumpUntilReady(later), nullptr);
  EXPECT_EQ(taken, 1);
}

TEST(ShellInstanceTest, ShellsOfDifferentFoldersRunSideBySide) {
  auto one = vz::claimDataFolder(folderNamed(L"shell-one"), {});
  auto other = vz::claimDataFolder(folderNamed(L"shell-other"), {});
  EXPECT_NE(one, nullptr);
  EXPECT_NE(other, nullptr);
}

TEST(ShellInstanceTest, AShellThatDoesNotAnswerIsSaidAfterTheLimit) {
  const fs::path folder = folderNamed(L"shell-silent");
  // The running shell's thread holds the folder and then waits without reading its messages.
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::promise<void> claimed;
  std::thread running([&] {
    auto instance = vz::claimDataFolder(folder, {});
    claimed.set_value();
    ::WaitForSingleObject(release, INFINITE);
  });
  claimed.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  try {
    vz::claimDataFolder(folder, {}, 400ms);
    ADD_FAILURE() << "claimed or handed over to a shell that does not answer";
  } catch (const vz::ShellClaimError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("the shell already running for the data folder ", 0), 0u) << text;
    EXPECT_NE(text.find(" (pid " + std::to_string(::GetCurrentProcessId()) +
                        ") does not answer within 400 ms; not starting a second one"),
              std::string::npos)
        << text;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
  ::SetEvent(release);
  running.join();
  ::CloseHandle(release);
}

}  // namespace
