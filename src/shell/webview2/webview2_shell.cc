#include "shell/webview2/webview2_shell.h"

#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_bytes.h"
#include "shell/runtime_text.h"
#include "shell/web_response.h"
#include "shell/window_fit.h"
#include "log/log.h"
#include "platform/own_process.h"

namespace qelvarn {
namespace {

constexpr std::string_view kWebview2ShellLog = "qelvarn_lib::shell";
constexpr wchar_t kWindowClass[] = L"QelvarnWindow";
constexpr wchar_t kDispatchClass[] = L"QelvarnDispatch";
constexpr UINT kWakeMessage = WM_APP + 1;
// The icon of the executable's resources (qelvarn.rc).
constexpr int kIconResource = 1;

// A development build (CMake option QELVARN_UI_DEV_SERVER) loads the page
// from the UI development server of the configuration and keeps the web
// view's developer tools, context menu and browser keys.
#if defined(QELVARN_UI_DEV_SERVER) && QELVARN_UI_DEV_SERVER
constexpr bool kUiDevServer = true;
#else
constexpr bool kUiDevServer = false;
#endif

// The oldest runtime the program accepts: custom schemes (the app's own
// scheme serves the page) need it; an older one shows an empty window.
constexpr wchar_t kMinimumRuntime[] = L"110.0.1587.40";
// Environment creations tried before the player is told the runtime failed
// (a runtime being updated or a data folder briefly held by another process
// fails the first ones), and the wait before each new try.
constexpr int kEnvironmentAttempts = 4;
constexpr UINT kRetryDelayMs = 250;
constexpr UINT_PTR kRetryTimer = 1;
// Posted to the window to start a window move outside the dispatched work.
constexpr UINT kStartDragMessage = WM_APP + 2;

// What the player is told when the web view cannot run.
constexpr std::string_view kMessageTitle = "Qelvarn";
constexpr std::string_view kCannotStart = runtime_text::kCannotStart;
constexpr std::string_view kInstallRuntime = runtime_text::kInstallRuntime;

std::string error_code(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return code;
}

// Shows `text` in a message box, or writes it to standard error for tests.
void tell_player(const std::string& text, bool no_box, HWND owner) {
  if (no_box) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  } else {
    ::MessageBoxW(owner, win::wide(text).c_str(), win::wide(kMessageTitle).c_str(), MB_OK | MB_ICONERROR);
  }
}

// A function of user32 that older Windows versions lack, looked up once.
template <class Fn>
Fn user32_function(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

// The version of Windows that runs the program, as ntdll's RtlGetVersion
// reports it: GetVersionEx answers what the program's manifest declares it
// knows (Windows 10 and 11 only, so an older Windows could pass for 8).
// 0.0 when it cannot be read.
runtime_text::WindowsVersion windows_version() {
  using GetVersion = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto get_version =
      ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get_version || get_version(&info) != 0) return {};
  return {static_cast<unsigned>(info.dwMajorVersion), static_cast<unsigned>(info.dwMinorVersion)};
}

// Whether the primary mouse button (the right one when the player swapped
// them) is down now. A window move asked for by the page is started from a
// posted message, not from an input message of this thread: the press and
// the release went to the web view's own window (the runtime's), so this
// thread's view of the buttons (GetKeyState, brought up to date only as the
// thread takes input messages) may not have seen them. What the system has
// now (GetAsyncKeyState, the physical buttons, hence the swap) decides.
bool primary_button_down() {
  int button = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (::GetAsyncKeyState(button) & 0x8000) != 0;
}

// The DPI of the window's monitor (Windows 10 1607 and later), else the
// system's.
UINT window_dpi(HWND hwnd) {
  static const auto get_dpi_for_window = user32_function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (get_dpi_for_window) {
    if (UINT dpi = get_dpi_for_window(hwnd)) return dpi;
  }
  UINT dpi = 0;
  if (HDC dc = ::GetDC(hwnd)) {
    dpi = static_cast<UINT>(::GetDeviceCaps(dc, LOGPIXELSX));
    ::ReleaseDC(hwnd, dc);
  }
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The page contract of bridge.h talks to
// window.webkit.messageHandlers.qelvarn; in WebView2 the page's channel is
// window.chrome.webview. This script, run before any script of a document,
// gives the main frame the former on top of the latter.
std::string message_handler_script() {
  std::string name(bridge::kMessageHandlerName);
  return "(function(){\n"
         "  if (window.top !== window || !window.chrome || !window.chrome.webview) return;\n"
         "  var channel = window.chrome.webview;\n"
         "  var handler = Object.freeze({ postMessage: function(m){ channel.postMessage(m); } });\n"
         "  var handlers = Object.freeze({ " + name + ": handler });\n"
         "  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }) });\n"
         "})();\n";
}

// The environment options WebView2 reads at creation: the app and asset
// schemes as custom schemes (secure, with a host part), the asset scheme
// reachable from the app's pages.
class SchemeRegistration final : public win::ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
      : ComObject(IID_ICoreWebView2CustomSchemeRegistration), name_(std::move(name)), origins_(std::move(origins)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* out) override { return win::give_string(name_, out); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* out) override { return out ? (*out = TRUE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** out) override {
    if (!count || !out) return E_POINTER;
    *count = 0;
    *out = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < origins_.size(); ++i) {
      if (HRESULT hr = win::give_string(origins_[i], &list[i]); FAILED(hr)) {
        for (size_t j = 0; j < i; ++j) ::CoTaskMemFree(list[j]);
        ::CoTaskMemFree(list);
        return hr;
      }
    }
    *count = static_cast<UINT32>(origins_.size());
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* out) override {
    return out ? (*out = TRUE, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  std::wstring name_;
  std::vector<std::wstring> origins_;
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions() {
    std::wstring app_origin = win::wide(bridge::kAppOrigin);
    schemes_.push_back(win::Com<ICoreWebView2CustomSchemeRegistration>::adopt(
        new SchemeRegistration(win::wide(bridge::kAppScheme), {})));
    schemes_.push_back(win::Com<ICoreWebView2CustomSchemeRegistration>::adopt(
        new SchemeRegistration(win::wide(bridge::kAssetScheme), {app_origin})));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* out) override { return win::give_string(L"", out); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return win::give_string(L"", out); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  // The oldest runtime the program accepts (checked before creation).
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* out) override {
    return win::give_string(kMinimumRuntime, out);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* out) override {
    return out ? (*out = FALSE, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    if (!count || !out) return E_POINTER;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<win::Com<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

// The response headers as WebView2 takes them: "Name: value" lines.
std::wstring header_block(const WebResponse& r) {
  std::string out;
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  return win::wide(out);
}

std::wstring exe_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

namespace win {

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? utf8({text, n}) : std::string();
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? std::string(code) : std::string(code) + " (" + message + ")";
}

}  // namespace win

void show_fatal_message(std::string_view message) {
  std::string text = std::string(kCannotStart) + "une erreur est survenue.\n\n" + std::string(message);
  tell_player(text, platform::raw_env("QELVARN_TEST_NO_MESSAGE_BOX") == std::optional<std::string>("1"), nullptr);
}

// ---- the web-view window ----------------------------------------------------

Result<std::optional<Monitor>, std::string> Webview2Window::current_monitor() {
  if (!hwnd) return Err(std::string("the window does not exist"));
  if (!::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL)) return std::optional<Monitor>();
  UINT dpi = window_dpi(hwnd);
  return std::optional<Monitor>(Monitor{static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI});
}

Status<std::string> Webview2Window::set_zoom(double asked) {
  zoom = asked;
  if (!controller) return Err(std::string("the web view does not exist"));
  if (HRESULT hr = controller->put_ZoomFactor(fitted_zoom(asked, shrink)); FAILED(hr)) return Err(win::hresult_text(hr));
  return Unit{};
}

// ---- the shell --------------------------------------------------------------

Webview2Shell::Webview2Shell(GeneratedContext context, ShellDescription desc)
    : ShellBase(std::move(context), std::move(desc), Events::page) {
  if constexpr (kUiDevServer) use_dev_server_page();

  // Per-monitor DPI awareness (v2) comes from the program's manifest; set
  // here too, before the first window, where the manifest was not read (an
  // awareness already set refuses the call).
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using AwarenessOf = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAwareness = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto current_context = user32_function<GetContext>("GetThreadDpiAwarenessContext");
  auto awareness_of = user32_function<AwarenessOf>("GetAwarenessFromDpiAwarenessContext");
  auto set_awareness = user32_function<SetAwareness>("SetProcessDpiAwarenessContext");
  if (current_context && awareness_of && awareness_of(current_context()) == DPI_AWARENESS_PER_MONITOR_AWARE) {
    // Set by the manifest.
  } else if (set_awareness) {
    if (!set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) && ::GetLastError() != ERROR_ACCESS_DENIED)
      log::warn(kWebview2ShellLog, "per-monitor DPI awareness could not be set",
                {{"error", win::hresult_text(HRESULT_FROM_WIN32(::GetLastError()))}});
  } else {
    log::info(kWebview2ShellLog, "this Windows has no per-monitor DPI awareness (v2); the system's DPI is used");
  }

  // Work handed to the main thread goes through a message-only window of
  // this (the main) thread, so that it also runs inside the system's modal
  // loops (window moves, message boxes).
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW dispatch_class{};
  dispatch_class.cbSize = sizeof dispatch_class;
  dispatch_class.lpfnWndProc = &Webview2Shell::dispatch_proc;
  dispatch_class.hInstance = instance;
  dispatch_class.lpszClassName = kDispatchClass;
  ::RegisterClassExW(&dispatch_class);
  dispatch_hwnd_ = ::CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (!dispatch_hwnd_) fatal("error while running qelvarn application: failed to create the dispatch window");
}

Webview2Shell::~Webview2Shell() {
  if (dispatch_hwnd_) ::DestroyWindow(dispatch_hwnd_);
  if (loader_) ::FreeLibrary(loader_);
}

WebviewWindow* Webview2Shell::webview_window(std::string_view label) {
  if (main_ && main_->label() == label && main_->controller) return main_.get();
  return nullptr;
}

void Webview2Shell::dispatch(std::function<void()> fn) {
  std::lock_guard lock(dispatch_mu_);
  dispatched_.push_back(std::move(fn));
  if (wake_posted_) return;
  // One wake-up message stands for everything queued until it is handled, so
  // the thread's message queue never fills up with work.
  wake_posted_ = ::PostMessageW(dispatch_hwnd_, kWakeMessage, 0, 0) != 0;
}

void Webview2Shell::run_dispatched() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(dispatch_mu_);
    batch.swap(dispatched_);
    wake_posted_ = false;
  }
  for (auto& fn : batch) fn();
}

void Webview2Shell::request_exit(int code) {
  dispatch([this, code] {
    // The web view's processes see their host go and end with it; closing
    // the controller first lets them write their state cleanly.
    if (main_ && main_->controller) main_->controller->Close();
    std::fflush(stdout);
    std::fflush(stderr);
    platform::exit_immediately(code);
  });
}

void Webview2Shell::evaluate_script(std::string script, std::function<void()> done) {
  if (!main_ || !main_->view) {
    if (done) done();
    return;
  }
  // Meant for the document in view: should a newer one have started in the
  // web process meanwhile, the script does nothing there.
  std::wstring text = win::wide(bridge::guarded_script(document_, script));
  // WebView2 calls back on this (the main) thread once the page has run the
  // script, also when it failed or the page went away.
  auto handler = win::handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [done](HRESULT, LPCWSTR) {
        if (done) done();
        return S_OK;
      });
  if (FAILED(main_->view->ExecuteScript(text.c_str(), handler.get())) && done) done();
}

