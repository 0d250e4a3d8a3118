// The script WebView2 runs at the creation of every document: in the top-level document it
// defines window.vavederezo.callHandler, forwards console output and uncaught errors, and reports
// the page's first painted frame; in a frame it does nothing. Every message it posts carries the
// view's secret, which only this script's closure holds.
#pragma once

#include <string>

namespace vz::win32 {

std::string webView2BridgeScript(const std::string& secret);

}  // namespace vz::win32
