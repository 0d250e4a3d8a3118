// Entry of the end-to-end test programs: opens the display (set up by with-gui-env), lets GLib
// drive the engine's loop, serves the test pages, then runs the tests.
#include "engine/linux/glib_asio_loop.hpp"
#include "tests/e2e/gui_harness.hpp"
#include "tests/e2e/test_page_server.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  vz::e2e::consoleLines();  // capture the debug console from the start
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run through tests/e2e/with-gui-env (ctest does)\n");
    return 1;
  }
  vz::gtk::GlibAsioLoop::install();
  const char* certificates = std::getenv("VAVEDEREZO_E2E_CERTS");
  if (certificates == nullptr) {
    std::fprintf(stderr, "VAVEDEREZO_E2E_CERTS is not set: run through tests/e2e/with-gui-env\n");
    return 1;
  }
  vz::e2e::TestPageServer pages(VAVEDEREZO_E2E_PAGES, certificates);
  vz::e2e::setServerPort(pages.port());
  return RUN_ALL_TESTS();
}
