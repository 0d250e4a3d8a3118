# The Windows build (cross-built with mingw-w64, see mingw-w64-x86_64.cmake): the header-only
# libraries through a folder of their own, the Windows API level, a static C++ runtime, and
# GoogleTest built from Debian's sources for the tests that run under Wine.

# Only these folders of the build machine's /usr/include may reach the cross compiler: the rest
# are Linux headers that would shadow or contradict mingw-w64's.
set(VZ_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${VZ_CROSS_INCLUDE})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${VZ_CROSS_INCLUDE}/${entry} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${VZ_CROSS_INCLUDE})

# What find_package gives on Linux.
add_library(nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
find_package(Threads REQUIRED)

# Windows 10 API level (the program runs on 7 to 11: newer functions are looked up at run time),
# wide-character Win32 functions, and no min/max macros to break std::min in portable code.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN)
# Asio's Windows headers cast between function pointer types (GetProcAddress results), as Windows
# code does.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-cast-function-type>)
# GCC 12 takes the frame allocation of Asio's coroutines for a mismatched new and delete when it
# inlines them for Windows; the pair is Asio's own.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)

# -O2 rather than -O3: about as fast here, quicker to build, and GCC 12's -O3 reports overflows in
# inlined std::string code that cannot happen.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# The C and C++ runtimes and winpthreads linked in: the program needs no DLL besides its own and
# the system's.
add_link_options(-static -static-libgcc -static-libstdc++)
set(VZ_WIN32_SYSTEM_LIBS ws2_32 mswsock)

if(VAVEDEREZO_BUILD_TESTS)
  set(VZ_GTEST_SOURCES /usr/src/googletest/googletest)
  if(NOT EXISTS ${VZ_GTEST_SOURCES}/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest sources missing in ${VZ_GTEST_SOURCES}: run scripts/install-deps")
  endif()
  add_library(vz_gtest STATIC ${VZ_GTEST_SOURCES}/src/gtest-all.cc ${VZ_GTEST_SOURCES}/src/gtest_main.cc)
  target_include_directories(vz_gtest SYSTEM PUBLIC ${VZ_GTEST_SOURCES}/include PRIVATE ${VZ_GTEST_SOURCES})
  target_compile_options(vz_gtest PRIVATE -w)
  add_library(GTest::gtest_main ALIAS vz_gtest)
endif()