Reply Webview2Shell::window_op(std::string_view op, const nlohmann::json&) {
  if (!main_ || !main_->hwnd) return Err(std::string("window not found"));
  HWND hwnd = main_->hwnd;
  if (op == "minimize") {
    ::ShowWindow(hwnd, SW_MINIMIZE);
  } else if (op == "close") {
    // Goes through WM_CLOSE, so the close handling runs as for any close.
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  } else if (op == "start_dragging") {
    // The move runs the system's modal loop until the button is released:
    // started from the window's own message, not from inside the web view's
    // message event nor from the dispatched work (whatever follows it in the
    // batch would wait for the move). It starts only if the button is still
    // down by then (see kStartDragMessage).
    ::PostMessageW(hwnd, kStartDragMessage, 0, 0);
  } else if (op == "internal_toggle_maximize") {
    // Only a resizable window changes between maximized and normal.
    if (main_->resizable) ::ShowWindow(hwnd, ::IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
  } else {
    return Err(not_found_text("plugin:window|" + std::string(op)));
  }
  return std::string("null");
}

void Webview2Shell::create_window(const WindowConfig& config) {
  main_ = std::make_unique<Webview2Window>(config.label);
  main_->resizable = config.resizable;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Webview2Shell::window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  // What shows under the page's transparent corners: black, next to the
  // page's own near-black background, rather than unpainted memory.
  window_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassExW(&window_class);

  // No system frame: the page draws its own drag strip and buttons. A
  // resizable window keeps a thin band along its edges for resizing
  // (WM_NCHITTEST); the minimize box lets the task bar minimize it.
  DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  if (config.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  // A transparent window gets a transparent web-view background (see
  // configure_view); the top-level window itself stays opaque (see-through
  // corners would need the web view composited by DirectComposition).
  std::wstring title = win::wide(config.title);
  HWND hwnd = ::CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                config.width, config.height, nullptr, nullptr, instance, this);
  if (!hwnd) fatal("error while running qelvarn application: failed to create the window");
  main_->hwnd = hwnd;
  config_width_ = config.width;
  config_height_ = config.height;
  // The configured size is in pixels at 96 dpi, as on every other system:
  // scaled to the DPI of the monitor the window opens on and fitted to its
  // work area, centred. The frame is computed again now that the window
  // handles its messages (no frame).
  place_window(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), window_dpi(hwnd), nullptr);
}

