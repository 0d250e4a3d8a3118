// The COM interfaces of the WebView2 runtime that the browser backend uses, declared from the
// runtime's published ABI: each interface id and the exact order of each vtable. Methods we never
// call keep their place as `unusedN` slots (N: the method's index after IUnknown's three), so the
// methods after them land on the right entries. Only what the backend needs is declared.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace vz::win32::wv2 {

// Receives the registration that an add_ method writes through its last parameter; the eight bytes
// must stay as they are because the runtime fills them directly. The remove_ entries hold
// placeholder slots or are not declared, so a token cannot be handed back through these
// interfaces.
struct EventToken {
  std::int64_t value = 0;
};

// The byte order is part of the ABI: alpha comes first, so opaque red is {255, 255, 0, 0}. A
// COLORREF keeps red in its lowest byte and has no alpha, so it has to be converted field by
// field, not copied.
struct Color {
  BYTE a;
  BYTE r;
  BYTE g;
  BYTE b;
};

// Values of the runtime's enumerations we read or write.
enum PermissionKind : int {
  kPermissionUnknown = 0,
  kPermissionMicrophone = 1,
  kPermissionCamera = 2,
  kPermissionGeolocation = 3,
  kPermissionNotifications = 4,
  kPermissionOtherSensors = 5,
  kPermissionClipboardRead = 6,
  kPermissionMultipleAutomaticDownloads = 7,
  kPermissionFileReadWrite = 8,
  kPermissionAutoplay = 9,
  kPermissionLocalFonts = 10,
  kPermissionMidiSystemExclusive = 11,
  kPermissionWindowManagement = 12,
};

// Travels as a plain int through get_State and put_State of the permission arguments.
// kPermissionDefault is no refusal: it leaves the decision to the runtime's usual behaviour, so
// refusing takes an explicit kPermissionDeny.
enum PermissionState : int { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };

// The runtime's own enumeration goes on past 3, for helper processes such as the GPU process. Code
// that switches on the int from get_ProcessFailedKind needs a branch for values not named here.
enum ProcessFailedKind : int {
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,
  kFrameRenderProcessExited = 3,
};

// Why a process failed (ICoreWebView2ProcessFailedEventArgs2); older runtimes give no reason.
enum ProcessFailedReason : int {
  kProcessFailedUnexpected = 0,
  kProcessFailedUnresponsive = 1,
  kProcessFailedTerminated = 2,
  kProcessFailedCrashed = 3,
  kProcessFailedLaunchFailed = 4,
  kProcessFailedOutOfMemory = 5,
  kProcessFailedProfileDeleted = 6,
};

// Zero means an unknown error, not success. Whether a navigation worked is told by get_IsSuccess
// alone; read this status only after that has answered FALSE.
enum WebErrorStatus : int {
  kErrorUnknown = 0,
  kErrorCertificateCommonNameIsIncorrect = 1,
  kErrorCertificateExpired = 2,
  kErrorClientCertificateContainsErrors = 3,
  kErrorCertificateRevoked = 4,
  kErrorCertificateIsInvalid = 5,
  kErrorServerUnreachable = 6,
  kErrorTimeout = 7,
  kErrorHttpInvalidServerResponse = 8,
  kErrorConnectionAborted = 9,
  kErrorConnectionReset = 10,
  kErrorDisconnected = 11,
  kErrorCannotConnect = 12,
  kErrorHostNameNotResolved = 13,
  kErrorOperationCanceled = 14,
  kErrorRedirectFailed = 15,
  kErrorUnexpectedError = 16,
  kErrorValidAuthenticationCredentialsRequired = 17,
  kErrorValidProxyAuthenticationRequired = 18,
};

