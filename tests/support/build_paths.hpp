// Paths of this build that tests need: files in the clone and programs the build made. Each test
// program defines the ones it uses in one small source that CMake writes (vz_build_paths), so that
// the clone's folder appears on no compile line and the rest of the program compiles the same in
// every clone (a compiler cache shared by clones answers it).
#pragma once

namespace vz::testing::build_paths {

extern const char* const testSupportDir;         // tests/support
extern const char* const windowsSettingsTemplate;  // host/win32/installer/settings.json
extern const char* const linuxSettingsTemplate;  // host/linux/package/settings.json
extern const char* const geoclueMock;            // tests/components/geoclue_mock.py
extern const char* const realGeoclue;            // tests/components/real_geoclue.py
extern const char* const sentryEnvelopeTool;     // tests/tools/sentry_envelope/parse_envelope.mjs
extern const char* const defaultPrinterProfile;  // the printer profile the application ships
extern const char* const crashChild;             // the program that crashes on purpose
extern const char* const headlessRunner;         // vavederezo-headless
extern const char* const virtualPrinter;         // virtual-receipt-printer

}  // namespace vz::testing::build_paths