void Webview2Shell::place_window(HMONITOR monitor, UINT dpi, const RECT* suggested) {
  WindowRect area;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor && ::GetMonitorInfoW(monitor, &info))
    area = WindowRect{info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                      info.rcWork.bottom - info.rcWork.top};
  double scale = static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
  // Where the system moves it (the monitor it is dragged to), as it
  // suggests, shrunk only to fit a work area smaller than the suggestion. A
  // suggestion without area (none of the system's) is fitted as at opening.
  WindowFit fit;
  if (suggested && suggested->right > suggested->left && suggested->bottom > suggested->top) {
    WindowRect rect{static_cast<int>(suggested->left), static_cast<int>(suggested->top),
                    static_cast<int>(suggested->right - suggested->left),
                    static_cast<int>(suggested->bottom - suggested->top)};
    fit = fit_suggested(area, rect, main_->shrink, 1.0);
  } else {
    fit = fit_window(area, scale, config_width_, config_height_, 1.0);
  }
  main_->shrink = fit.shrink;
  ::SetWindowPos(main_->hwnd, nullptr, fit.window.x, fit.window.y, fit.window.width, fit.window.height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (fit.shrink < 1.0) {
    log::info(kWebview2ShellLog, "window shrunk to fit the screen",
              {{"width", std::to_string(fit.window.width)},
               {"height", std::to_string(fit.window.height)},
               {"work_area", std::to_string(area.width) + "x" + std::to_string(area.height)},
               {"dpi", std::to_string(dpi)}});
  }
}