// {B96D755E-0319-4E92-A296-23436F46A1FC}
inline constexpr GUID kIidEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// {2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}
inline constexpr GUID kIidEnvironmentOptions = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr GUID kIidEnvironmentCompletedHandler = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr GUID kIidControllerCompletedHandler = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// {C979903E-D4CA-4228-92EB-47EE3FA96EAB}
inline constexpr GUID kIidController2 = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// {E562E4F0-D7FA-43AC-8D71-C05150499F00} and the later versions of the settings.
inline constexpr GUID kIidSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// Ask for this id with QueryInterface before calling slots 18 and 19 (the user agent). The pointer
// from get_Settings is only promised to reach slot 17, and a runtime too old for an id answers
// E_NOINTERFACE.
inline constexpr GUID kIidSettings2 = {0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
// Covers slots 20 and 21, the browser accelerator keys.
inline constexpr GUID kIidSettings3 = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
// Covers slots 22 to 25, password autosave and general autofill.
inline constexpr GUID kIidSettings4 = {0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
// Covers slots 26 and 27, pinch zoom.
inline constexpr GUID kIidSettings5 = {0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
// Covers slots 32 and 33. Each settings version extends the one before, so a pointer obtained with
// this id also serves all the lower slots. Versions 6 and 7 have no id here because their slots
// are placeholders.
inline constexpr GUID kIidSettings8 = {0x9e6b0e8f, 0x86ad, 0x4e81, {0x81, 0x47, 0xa9, 0xb5, 0xed, 0xb6, 0x86, 0x50}};
// {FDF8B738-EE1E-4DB2-A329-8D7D7B74D792}
inline constexpr GUID kIidNavigationCompletedEventArgs2 = {0xfdf8b738, 0xee1e, 0x4db2, {0xa3, 0x29, 0x8d, 0x7d, 0x7b, 0x74, 0xd7, 0x92}};
// {4DAB9422-46FA-4C3E-A5D2-41D2071D3680}
inline constexpr GUID kIidProcessFailedEventArgs2 = {0x4dab9422, 0x46fa, 0x4c3e, {0xa5, 0xd2, 0x41, 0xd2, 0x07, 0x1d, 0x36, 0x80}};
// Event and completion handlers (objects of ours that the runtime calls).
inline constexpr GUID kIidNavigationStartingEventHandler = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// This handler and the next two share one C++ type, EventHandler<IUnknown>, so the type cannot
// tell which id an object's QueryInterface should answer to. The id has to be chosen together with
// the add_ method the object is passed to.
inline constexpr GUID kIidContentLoadingEventHandler = {0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
inline constexpr GUID kIidSourceChangedEventHandler = {0x3c067f9f, 0x5388, 0x4772, {0x8b, 0x48, 0x79, 0xf7, 0xef, 0x1a, 0xb3, 0x7c}};
inline constexpr GUID kIidHistoryChangedEventHandler = {0xc79a420c, 0xefd9, 0x4058, {0x92, 0x95, 0x3e, 0x8b, 0x4b, 0xca, 0xb6, 0x45}};
inline constexpr GUID kIidNavigationCompletedEventHandler = {0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID kIidPermissionRequestedEventHandler = {0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID kIidProcessFailedEventHandler = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID kIidWebMessageReceivedEventHandler = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidNewWindowRequestedEventHandler = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// This id and the next both belong to ScriptCompletedHandler, yet they are different COM
// interfaces: here the value is the script's result as JSON, there it is the id of the registered
// script.
inline constexpr GUID kIidExecuteScriptCompletedHandler = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID kIidAddScriptCompletedHandler = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// Declared ahead because the handler templates and their aliases name these types before their
// vtables are defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// Placeholder for a vtable entry we never call.
#define VZ_WV2_UNUSED(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0

// Versions 1 to 8 of the settings laid out as one flat vtable, which works because each version
// only appends to the previous one. Slots count from 0 after IUnknown's three entries:
// put_IsPinchZoomEnabled is slot 27, so vtable entry 30. The compiler accepts a call to any slot;
// only a successful QueryInterface for the matching version shows that the object has it.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
  // While this is off, the page's posted messages do not reach add_WebMessageReceived handlers.
  // Changed settings take effect with the next navigation, so set them before the first Navigate.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) = 0;
  // ICoreWebView2Settings2
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) = 0;
  // ICoreWebView2Settings3
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL) = 0;
  // ICoreWebView2Settings4
  virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL) = 0;
  // ICoreWebView2Settings5
  virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL) = 0;
  // ICoreWebView2Settings6 (swipe navigation) and 7 (PDF toolbar)
  VZ_WV2_UNUSED(28);
  // Slots 28 to 31 are two get/put pairs. Leaving one out would move
  // get_IsReputationCheckingRequired from 32 to 31, and a call would run a PDF toolbar setter with
  // a BOOL pointer as its value.
  VZ_WV2_UNUSED(29);
  VZ_WV2_UNUSED(30);
  VZ_WV2_UNUSED(31);
  // ICoreWebView2Settings8
  virtual HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL) = 0;
};

