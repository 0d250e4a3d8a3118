/*
 * Runs a CUPS scheduler as a child process on files in a fresh temporary folder, and administers
 * it with the command-line tools. The constructor builds the folder, writes both configuration
 * files, starts the scheduler and polls it, so a constructed object is ready for queues. The
 * folder path and the socket inside it tie everything together: the configuration, every client
 * command and the cleanup derive from them.
 */
#include "tests/printing/private_cupsd.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vz::testing {
namespace {

namespace fs = std::filesystem;

// Returns only what the command writes to standard output. The exit status is dropped, and a pipe
// that cannot be opened gives an empty string.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The text itself must not contain a single quote, which would end the quoting early.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

PrivateCupsd::PrivateCupsd() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, and the folder's name is
  // known only afterwards.
  std::string pattern = (fs::temp_directory_path() / "vz-cupsd-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for cupsd");
  dir_ = pattern;
  for (const char* sub : {"conf", "spool", "spool/tmp", "cache", "state", "log"}) fs::create_directories(dir_ / sub);
  // The backends run as an unprivileged user and must reach the spool.
  fs::permissions(dir_, fs::perms::all);
  // Set explicitly because the umask may have narrowed the modes at creation. The conf folder is
  // left out, since the backends do not need it.
  for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log"}) fs::permissions(dir_ / sub, fs::perms::all);
  socket_ = (dir_ / "cups.sock").string();

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // scheduler reads it. The policy asks for no login, which lets lpadmin add queues without a
  // password.
  std::ofstream(dir_ / "conf/cupsd.conf") << "Listen " << socket_ << "\n"
                                          << "LogLevel warn\n"
                                          << "Browsing No\n"
                                          << "DefaultAuthType None\n"
                                          << "WebInterface No\n"
                                          << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  std::ofstream(dir_ / "conf/cups-files.conf") << "ServerRoot " << (dir_ / "conf").string() << "\n"
                                               << "RequestRoot " << (dir_ / "spool").string() << "\n"
                                               << "TempDir " << (dir_ / "spool/tmp").string() << "\n"
                                               << "CacheDir " << (dir_ / "cache").string() << "\n"
                                               << "StateDir " << (dir_ / "state").string() << "\n"
                                               << "ErrorLog " << (dir_ / "log/error_log").string() << "\n"
                                               << "AccessLog " << (dir_ / "log/access_log").string() << "\n"
                                               << "PageLog " << (dir_ / "log/page_log").string() << "\n"
                                               << "SystemGroup root\n"
                                               << "FileDevice No\n";

  std::string conf = (dir_ / "conf/cupsd.conf").string();
  std::string files = (dir_ / "conf/cups-files.conf").string();
  // Not always on the search path of an unprivileged user.
  std::string program = fs::exists("/usr/sbin/cupsd") ? "/usr/sbin/cupsd" : "cupsd";
  // With -f the scheduler stays in the foreground. Otherwise it would detach, and the child
  // process held here would no longer be the one to watch and stop.
  cupsd_ = std::make_unique<ChildProcess>(std::vector<std::string>{program, "-f", "-c", conf, "-s", files},
                                          dir_ / "log" / "cupsd-output");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // lpstat reports "is running" or "is not running"; the search text matches only the first. An
  // empty answer also means trying again.
  while (capture("lpstat -h " + shellQuoted(socket_) + " -r 2>/dev/null").find("is running") == std::string::npos) {
    // A scheduler that has already exited is reported at once, with its log, without waiting out
    // the ten seconds.
    if (!cupsd_->isRunning()) throw std::runtime_error("cupsd ended at start: " + errorLog());
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cupsd did not answer: " + errorLog());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PrivateCupsd::~PrivateCupsd() {
  // The scheduler must be gone before its folder is removed, or it could still write files there.
  // The error code keeps remove_all from throwing out of the destructor.
  cupsd_.reset();  // TERM, and waited for
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void PrivateCupsd::run(const std::string& command) const {
  // capture drops the exit status, so the shell prints it as a last line, such as rc=0 or rc=1.
  // Error output is merged in so that the exception can show it.
  std::string output = capture(command + " 2>&1; echo \"rc=$?\"");
  if (output.find("rc=0\n") == std::string::npos) throw std::runtime_error(command + ": " + output);
}

void PrivateCupsd::addRawQueue(const std::string& name, const std::string& deviceUri) const {
  // The position of -E matters: after -p it enables the queue and lets it accept jobs, while
  // before -p it would ask for encryption.
  run("lpadmin -h " + shellQuoted(socket_) + " -p " + shellQuoted(name) + " -E -v " + shellQuoted(deviceUri));
}

void PrivateCupsd::removeQueue(const std::string& name) const {
  run("lpadmin -h " + shellQuoted(socket_) + " -x " + shellQuoted(name));
}

std::string PrivateCupsd::errorLog() const {
  // If the log does not exist yet, the result is an empty string and no error.
  std::ifstream in(dir_ / "log/error_log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vz::testing