void Webview2Shell::find_runtime() {
  std::wstring folder = exe_folder();
  std::wstring loader_path = (folder.empty() ? std::wstring() : folder + L"\\") + L"WebView2Loader.dll";
  loader_ = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader_) fail(Failure::loader_missing, HRESULT_FROM_WIN32(::GetLastError()));
  auto symbol = [this](const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(loader_, name));
  };
  auto available = reinterpret_cast<decltype(&GetAvailableCoreWebView2BrowserVersionString)>(
      symbol("GetAvailableCoreWebView2BrowserVersionString"));
  auto compare = reinterpret_cast<decltype(&CompareBrowserVersions)>(symbol("CompareBrowserVersions"));
  create_environment_ = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      symbol("CreateCoreWebView2EnvironmentWithOptions"));
  if (!available || !compare || !create_environment_)
    fail(Failure::loader_missing, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));

  LPWSTR version = nullptr;
  HRESULT hr = available(nullptr, &version);
  std::string runtime = win::take_string(version);
  if (FAILED(hr) || runtime.empty())
    fail(Failure::runtime_missing, FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  log::info(kWebview2ShellLog, "WebView2 runtime found", {{"version", runtime}});
  // An older runtime would start and show an empty window.
  int order = 0;
  if (HRESULT c = compare(win::wide(runtime).c_str(), kMinimumRuntime, &order); FAILED(c))
    fail(Failure::runtime_failed, c);
  if (order < 0) fail(Failure::runtime_too_old, S_OK, runtime);
}

void Webview2Shell::start_webview() {
  ++environment_attempts_;
  auto options = win::Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
  auto done = win::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* env) { return on_environment(result, env); });
  std::wstring user_data = user_data_.wstring();
  HRESULT hr = create_environment_(nullptr, user_data.empty() ? nullptr : user_data.c_str(), options.get(), done.get());
  if (FAILED(hr)) retry_webview(hr);
}

void Webview2Shell::retry_webview(HRESULT cause) {
  log::warn(kWebview2ShellLog, "the WebView2 runtime did not start",
            {{"error", win::hresult_text(cause)}, {"attempt", std::to_string(environment_attempts_)}});
  if (environment_attempts_ >= kEnvironmentAttempts) fail(Failure::runtime_failed, cause);
  environment_.reset();
  ::SetTimer(main_->hwnd, kRetryTimer, kRetryDelayMs * static_cast<UINT>(environment_attempts_), nullptr);
}