// Valid for the length of the handler's Invoke; a handler that wants to keep the object must
// AddRef it.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // As with the other LPWSTR* getters that the runtime implements, the string is allocated for the
  // caller, who releases it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) = 0;
  VZ_WV2_UNUSED(3);  // get_RequestHeaders
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) = 0;
  // Has to be called before Invoke returns, since the navigation proceeds or stops on the value
  // found then.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) = 0;
  // The same id comes back in the completed event, which pairs the two when navigations overlap. A
  // redirect raises the starting event again under the same id.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) = 0;
};

// Slots 0 to 2 exist on every version; get_HttpStatusCode, slot 3, may be called only on a pointer
// queried with kIidNavigationCompletedEventArgs2.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) = 0;
  // ICoreWebView2NavigationCompletedEventArgs2
  virtual HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int*) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(int*) = 0;
  // Takes a PermissionState value. The runtime reads the decision when Invoke returns, so it must
  // be set inside the handler.
  virtual HRESULT STDMETHODCALLTYPE put_State(int) = 0;
};

// get_Reason lies beyond the first version's vtable: on a runtime without the second version the
// call would read past its end, so query kIidProcessFailedEventArgs2 first.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int*) = 0;
  // ICoreWebView2ProcessFailedEventArgs2 (later slots unused)
  virtual HRESULT STDMETHODCALLTYPE get_Reason(int*) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;
  // The message is JSON text whatever the page posted: the string hi arrives with its quotation
  // marks, as "hi", and has to be parsed before it is compared.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;
  VZ_WV2_UNUSED(1);  // put_NewWindow
  VZ_WV2_UNUSED(2);  // get_NewWindow
  // With TRUE and no window supplied (slot 1 is not callable here), the runtime opens no window of
  // its own, and the handler decides what becomes of the address.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL) = 0;
};

// An event handler of ours: Invoke(sender, arguments).
template <class Args>
struct EventHandler : IUnknown {
  // Sits directly after IUnknown's three entries, where the runtime expects it, so no virtual
  // method may be declared before it. Both pointers are borrowed for the call. A C++ exception
  // must not leave an implementation, because the caller is across a COM boundary.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, Args* args) = 0;
};

// A completion handler of ours: Invoke(result code, value).
template <class Value>
struct CompletedHandler : IUnknown {
  // Check the result first: after a failure the value may be null. An interface pointer must be
  // given an AddRef to outlive the call, and a string must be copied.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Value value) = 0;
};

using EnvironmentCompletedHandler = CompletedHandler<ICoreWebView2Environment*>;
using ControllerCompletedHandler = CompletedHandler<ICoreWebView2Controller*>;
using ScriptCompletedHandler = CompletedHandler<LPCWSTR>;

