/*
 * Checks SharedLibrary against the system's C library: a function resolved by name can be called,
 * and a missing library or function throws a runtime_error that names it.
 */
#include "engine/linux/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vz {
namespace {

TEST(SharedLibrary, OpensASystemLibraryAndResolvesItsFunctions) {
  SharedLibrary libc("libc.so.6");
  std::size_t (*length)(const char*) = nullptr;
  libc.resolve(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("receipt"), 7u);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionThrowsNamingIt) {
  try {
    SharedLibrary missing("libvz-no-such-library.so.1");
    FAIL() << "opened a library that does not exist";
  } catch (const std::runtime_error& e) {
    // Only the start is compared, since the reason that follows is not fixed text.
    EXPECT_NE(std::string(e.what()).find("cannot load libvz-no-such-library.so.1: "), std::string::npos) << e.what();
  }
  SharedLibrary libc("libc.so.6");
  int (*function)() = nullptr;
  try {
    libc.resolve(function, "vz_no_such_function");
    FAIL() << "resolved a function that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "libc.so.6 lacks vz_no_such_function");
  }
  // A failed resolve leaves the caller's pointer null.
  EXPECT_EQ(function, nullptr);
}

}  // namespace
}  // namespace vz