HRESULT Webview2Shell::on_environment(HRESULT result, ICoreWebView2Environment* env) {
  if (FAILED(result) || !env) {
    retry_webview(FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  environment_ = win::Com<ICoreWebView2Environment>::share(env);
  auto done = win::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT r, ICoreWebView2Controller* c) { return on_controller(r, c); });
  if (HRESULT hr = env->CreateCoreWebView2Controller(main_->hwnd, done.get()); FAILED(hr)) retry_webview(hr);
  return S_OK;
}

HRESULT Webview2Shell::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    retry_webview(FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  environment_attempts_ = 0;
  main_->controller = win::Com<ICoreWebView2Controller>::share(controller);
  if (HRESULT hr = controller->get_CoreWebView2(main_->view.put()); FAILED(hr) || !main_->view)
    fail(Failure::runtime_failed, FAILED(hr) ? hr : E_FAIL);
  configure_view();
  resize_view();
  // The setup hook runs once the window and its web view exist and before
  // the page is loaded: nothing the page asks for is served before the state
  // is managed (a web view made again keeps the state). Then the shell's
  // scripts are in place before the first document, the page loads and the
  // window shows.
  if (!setup_done_) {
    if (auto r = desc_.setup(*this); !r) fatal("error encountered during setup hook: " + r.error());
    setup_done_ = true;
  } else {
    main_->set_zoom(main_->zoom);  // the zoom the old web view had
  }
  add_document_scripts([this] {
    const WindowConfig& config = context_.config.windows.front();
    std::string url = page_.start_url(config.url);
    if (page_.is_dev_server()) log::info(kWebview2ShellLog, "loading the UI from its development server", {{"url", url}});
    main_->view->Navigate(win::wide(url).c_str());
  });
  main_->controller->put_IsVisible(minimized_ ? FALSE : TRUE);
  if (!::IsWindowVisible(main_->hwnd)) {
    ::ShowWindow(main_->hwnd, SW_SHOWNORMAL);
    ::SetForegroundWindow(main_->hwnd);
  }
  main_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return S_OK;
}

void Webview2Shell::configure_view() {
  ICoreWebView2* view = main_->view.get();
  const WindowConfig& config = context_.config.windows.front();
  win::Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);
    settings->put_AreDevToolsEnabled(kUiDevServer ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(kUiDevServer ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // The zoom is the program's (DPI compensation), not the keyboard's.
    settings->put_IsZoomControlEnabled(FALSE);
    if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      s3->put_AreBrowserAcceleratorKeysEnabled(kUiDevServer ? TRUE : FALSE);
  }
  if (config.transparent) {
    if (auto c2 = main_->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  }

  EventRegistrationToken token{};
  // The embedded UI on the app scheme and local files on the asset scheme.
  for (std::string scheme : {std::string(bridge::kAppScheme), std::string(bridge::kAssetScheme)}) {
    std::wstring filter = win::wide(scheme + "://*");
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  view->add_WebResourceRequested(
      win::handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_web_resource(args); })
          .get(),
      &token);
  // Only the main frame reaches this event (frames have their own), and the
  // sender's address is checked against the app's pages.
  view->add_WebMessageReceived(
      win::handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); })
          .get(),
      &token);
  // Navigation never leaves the app, in the main frame or in a frame.
  auto refuse_foreign = [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    if (!allow_navigation(win::take_string(uri))) args->put_Cancel(TRUE);
    return S_OK;
  };
  view->add_NavigationStarting(win::handler<ICoreWebView2NavigationStartingEventHandler>(
                                   IID_ICoreWebView2NavigationStartingEventHandler, refuse_foreign)
                                   .get(),
                               &token);
  view->add_FrameNavigationStarting(win::handler<ICoreWebView2NavigationStartingEventHandler>(
                                        IID_ICoreWebView2NavigationStartingEventHandler, refuse_foreign)
                                        .get(),
                                    &token);
  // No new windows: the request is handled by opening nothing.
  view->add_NewWindowRequested(
      win::handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            log::warn(kWebview2ShellLog, "new window refused", {{"uri", win::take_string(uri)}});
            args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  // A renderer that ends or hangs is replaced by reloading the page; a
  // browser process that ends takes the web view with it.
  view->add_ProcessFailed(win::handler<ICoreWebView2ProcessFailedEventHandler>(
                              IID_ICoreWebView2ProcessFailedEventHandler,
                              [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(kind);
                                return S_OK;
                              })
                              .get(),
                          &token);
  // A new document of the main frame has started loading (its navigation was
  // allowed, so it is an app page).
  view->add_ContentLoading(win::handler<ICoreWebView2ContentLoadingEventHandler>(
                               IID_ICoreWebView2ContentLoadingEventHandler,
                               [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                 page_document_started();
                                 return S_OK;
                               })
                               .get(),
                           &token);
}