// Slots run without a gap from 0 to 41, and a placeholder's number shows the position it must
// keep. Like the other interfaces here it has no virtual destructor, since that would add vtable
// entries: objects are let go with Release, never with delete.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;
  // Returns once the navigation is requested, not when the page has loaded; the outcome arrives
  // through add_NavigationCompleted.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(EventHandler<ICoreWebView2NavigationStartingEventArgs>*, EventToken*) = 0;
  VZ_WV2_UNUSED(5);
  // The arguments are typed as plain IUnknown here and for the two events below, so a handler
  // learns that something happened and reads details from the view, such as get_Source or
  // get_CanGoBack.
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(EventHandler<IUnknown>*, EventToken*) = 0;
  VZ_WV2_UNUSED(7);
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(EventHandler<IUnknown>*, EventToken*) = 0;
  VZ_WV2_UNUSED(9);
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(EventHandler<IUnknown>*, EventToken*) = 0;
  VZ_WV2_UNUSED(11);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(EventHandler<ICoreWebView2NavigationCompletedEventArgs>*, EventToken*) = 0;
  VZ_WV2_UNUSED(13);
  // Takes the same handler interface as add_NavigationStarting, so
  // kIidNavigationStartingEventHandler serves both. It reports navigations of frames inside the
  // page, not of the page itself.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(EventHandler<ICoreWebView2NavigationStartingEventArgs>*, EventToken*) = 0;
  VZ_WV2_UNUSED(15);
  VZ_WV2_UNUSED(16);  // add_FrameNavigationCompleted
  VZ_WV2_UNUSED(17);
  VZ_WV2_UNUSED(18);  // add_ScriptDialogOpening
  VZ_WV2_UNUSED(19);
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(EventHandler<ICoreWebView2PermissionRequestedEventArgs>*, EventToken*) = 0;
  VZ_WV2_UNUSED(21);
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(EventHandler<ICoreWebView2ProcessFailedEventArgs>*, EventToken*) = 0;
  VZ_WV2_UNUSED(23);
  // Applies to documents created after the registration, not to the one already loaded, so wait
  // for the completion before the Navigate that needs the script.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, ScriptCompletedHandler*) = 0;
  VZ_WV2_UNUSED(25);
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ScriptCompletedHandler*) = 0;
  VZ_WV2_UNUSED(27);  // CapturePreview
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The text must be valid JSON, or the call fails; a plain string has to be quoted and escaped
  // first.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) = 0;
  VZ_WV2_UNUSED(30);  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(EventHandler<ICoreWebView2WebMessageReceivedEventArgs>*, EventToken*) = 0;
  VZ_WV2_UNUSED(32);
  VZ_WV2_UNUSED(33);  // CallDevToolsProtocolMethod
  VZ_WV2_UNUSED(34);  // get_BrowserProcessId
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;
  VZ_WV2_UNUSED(36);  // get_CanGoForward
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  VZ_WV2_UNUSED(38);  // GoForward
  VZ_WV2_UNUSED(39);  // GetDevToolsProtocolEventReceiver
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(EventHandler<ICoreWebView2NewWindowRequestedEventArgs>*, EventToken*) = 0;
};

// Slots 0 to 22 belong to the first version and 23 and 24 to the second, which needs a
// QueryInterface with kIidController2.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;
  // The rectangle is passed by value and measured in the parent window's client area, so it must
  // be set again when the parent is resized.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
  VZ_WV2_UNUSED(4);   // get_ZoomFactor
  VZ_WV2_UNUSED(5);   // put_ZoomFactor
  VZ_WV2_UNUSED(6);   // add_ZoomFactorChanged
  VZ_WV2_UNUSED(7);   // remove_ZoomFactorChanged
  VZ_WV2_UNUSED(8);   // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  VZ_WV2_UNUSED(10);  // add_MoveFocusRequested
  VZ_WV2_UNUSED(11);
  VZ_WV2_UNUSED(12);  // add_GotFocus
  VZ_WV2_UNUSED(13);
  VZ_WV2_UNUSED(14);  // add_LostFocus
  VZ_WV2_UNUSED(15);
  VZ_WV2_UNUSED(16);  // add_AcceleratorKeyPressed
  VZ_WV2_UNUSED(17);
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
  // To be called when the host window moves; otherwise popups and other windows that the browser
  // places by screen position can appear at the old place.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Hands out a counted reference that the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2**) = 0;
  // ICoreWebView2Controller2
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  // Completes later through the handler, on the calling thread's message loop; blocking that
  // thread to wait for the controller would keep the completion from arriving.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler*) = 0;
  VZ_WV2_UNUSED(1);  // CreateWebResourceResponse
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) = 0;
};

// Implemented by us: the options the environment is created with.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // Here the roles are reversed: the runtime calls the getters and frees the strings, so an
  // implementation must return memory from CoTaskMemAlloc, not a pointer to its own buffer. All
  // eight methods need a body, as none is a placeholder.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) = 0;
};

#undef VZ_WV2_UNUSED

// The runtime client library's creation entry ("CreateWebViewEnvironmentWithOptionsInternal"):
// (use our own loader, runtime kind 0 = installed, user-data folder, options, completion).
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(BOOL, int, LPCWSTR, IUnknown*,
                                                          EnvironmentCompletedHandler*);

}  // namespace vz::win32::wv2