void Webview2Shell::add_document_scripts(std::function<void()> then) {
  // In order: the page's channel, then the drag regions; `then` runs once
  // both are registered, so every document of the page has them. A script
  // the runtime refuses leaves a page that cannot talk to the program.
  std::wstring channel = win::wide(message_handler_script());
  std::wstring drag = win::wide(bridge::drag_region_script());
  ICoreWebView2* view = main_->view.get();
  auto second = [this, view, drag, then = std::move(then)](HRESULT result, LPCWSTR) mutable {
    if (FAILED(result)) fail(Failure::page_scripts, result);
    auto last = win::handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [this, then = std::move(then)](HRESULT done, LPCWSTR) {
          if (FAILED(done)) fail(Failure::page_scripts, done);
          then();
          return S_OK;
        });
    if (HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(drag.c_str(), last.get()); FAILED(hr))
      fail(Failure::page_scripts, hr);
    return S_OK;
  };
  auto first = win::handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, std::move(second));
  if (HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(channel.c_str(), first.get()); FAILED(hr))
    fail(Failure::page_scripts, hr);
}

// The band along the edges of a resizable window that resizes it, in pixels
// of the window's DPI.
static int resize_band(HWND hwnd) {
  return ::MulDiv(6, static_cast<int>(window_dpi(hwnd)), USER_DEFAULT_SCREEN_DPI);
}

void Webview2Shell::resize_view() {
  // A minimized window has no client area to give (the web view is hidden
  // meanwhile, see WM_SIZE).
  if (!main_ || !main_->controller || minimized_) return;
  RECT bounds{};
  ::GetClientRect(main_->hwnd, &bounds);
  // A resizable window leaves its edge band to the window, which answers
  // the resize hit tests there; a maximized one has no band.
  if (main_->resizable && !::IsZoomed(main_->hwnd)) ::InflateRect(&bounds, -resize_band(main_->hwnd), -resize_band(main_->hwnd));
  if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return;
  main_->controller->put_Bounds(bounds);
}

void Webview2Shell::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The page is gone: a new document starts from scratch (the bridge
      // forgets the old one's listeners when it starts).
      reload_failed_page("the page's renderer ended");
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
      // Reported every few seconds while the renderer does not answer, also
      // when the machine is only busy (the game starting): the page is kept
      // unless it stays unresponsive (hang_watch.h).
      bool stuck = hang_.report(HangWatch::Clock::now());
      auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(hang_.lasted());
      log::warn(kWebview2ShellLog, "the page's renderer does not answer", {{"for_ms", std::to_string(lasted.count())}});
      if (stuck) reload_failed_page("the page's renderer stayed unresponsive");
      return;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The web view is gone: made again once, from a new environment.
      if (recreated_) fail(Failure::browser_ended, S_OK);
      log::warn(kWebview2ShellLog, "the web view's browser process ended; making the web view again");
      recreated_ = true;
      if (main_->controller) main_->controller->Close();
      main_->view.reset();
      main_->controller.reset();
      environment_.reset();
      environment_attempts_ = 0;
      start_webview();
      return;
    default:
      // The runtime replaces its other processes (GPU, utility) itself; a
      // frame's renderer only takes the frame.
      log::warn(kWebview2ShellLog, "a process of the web view failed", {{"kind", std::to_string(kind)}});
      return;
  }
}

void Webview2Shell::reload_failed_page(std::string_view why) {
  hang_.reset();
  if (!main_ || !main_->view) return;
  if (!reloads_.allow(ReloadLimit::Clock::now())) {
    log::error(kWebview2ShellLog, "the page keeps failing; it is no longer reloaded", {{"reason", std::string(why)}});
    return;
  }
  log::warn(kWebview2ShellLog, "reloading the page", {{"reason", std::string(why)}});
  main_->view->Reload();
}

bool Webview2Shell::allow_navigation(const std::string& uri) {
  if (page_.is_app_page(uri)) return true;
  log::warn(kWebview2ShellLog, "navigation refused", {{"uri", uri}});
  return false;
}

void Webview2Shell::page_document_started() {
  // A new document replaces the page (a reload): it starts with none of the
  // old one's listeners or calls. It is numbered before anything else is
  // evaluated in it, so that scripts handed over for the old one are ignored
  // should they reach it.
  if (!main_ || !main_->view) return;
  hang_.reset();  // a renderer that loads a document answers again
  ++document_;
  std::wstring mark = win::wide(bridge::document_script(document_));
  main_->view->ExecuteScript(mark.c_str(), nullptr);
  bridge_->page_started();
}

HRESULT Webview2Shell::on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  win::Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  std::string uri = win::take_string(raw);
  WebResponse r;
  if (uri.starts_with(std::string(bridge::kAppScheme) + ":")) {
    r = app_scheme_response(context_.assets, page_, uri);
  } else if (uri.starts_with(std::string(bridge::kAssetScheme) + ":")) {
    r = asset_scheme_response(asset_scope_, uri);
  } else {
    return S_OK;  // not ours: the web view handles it (and navigation refuses it)
  }
  win::Com<IStream> body =
      win::Com<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()),
                                                   static_cast<UINT>(r.body.size())));
  std::wstring headers = header_block(r);
  std::wstring reason = r.status == 200 ? L"OK" : L"Error";
  win::Com<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), r.status, reason.c_str(), headers.c_str(),
                                                         response.put())))
    args->put_Response(response.get());
  return S_OK;
}

HRESULT Webview2Shell::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Source(&raw);
  std::string source = win::take_string(raw);
  bool local = page_.is_app_page(source);
  if (!local) {
    log::warn(kWebview2ShellLog, "ignoring an IPC message from a foreign page");
    return S_OK;
  }
  LPWSTR text = nullptr;
  std::string message;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
    message = win::take_string(text);
  } else if (SUCCEEDED(args->get_WebMessageAsJson(&text))) {
    message = win::take_string(text);
  } else {
    return S_OK;
  }
  bridge_->handle_message(message, bridge::Caller{main_->label(), local});
  return S_OK;
}

void Webview2Shell::fail(Failure failure, HRESULT cause, const std::string& detail) {
  std::string text;
  switch (failure) {
    case Failure::loader_missing:
      text = std::string(kCannotStart) +
             "le fichier WebView2Loader.dll manque dans le dossier de Qelvarn ou ne peut pas être chargé.\n\n"
             "Réinstallez Qelvarn.";
      break;
    case Failure::runtime_missing:
    case Failure::runtime_too_old:
      // Windows 7 and 8.1 get no runtime recent enough: installing or
      // updating it would not help there.
      text = runtime_text::unusable_runtime(windows_version(), failure == Failure::runtime_too_old ? detail : "",
                                            win::utf8(kMinimumRuntime));
      break;
    case Failure::runtime_failed:
      text = std::string(kCannotStart) + "le runtime Microsoft Edge WebView2 n'a pas pu être lancé (erreur " +
             error_code(cause) + ").\n\n";
      if (cause == E_ACCESSDENIED || cause == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
        text += "Le dossier de données du navigateur intégré n'est pas accessible : " +
                win::utf8(user_data_.wstring()) + "\nVérifiez ses droits, puis relancez Qelvarn.";
      } else if (cause == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
        text += "Une autre instance utilise le même dossier de données avec d'autres options : "
                "fermez-la, puis relancez Qelvarn.";
      } else {
        text += "Redémarrez l'ordinateur, puis relancez Qelvarn ; si cela se reproduit, réinstallez le runtime "
                "Microsoft Edge WebView2.";
      }
      break;
    case Failure::page_scripts:
      text = std::string(kCannotStart) + "le runtime Microsoft Edge WebView2 n'a pas pu préparer la page (erreur " +
             error_code(cause) + ").\n\n" + std::string(kInstallRuntime);
      break;
    case Failure::browser_ended:
      text = "Qelvarn doit s'arrêter : le navigateur intégré (Microsoft Edge WebView2) s'est arrêté de façon "
             "inattendue.\n\nRelancez Qelvarn ; si cela se reproduit, réinstallez le runtime Microsoft Edge "
             "WebView2.";
      break;
  }
  log::error(kWebview2ShellLog, "the web view cannot run",
             {{"error", failure == Failure::runtime_too_old ? detail : win::hresult_text(cause)}});
  std::fflush(stdout);
  tell_player(text, desc_.settings.test_no_message_box, main_ ? main_->hwnd : nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  platform::exit_immediately(1);
}

LRESULT CALLBACK Webview2Shell::dispatch_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (msg == kWakeMessage) {
    if (auto* shell = reinterpret_cast<Webview2Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) shell->run_dispatched();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK Webview2Shell::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<Webview2Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!shell || !shell->main_ || shell->main_->hwnd != hwnd) return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  return shell->on_message(msg, wparam, lparam);
}

LRESULT Webview2Shell::on_message(UINT msg, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = main_->hwnd;
  switch (msg) {
    case WM_NCCALCSIZE:
      // A resizable window keeps WS_THICKFRAME for its resize behaviour but
      // shows no frame: the client area is the whole window.
      if (wparam == TRUE && main_->resizable) return 0;
      break;
    case WM_NCHITTEST:
      if (main_->resizable && !::IsZoomed(hwnd)) {
        POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        RECT r{};
        ::GetWindowRect(hwnd, &r);
        int band = resize_band(hwnd);
        bool left = at.x < r.left + band, right = at.x >= r.right - band;
        bool top = at.y < r.top + band, bottom = at.y >= r.bottom - band;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
      }
      return HTCLIENT;
    case WM_SIZE:
      // Minimized, the web view is hidden (it stops drawing and its page
      // knows it is not seen); restored, it shows again at the new size.
      if (wparam == SIZE_MINIMIZED) {
        minimized_ = true;
        if (main_->controller) main_->controller->put_IsVisible(FALSE);
        return 0;
      }
      if (minimized_) {
        minimized_ = false;
        if (main_->controller) main_->controller->put_IsVisible(TRUE);
      }
      resize_view();
      return 0;
    case WM_TIMER:
      if (wparam == kRetryTimer) {
        ::KillTimer(hwnd, kRetryTimer);
        start_webview();
        return 0;
      }
      break;
    case kStartDragMessage: {
      // The move would follow the pointer until the next release: started
      // once the button is up (a quick click on the drag strip, a release
      // while the program was busy) it would carry the window until the
      // next click.
      if (!primary_button_down()) return 0;
      POINT at{};
      ::GetCursorPos(&at);
      ::ReleaseCapture();
      ::SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
      return 0;
    }
    case WM_QUERYENDSESSION:
      // The session may end; the room is left when it does (WM_ENDSESSION).
      return TRUE;
    case WM_ENDSESSION:
      // The process ends once this returns: the close runs now.
      if (wparam) close_for_session_end();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (main_->controller) main_->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (main_->controller) main_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      // The system suggests the window's rectangle at the new DPI where it
      // moves: taken as it is (shrunk only where larger than that monitor's
      // work area), and the zoom follows the new scale.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      place_window(::MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST), HIWORD(wparam), suggested);
      double scale = static_cast<double>(HIWORD(wparam)) / USER_DEFAULT_SCREEN_DPI;
      desc_.on_window_event(*this, main_->label(), WindowEvent(ScaleFactorChanged{scale}));
      return 0;
    }
    case WM_CLOSE: {
      bool prevented = false;
      if (setup_done_) {
        desc_.on_window_event(*this, main_->label(),
                              WindowEvent(CloseRequested{[&prevented] { prevented = true; }}));
      }
      if (!prevented) ::DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Webview2Shell::close_for_session_end() {
  log::info(kWebview2ShellLog, "the session ends; closing");
  bool prevented = false;
  if (setup_done_) {
    desc_.on_window_event(*this, main_->label(), WindowEvent(CloseRequested{[&prevented] { prevented = true; }}));
  }
  if (!prevented) {
    std::fflush(stdout);
    platform::exit_immediately(0);
  }
  // The close (leaving the room, within its own limit) ends the process
  // from the dispatched work, which this loop runs; past the limit the
  // process ends here all the same.
  auto end = std::chrono::steady_clock::now() + CLOSE_LIMIT + std::chrono::milliseconds(500);
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  log::warn(kWebview2ShellLog, "the close did not end in time; ending at the session's end");
  std::fflush(stdout);
  platform::exit_immediately(0);
}

void Webview2Shell::run() {
  // WebView2 lives in a single-threaded apartment on the main thread.
  if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
    fatal("error while running qelvarn application: COM did not start: " + win::hresult_text(hr));
  if (context_.config.windows.empty()) fatal("no window configured");
  // The web view's profile (caches, storage) is machine-local: the local
  // application-data folder, never the roaming one nor beside the
  // executable (the runtime's choice without a folder); made owner-only here
  // before the runtime fills it. Should the system name no local folder, the
  // configuration folder holds it.
  if (desc_.settings.local_app_data) {
    user_data_ = *desc_.settings.local_app_data / context_.config.identifier / "webview2";
  } else if (auto config = app_config_dir()) {
    user_data_ = *config / "webview2";
  }
  if (!user_data_.empty()) {
    if (auto made = platform::create_dirs(user_data_, platform::kOwnerOnlyFolder); !made)
      log::warn(kWebview2ShellLog, "the web view's data folder could not be made",
                {{"path", platform::path_to_utf8(user_data_)}, {"error", made.error().display()}});
  }
  // The runtime is looked for before any window exists, so that its absence
  // is told the same way wherever the program runs.
  find_runtime();
  create_window(context_.config.windows.front());
  start_webview();
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  std::fflush(stdout);
  platform::exit_immediately(0);
}

}  // namespace qelvarn
