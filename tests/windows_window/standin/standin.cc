// A stand-in WebView2 runtime for the window tests under Wine, built as
// WebView2Loader.dll and put beside qelvarn.exe. It exports what the loader
// exports and implements the runtime's objects the shell uses (environment,
// controller, web view, settings, web resource requests and responses, web
// messages of the main frame and of frames, navigation and content-loading
// events, document scripts, ExecuteScript, process failures); everything
// else answers E_NOTIMPL.
//
// It runs no page. Instead it talks to the test over one TCP connection to
// 127.0.0.1:<QELVARN_STANDIN_PORT>, one JSON object per line each way:
// records of what the shell did go out ({"ev": ...}), commands for what the
// page or the runtime does come in ({"cmd": ...}) and run on the thread of
// the shell's windows, as the runtime's events do. See the protocol below.
//
// Start-time behaviour comes from the environment:
//   QELVARN_STANDIN_VERSION     the runtime's version ("" or "none": no runtime)
//   QELVARN_STANDIN_ENV_FAIL    "0x8007...:N": the first N environment
//                               creations complete with that error
//   QELVARN_STANDIN_SCRIPT_FAIL "1": AddScriptToExecuteOnDocumentCreated fails
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview2_stubs.h"

using nlohmann::json;

namespace {

// ---- text -------------------------------------------------------------------

std::string utf8(const wchar_t* text) {
  // Null and empty input return early, without calling the converter. With a length of -1 the
  // converter counts the terminator, so n is one more than the bytes of text. The string is sized
  // n - 1 and the second call writes all n bytes: the last of them is the terminator, which lands
  // in the string's own closing slot.
  if (!text || !*text) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The length is passed explicitly, so the converter neither reads nor writes a terminator, and n
// is exactly the number of UTF-16 units in the result.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Hands a string out the way the WebView2 interfaces return strings: in memory from
// CoTaskMemAlloc, which the receiver frees with CoTaskMemFree. A null `out` gets E_POINTER and
// nothing is allocated. An empty text still yields a one-unit buffer that holds only the
// terminator.
HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  // The count is in wide characters plus one for the terminator, times the size of one character,
  // giving bytes.
  auto* p = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = L'\0';
  *out = p;
  return S_OK;
}

// Lets callers pass UTF-8 fields and literals directly; they are converted to UTF-16 first.
HRESULT give(const std::string& text, LPWSTR* out) { return give(wide(text), out); }

// The counterpart of give() for strings the program hands over: convert to UTF-8, then free with
// CoTaskMemFree. A null pointer is allowed and yields an empty string with nothing freed.
std::string take(LPWSTR text) {
  std::string out = utf8(text);
  if (text) ::CoTaskMemFree(text);
  return out;
}

// Only an unset variable yields `fallback`. A variable that is set but empty yields "".
std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Base64 with '=' padding, so that binary response bodies fit in a JSON record. Example: 4 bytes
// run the loop once (i = 0, since 0 + 2 < 4), leaving i = 3. Then 3 + 1 == 4, so the single byte
// left gives two characters and "==", 8 characters in all.
std::string base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // `i + 2 < size` holds only while three whole bytes remain. A tail of one or two bytes is left
  // for the padded cases below.
  for (; i + 2 < bytes.size(); i += 3) {
    // The three bytes are packed into 24 bits. Each 6-bit slice, taken from the top down, indexes
    // the 64-character table.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  // One byte left: its 8 bits fill the first 6-bit slice and 2 bits of the second, whose other 4
  // bits are zero. Two characters follow, then "==".
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left: 16 bits span three slices, the last padded with zero bits. Three characters
    // follow, then one '='.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

// ---- the test's channel -----------------------------------------------------

constexpr UINT kRunMessage = WM_APP + 7;

// Links this runtime to the test. Records go out over one loopback TCP socket as JSON lines.
// Commands come in on a reader thread, are queued, and are drained on the main thread by a hidden
// message-only window. post() also lets the runtime objects defer their own callbacks the same
// way, so everything the shell sees runs from its message loop.
class Channel {
 public:
  static Channel& get() {
    // The object is never deleted, so threads still sending records or posting work during process
    // exit never reach a destroyed object.
    static Channel* channel = new Channel();  // lives as long as the process
    return *channel;
  }

  // Sends one record (any thread).
  void record(json ev) {
    // One lock covers the whole line, so records sent from different threads at once never
    // interleave inside a line.
    std::lock_guard lock(send_mu_);
    // With no connection (no port given, or connect failed) records are dropped without error, and
    // the shell's calls still succeed.
    if (sock_ == INVALID_SOCKET) return;
    // The replace error handler substitutes invalid UTF-8 in strings, such as script text, instead
    // of letting dump() throw inside a COM call.
    std::string line = ev.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // send() may take fewer bytes than offered, so the loop resends the remainder. On an error it
    // gives up, possibly mid-line.
    for (size_t off = 0; off < line.size();) {
      int n = ::send(sock_, line.data() + off, static_cast<int>(line.size() - off), 0);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  // Runs `fn` later on the thread that first called start() (the shell's
  // main thread), from its message loop, as the runtime's callbacks run.
  void post(std::function<void()> fn) {
    {
      // The queue is shared by the reader thread, the repeating process-failure thread and
      // main-thread callers, so every access holds queue_mu_.
      std::lock_guard lock(queue_mu_);
      queue_.push_back(std::move(fn));
    }
    ::PostMessageW(hwnd_, kRunMessage, 0, 0);
  }

  // On the main thread, at the first call of an export.
  void start() {
    // Every export calls start() through start_channel(), so only the first call sets anything up.
    // Later calls return at once.
    if (started_) return;
    started_ = true;
    // The window class exists only so that kRunMessage reaches proc(), which drains the queue.
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Channel::proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QelvarnStandinRuntime";
    ::RegisterClassW(&wc);
    // HWND_MESSAGE makes a message-only window, never shown. It belongs to the calling thread, so
    // posted work runs on the thread that first called an export.
    hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Without a port the message window still exists, so post() keeps working. Only the socket is
    // missing, and records are dropped.
    std::string port = env("QELVARN_STANDIN_PORT");
    if (port.empty()) return;
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    // A plain TCP stream socket. The test listens on the loopback address at the given port.
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // the test, on this machine only
    // atoi turns a non-numeric port into 0, and connecting to port 0 fails, which leaves the
    // channel without a socket.
    addr.sin_port = htons(static_cast<u_short>(std::atoi(port.c_str())));
    // On a failed connect the socket is closed and sock_ stays invalid, so no records are sent and
    // no commands are read.
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::closesocket(s);
      return;
    }
    // sock_ is set before the reader thread starts, so that thread always sees the connected
    // socket.
    sock_ = s;
    // The reader is detached and runs until the connection ends. Nothing ever joins it.
    std::thread([this] { read_commands(); }).detach();
  }

  // What runs a command (set by the runtime below).
  std::function<void(const json&)> on_command;

 private:
  // Windows needs a plain function as the window procedure, so the procedure reaches the singleton
  // through get(). Every other message goes to DefWindowProcW.
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == kRunMessage) {
      get().run_queued();
      return 0;
    }
    return ::DefWindowProcW(h, msg, w, l);
  }

  // Drains the whole queue on each kRunMessage, releasing the lock before each call. A function
  // may then post more work, which this same drain runs, and the extra kRunMessage it posts later
  // finds the queue empty and returns at once. Functions run in the order they were posted.
  void run_queued() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(queue_mu_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  // A single recv may hold part of a line or several lines, so bytes collect in `buffer` and only
  // complete lines are taken off it. The rest waits for the next chunk.
  void read_commands() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      int n = ::recv(sock_, chunk, sizeof chunk, 0);
      // A closed connection or a receive error ends the reader, after which no more commands
      // arrive.
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        // Parsing without exceptions: a line that is not JSON is skipped and the reader goes on.
        json cmd = json::parse(line, nullptr, false);
        if (cmd.is_discarded()) continue;
        // The command is captured by value and handed over to the main thread. on_command is
        // checked when the job runs, not when it is queued.
        post([this, cmd] {
          if (on_command) on_command(cmd);
        });
      }
    }
  }

  bool started_ = false;
  HWND hwnd_ = nullptr;
  SOCKET sock_ = INVALID_SOCKET;
  std::mutex send_mu_;
  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
};

// Shorthand used by every object below: it sends one record through the singleton channel.
void record(json ev) { Channel::get().record(std::move(ev)); }

// ---- COM plumbing -----------------------------------------------------------

// IUnknown for an object answering the interfaces `iids` (IUnknown aside).
template <class Base>
class Object : public Base {
 public:
  // The count starts at 1, so a new object belongs to whoever made it. That is why the code adopts
  // fresh objects with Ref(new X, false), and why CreateWebResourceResponse hands its new object
  // out without an AddRef.
  explicit Object(std::initializer_list<IID> iids) : iids_(iids) {}
  virtual ~Object() = default;
  // Answers IUnknown and each listed IID with the same Base pointer, adding one reference. Any
  // other IID gets a null out pointer and E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID& iid : iids_) known = known || IsEqualIID(riid, iid);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Base*>(this);
    this->AddRef();
    return S_OK;
  }
  // The count is atomic, so references taken and dropped on the reader or failure threads keep it
  // right.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The object deletes itself when the count reaches zero. The returned count is taken before the
  // delete, so `left` never reads freed memory.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<IID> iids_;
  std::atomic<ULONG> refs_{1};
};

// A minimal owning COM pointer. By default it adds a reference to what it is given. With add =
// false it adopts one the caller already owns, such as a new Object's initial count of 1.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p, bool add = true) : p_(p) {
    if (p_ && add) p_->AddRef();
  }
  // Copying adds a reference, so a Ref captured by value in a posted lambda keeps its object alive
  // until the job has run.
  Ref(const Ref& o) : Ref(o.p_) {}
  // Copy-and-swap: the copy takes the new reference, and its destructor releases the old pointer.
  // Assigning a Ref to itself therefore leaves the count unchanged.
  Ref& operator=(const Ref& o) {
    Ref copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The handlers of one event, by token.
template <class H>
class Handlers {
 public:
  // Tokens count up from 1 and are never reused, so removing an old token cannot remove a newer
  // handler. Each handler stored here gets a reference.
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++next_;
    list_.emplace_back(next_, Ref<H>(handler));
    return S_OK;
  }
  // Removing a token that is not present is a no-op and still returns S_OK.
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& e) { return e.first == token.value; });
    return S_OK;
  }
  // A copy: a handler may add or remove handlers.
  std::vector<Ref<H>> all() const {
    // The handler list is copied into a snapshot, so a handler that adds or removes handlers does
    // not disturb the list being walked.
    std::vector<Ref<H>> out;
    for (const auto& e : list_) out.push_back(e.second);
    return out;
  }
  // Lets process_failed() report whether anyone was listening before it calls the handlers.
  bool empty() const { return list_.empty(); }

 private:
  int64_t next_ = 0;
  std::vector<std::pair<int64_t, Ref<H>>> list_;
};

// ---- behaviour of the runtime -------------------------------------------------

// "a.b.c.d" compared part by part as numbers (-1, 0, 1).
int compare_versions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    size_t i = 0;
    // The `<=` lets a final part after the last dot be read. For "1.2": i = 0 reads 1, i = 2 reads
    // 2, and i = 4 ends the loop. A trailing dot adds a 0 part.
    while (i <= v.size()) {
      size_t dot = v.find('.', i);
      if (dot == std::string::npos) dot = v.size();
      out.push_back(std::atol(v.substr(i, dot - i).c_str()));
      i = dot + 1;
    }
    while (out.size() < 4) out.push_back(0);
    return out;
  };
  auto x = parts(a), y = parts(b);
  for (size_t i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// With QELVARN_STANDIN_VERSION unset, the default version is reported. "none" and an empty value
// both give "", which the exports treat as no runtime installed.
std::string runtime_version() {
  std::string v = env("QELVARN_STANDIN_VERSION", "120.0.2210.91");
  return v == "none" ? std::string() : v;
}

// ---- settings ---------------------------------------------------------------

class Settings final : public Object<StubICoreWebView2Settings3> {
 public:
  // Nothing is stored here: each put_ only records the setting's name and value. The test
  // therefore sees which settings the shell chose, and in what order.
  Settings()
      : Object({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3}) {}
// `!!v` turns any nonzero BOOL into JSON true, so a value such as 2 is not recorded as a number.
#define STANDIN_BOOL(Name)                                        \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {         \
    record({{"ev", "setting"}, {"name", #Name}, {"value", !!v}}); \
    return S_OK;                                                  \
  }
  STANDIN_BOOL(IsScriptEnabled)
  STANDIN_BOOL(IsWebMessageEnabled)
  STANDIN_BOOL(AreDefaultScriptDialogsEnabled)
  STANDIN_BOOL(IsStatusBarEnabled)
  STANDIN_BOOL(AreDevToolsEnabled)
  STANDIN_BOOL(AreDefaultContextMenusEnabled)
  STANDIN_BOOL(AreHostObjectsAllowed)
  STANDIN_BOOL(IsZoomControlEnabled)
  STANDIN_BOOL(IsBuiltInErrorPageEnabled)
  STANDIN_BOOL(AreBrowserAcceleratorKeysEnabled)
#undef STANDIN_BOOL
};

// ---- web resources ----------------------------------------------------------

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  // Carries only the URI. The method is always reported as GET, whatever the request was.
  explicit Request(std::string uri) : Object({IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give(std::string("GET"), out); }

 private:
  std::string uri_;
};

// The Ref member adds a reference to the content stream, so the response keeps it alive. A null
// stream is allowed.
class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Object({IID_ICoreWebView2WebResourceResponse}),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  // Returns the stream with a new reference, or null with S_OK when there is no content.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = content_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return out ? (*out = status_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return give(reason_, out); }

  // Rewinds the stream and reads it to the end, leaving it positioned there. Reads stop at the
  // first failed or empty read. The body goes out as base64, and `size` gives the byte count.
  json describe() const {
    std::string bytes;
    if (content_) {
      LARGE_INTEGER zero{};
      content_->Seek(zero, STREAM_SEEK_SET, nullptr);
      char chunk[65536];
      ULONG n = 0;
      while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &n)) && n > 0) bytes.append(chunk, n);
    }
    return {{"status", status_}, {"reason", reason_}, {"headers", headers_}, {"body", base64(bytes)},
            {"size", bytes.size()}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_;
  std::string headers_;
};

// Made for one request. The request object is created here and adopted. The response starts empty
// and is set by a handler through put_Response.
class ResourceArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(new Request(std::move(uri)), false),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    *out = request_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = response_.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Ref(response) adds a reference. Putting null clears the response, so request() records
    // "none".
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    return out ? (*out = context_, S_OK) : E_POINTER;
  }
  // The cast relies on every response put here having been made by
  // Environment::CreateWebResourceResponse, the only maker of responses in this runtime.
  Response* response() const { return static_cast<Response*>(response_.get()); }

 private:
  Ref<ICoreWebView2WebResourceRequest> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// ---- event arguments --------------------------------------------------------

class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `as_json` true means `text` already holds the JSON of a posted object. False means `text` is a
  // posted string as it stands.
  MessageArgs(std::string source, std::string text, bool as_json)
      : Object({IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)),
        as_json_(as_json) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source_, out); }
  // A string posted: its JSON text here; an object posted: the object's JSON.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    // For a string, json(text_).dump() quotes and escapes it: hi becomes "hi" with its quotes, and
    // a quote inside gains a backslash.
    return give(as_json_ ? text_ : json(text_).dump(), out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // `out` is nulled first. An object message fails the string form with E_INVALIDARG, while a
    // string message gives its raw text.
    return as_json_ ? E_INVALIDARG : give(text_, out);
  }

 private:
  std::string source_, text_;
  bool as_json_;
};

// Always reports a navigation that is neither user-initiated nor redirected. Cancel is the only
// writable part, and navigate() reads it back once all handlers have run.
class NavigationArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::string uri, UINT64 id) : Object({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return out ? (*out = FALSE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return out ? (*out = FALSE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return out ? (*out = cancel_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return out ? (*out = id_, S_OK) : E_POINTER; }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

// Always reports a page that is not an error page. The id matches the NavigationStarting of the
// same navigation.
class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 id) : Object({IID_ICoreWebView2ContentLoadingEventArgs}), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return out ? (*out = FALSE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return out ? (*out = id_, S_OK) : E_POINTER; }

 private:
  UINT64 id_;
};

// Always reports a user-initiated request. Handled is read back into the record, and no window is
// ever opened.
class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : Object({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri_, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return out ? (*out = handled_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return out ? (*out = TRUE, S_OK) : E_POINTER; }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  BOOL handled_ = FALSE;
};

// Carries only the failure kind chosen by the test's command.
class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    return out ? (*out = kind_, S_OK) : E_POINTER;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// ---- frames -------------------------------------------------------------------

// A frame of the page. Its messages reach only what the program subscribed
// to on the frame itself (ICoreWebView2Frame2), as in the runtime.
class Frame final : public Object<StubICoreWebView2Frame2> {
 public:
  // Every frame reports the same name, "frame".
  Frame() : Object({IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2}) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give(std::string("frame"), out); }
  // The subscription is recorded first, so the test can tell whether the shell listened on the
  // frame before its message arrives.
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    record({{"ev", "listen"}, {"event", "Frame.WebMessageReceived"}});
    return messages_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return messages_.remove(token);
  }
  // Frames here never report themselves destroyed.
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* out) override { return out ? (*out = FALSE, S_OK) : E_POINTER; }
  // Delivers one message; how many handlers it reached.
  size_t message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The count returned is the number of handlers held when delivery began, read from the
    // snapshot.
    auto all = messages_.all();
    for (auto& h : all) h->Invoke(this, args);
    return all.size();
  }

 private:
  Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> messages_;
};

// Holds a reference to the frame, so the frame outlives any handler that keeps only the arguments.
class FrameCreatedArgs final : public Object<StubICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(Frame* frame) : Object({IID_ICoreWebView2FrameCreatedEventArgs}), frame_(frame) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override {
    if (!out) return E_POINTER;
    *out = frame_.get();
    (*out)->AddRef();
    return S_OK;
  }

 private:
  Ref<Frame> frame_;
};

// ---- the web view -----------------------------------------------------------

class Environment;

// One web view's state: the current source, a count of documents started, the document scripts,
// the resource filters and a handler list for each event. The shell's calls record what they do
// and post their effects. The test's commands, through run_command on the main thread, call
// navigate(), message() and the other public methods below to act as the page or the runtime.
class WebView final : public Object<StubICoreWebView2_4> {
 public:
  explicit WebView(Environment* env)
      : Object({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4}), env_(env) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    // Settings are made on first request and adopted. Every later call returns the same object
    // with another reference.
    if (!settings_) settings_ = Ref<ICoreWebView2Settings>(new Settings(), false);
    *out = settings_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source_, out); }

  // The navigation is recorded at once but runs later from the message loop, so Navigate returns
  // before any NavigationStarting handler runs. `self` keeps the view alive until the queued job
  // has run. A closed view refuses with ERROR_INVALID_STATE.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    std::string target = utf8(uri);
    record({{"ev", "navigate"}, {"uri", target}});
    Ref<WebView> self(this);
    Channel::get().post([self, target] { self->navigate(target); });
    return S_OK;
  }
  // source_ is read when the queued job runs, not when Reload is called. Before any navigation it
  // is empty, so the reload navigates to "".
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    record({{"ev", "reload"}});
    Ref<WebView> self(this);
    Channel::get().post([self] { self->navigate(self->source_); });
    return S_OK;
  }

  // With QELVARN_STANDIN_SCRIPT_FAIL=1 nothing is registered, and the completion gets E_FAIL and a
  // null id. Otherwise ids are decimal counts from "1". The completion is always posted, never
  // called inside this method.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (env("QELVARN_STANDIN_SCRIPT_FAIL") == "1") {
      record({{"ev", "add_script_failed"}});
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(done);
      Channel::get().post([h] {
        if (h) h->Invoke(E_FAIL, nullptr);
      });
      return S_OK;
    }
    std::string id = std::to_string(++script_ids_);
    scripts_.emplace_back(id, utf8(script));
    record({{"ev", "add_script"}, {"id", id}, {"script", utf8(script)}});
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(done);
    // The temporary from wide(id) lives until the end of the Invoke expression, so the handler
    // sees a valid id for the whole call.
    Channel::get().post([h, id] {
      if (h) h->Invoke(S_OK, wide(id).c_str());
    });
    return S_OK;
  }
  // Removing an unknown id does nothing. A removal affects only documents started later, because
  // navigate() lists the scripts when each document starts.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    std::string key = utf8(id);
    std::erase_if(scripts_, [&](const auto& s) { return s.first == key; });
    return S_OK;
  }

  // The record names the document the script ran against. Every answer is the JSON text "null".
  // While hold_scripts is on, completions are kept rather than posted. A test can then release
  // them after a navigation, so a call recorded against document 1 is answered while document 2 is
  // current.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    record({{"ev", "execute"}, {"script", utf8(script)}, {"document", document_}});
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> h(done);
    if (hold_scripts_) {
      held_.push_back(h);
      return S_OK;
    }
    Channel::get().post([h] {
      if (h) h->Invoke(S_OK, L"null");
    });
    return S_OK;
  }

  // Only the URI text is kept. The context is recorded, but request() matches on the URI prefix
  // alone.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters_.push_back(utf8(uri));
    record({{"ev", "filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }

// Each add_ records a listen record with the event's name before storing the handler. Each remove_
// succeeds silently.
#define STANDIN_EVENT(Name, Handler, list)                                                         \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* token) override {     \
    record({{"ev", "listen"}, {"event", #Name}});                                                 \
    return list.add(h, token);                                                                    \
  }                                                                                               \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { return list.remove(token); }
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_navigation_starting_)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested_)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, message_received_)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
  STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frame_created_)
#undef STANDIN_EVENT

  // ---- what the test makes the page or the runtime do ----

  // A navigation of the main frame: the shell may cancel it; otherwise the
  // document is requested, a new document starts (with the document scripts
  // registered by then) and content loading is reported.
  void navigate(const std::string& uri) {
    // A closed view, through Close or a browser process failure, ignores every navigation,
    // including ones queued before it closed.
    if (closed_) return;
    // The counter is shared with frame navigations, so navigation ids rise across both kinds.
    // Example: a page navigation gets 1, a frame navigation 2, a reload 3.
    UINT64 id = ++navigation_ids_;
    Ref<NavigationArgs> args(new NavigationArgs(uri, id), false);
    // Every handler sees the same arguments, and any of them may cancel. Cancellation is read only
    // after all of them have run.
    for (auto& h : navigation_starting_.all()) h->Invoke(this, args.get());
    if (args->cancelled()) {
      record({{"ev", "navigation_cancelled"}, {"uri", uri}});
      return;
    }
    // The document request goes through the resource filters before the document counts as
    // started, so the shell's response, or its absence, is recorded first.
    request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    // source_ and the document number change only for navigations that were not cancelled.
    source_ = uri;
    ++document_;
    json ids = json::array();
    // Only the scripts registered at this moment are listed for the new document. A script added
    // afterwards first reaches the next one.
    for (const auto& s : scripts_) ids.push_back(s.first);
    record({{"ev", "document"}, {"uri", uri}, {"document", document_}, {"scripts", ids}});
    Ref<ContentLoadingArgs> loading(new ContentLoadingArgs(id), false);
    for (auto& h : content_loading_.all()) h->Invoke(this, loading.get());
  }

  // A frame's navigation: only reported to FrameNavigationStarting.
  void navigate_frame(const std::string& uri) {
    // A frame navigation leaves source_ and the document number alone. Only
    // FrameNavigationStarting handlers hear it, and the record says whether they cancelled it.
    Ref<NavigationArgs> args(new NavigationArgs(uri, ++navigation_ids_), false);
    for (auto& h : frame_navigation_starting_.all()) h->Invoke(this, args.get());
    record({{"ev", args->cancelled() ? "frame_navigation_cancelled" : "frame_navigation_allowed"}, {"uri", uri}});
  }

  void request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    bool filtered = false;
    for (const auto& f : filters_) {
      // Filters are "scheme://*": a prefix and a wildcard.
      std::string prefix = f.substr(0, f.find('*'));
      filtered = filtered || uri.rfind(prefix, 0) == 0;
    }
    json ev{{"ev", "response"}, {"uri", uri}};
    // Unfiltered requests never reach WebResourceRequested handlers. The record only marks them as
    // unfiltered.
    if (!filtered) {
      ev["unfiltered"] = true;
      record(ev);
      return;
    }
    Ref<ResourceArgs> args(new ResourceArgs(uri, context), false);
    // A handler may set a response. Its status, reason, headers, body and size are merged into the
    // record. With no response the record gets "none" instead.
    for (auto& h : resource_requested_.all()) h->Invoke(this, args.get());
    if (Response* r = args->response()) {
      ev.update(r->describe());
    } else {
      ev["none"] = true;
    }
    record(ev);
  }

  // Main-frame messages go only to the web view's WebMessageReceived handlers, and nothing is
  // recorded for them.
  void message(const std::string& source, const std::string& text, bool as_json, bool main_frame) {
    Ref<MessageArgs> args(new MessageArgs(source, text, as_json), false);
    if (main_frame) {
      for (auto& h : message_received_.all()) h->Invoke(this, args.get());
      return;
    }
    // A frame's messages go to the frame's own event (ICoreWebView2Frame2),
    // never to the web view's. The frame is made for its message here (the
    // runtime reports it when the frame is created, before it can post).
    Ref<Frame> frame(new Frame(), false);
    // A new frame is made for each message and announced through FrameCreated. Handlers subscribe
    // on it there, so frame_listeners counts only subscriptions made during that announcement, and
    // a handler kept from an earlier frame never hears this one.
    Ref<FrameCreatedArgs> created(new FrameCreatedArgs(frame.get()), false);
    for (auto& h : frame_created_.all()) h->Invoke(this, created.get());
    size_t heard = frame->message(args.get());
    record({{"ev", "frame_message"}, {"frame_listeners", heard}});
  }

  // The record says only whether a handler set Handled. No window is ever opened.
  void new_window(const std::string& uri) {
    Ref<NewWindowArgs> args(new NewWindowArgs(uri), false);
    for (auto& h : new_window_.all()) h->Invoke(this, args.get());
    record({{"ev", "new_window"}, {"handled", args->handled()}});
  }

  // The browser process kind closes the view before the handlers run. From then on Navigate,
  // Reload, AddScript and ExecuteScript return ERROR_INVALID_STATE, and navigate() returns early.
  // `listeners` is taken before any handler runs, so it says whether anyone was subscribed.
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // A browser process that ends takes every web view with it.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) closed_ = true;
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
    record({{"ev", "process_failed"}, {"kind", static_cast<int>(kind)}, {"listeners", !process_failed_.empty()}});
    for (auto& h : process_failed_.all()) h->Invoke(this, args.get());
  }

  // Turning the hold on only sets the flag. Turning it off answers every kept call with "null", in
  // the order the calls were made.
  void hold_scripts(bool on) {
    hold_scripts_ = on;
    if (on) return;
    // The list is moved out before the answers go out, so a completion that calls ExecuteScript
    // again adds to the live list and not to the one being walked. clear() puts the moved-from
    // vector into a known empty state.
    auto held = std::move(held_);
    held_.clear();
    for (auto& h : held)
      if (h) h->Invoke(S_OK, L"null");
  }

  void close() { closed_ = true; }

 private:
  Environment* env_;
  Ref<ICoreWebView2Settings> settings_;
  std::string source_;
  std::vector<std::string> filters_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  int script_ids_ = 0;
  UINT64 navigation_ids_ = 0;
  // Counts the documents started by navigations that were not cancelled. It is 0 until the first
  // one, and ExecuteScript records it.
  int document_ = 0;
  bool closed_ = false;
  bool hold_scripts_ = false;
  // ExecuteScript completions kept while hold_scripts is on. Each Ref keeps its handler alive
  // until it is answered.
  std::vector<Ref<ICoreWebView2ExecuteScriptCompletedHandler>> held_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_, frame_navigation_starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2FrameCreatedEventHandler> frame_created_;
};

// The web view the test speaks to: the newest one.
Ref<WebView> g_view;
// The window the shell passed for its newest controller. Window commands (show, send, post, dpi,
// window) need it and are otherwise recorded as unknown.
HWND g_parent = nullptr;

// What the system sends the shell's window as the program's own doing: a
// window move (or resize) loop entered and left. Seen by a hook of the main
// thread, so the window's procedure is left as the program made it.
LRESULT CALLBACK watch_sent(int code, WPARAM wparam, LPARAM lparam) {
  // Acts only on HC_ACTION calls for the shell's window. Entering and leaving a move or size loop
  // are recorded with `enter` true or false. Every call is passed on to the next hook unchanged.
  if (code == HC_ACTION && g_parent) {
    const auto* m = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (m->hwnd == g_parent && (m->message == WM_ENTERSIZEMOVE || m->message == WM_EXITSIZEMOVE))
      record({{"ev", "sizemove"}, {"enter", m->message == WM_ENTERSIZEMOVE}});
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// ---- the controller ---------------------------------------------------------

class Controller final : public Object<StubICoreWebView2Controller2> {
 public:
  // Adopts the view's initial reference. Example: new WebView starts at 1, g_view adds one to make
  // 2, and the controller takes over the first. Dropping the controller and replacing g_view then
  // reaches 0.
  explicit Controller(WebView* view)
      : Object({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}), view_(view, false) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    // After Close the view can no longer be fetched, even though g_view still holds it.
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    *out = view_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return out ? (*out = visible_, S_OK) : E_POINTER; }
  // put_IsVisible, put_Bounds, put_ZoomFactor and put_DefaultBackgroundColor each store the value
  // for their getter and record it, so the test sees each layout change the shell makes.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    record({{"ev", "visible"}, {"value", !!v}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override { return out ? (*out = bounds_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds_ = r;
    record({{"ev", "bounds"}, {"rect", {r.left, r.top, r.right, r.bottom}}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override { return out ? (*out = zoom_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
    zoom_ = z;
    record({{"ev", "zoom"}, {"value", z}});
    return S_OK;
  }
  // Focus moves and parent position changes succeed without any effect or record.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // Closing also closes the view, so the shell's later calls on the view fail. Test commands still
  // reach it through g_view, but navigate() does nothing there.
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    view_->close();
    record({{"ev", "controller_closed"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    return out ? (*out = background_, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    background_ = c;
    record({{"ev", "background"}, {"argb", {c.A, c.R, c.G, c.B}}});
    return S_OK;
  }

 private:
  Ref<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  double zoom_ = 1.0;
  bool closed_ = false;
  // The initial background has all four channels at 255.
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

// ---- the environment --------------------------------------------------------

class Environment final : public Object<StubICoreWebView2Environment> {
 public:
  Environment() : Object({IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // Only a missing completion handler is refused. A parent that is not a window is still
    // accepted and recorded as `parent` false.
    if (!done) return E_POINTER;
    // The window's DPI awareness: what the program's manifest (or its own
    // call before its first window) made it.
    DPI_AWARENESS_CONTEXT context = ::GetWindowDpiAwarenessContext(parent);
    // The awareness values are the integers of the system's DPI_AWARENESS enumeration: one for the
    // parent window and one for the calling thread. The record also says whether the window's
    // context is exactly per-monitor v2.
    record({{"ev", "create_controller"},
            {"parent", ::IsWindow(parent) != FALSE},
            {"awareness", static_cast<int>(::GetAwarenessFromDpiAwarenessContext(context))},
            {"process_awareness",
             static_cast<int>(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()))},
            {"per_monitor_v2",
             ::AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE}});
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h(done);
    Ref<Environment> self(this);
    // The controller is made from the message loop, after this call returns. Each new one replaces
    // g_view and g_parent, so test commands always reach the newest web view.
    Channel::get().post([self, h, parent] {
      auto* view = new WebView(self.get());
      g_view = Ref<WebView>(view);
      g_parent = parent;
      // As a function-local static, the hook is installed once, for the thread that makes the
      // first controller. Later controllers reuse it, and it always watches the current g_parent.
      static HHOOK watch = ::SetWindowsHookExW(WH_CALLWNDPROC, watch_sent, nullptr, ::GetCurrentThreadId());
      (void)watch;
      Ref<ICoreWebView2Controller> controller(new Controller(view), false);
      // The local Ref owns the new controller's only reference and drops it after Invoke, so the
      // controller lives on only if the handler takes its own reference.
      h->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    // The response's initial reference goes straight to the caller, so no AddRef is needed.
    if (!out) return E_POINTER;
    *out = new Response(content, status, utf8(reason), utf8(headers));
    return S_OK;
  }
  // Under QELVARN_STANDIN_VERSION=none this reports an empty version string.
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override { return give(runtime_version(), out); }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken* token) override {
    // The handler is not kept and the event is never raised. Every subscription gets token 1.
    if (token) token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return S_OK; }
};

// ---- what the options said ----------------------------------------------------

json describe_options(ICoreWebView2EnvironmentOptions* options) {
  // With no options this returns an empty object, without even a "schemes" key. Each getter's
  // string is freed through take() whether or not it is empty.
  json out = json::object();
  if (!options) return out;
  LPWSTR text = nullptr;
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text))) out["target_version"] = take(text);
  text = nullptr;
  if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) out["arguments"] = take(text);
  text = nullptr;
  if (SUCCEEDED(options->get_Language(&text))) out["language"] = take(text);
  json schemes = json::array();
  // Custom schemes are read only when the options also answer ICoreWebView2EnvironmentOptions4.
  // That interface is released after reading.
  ICoreWebView2EnvironmentOptions4* options4 = nullptr;
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&options4))) &&
      options4) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    if (SUCCEEDED(options4->GetCustomSchemeRegistrations(&count, &list)) && list) {
      for (UINT32 i = 0; i < count; ++i) {
        ICoreWebView2CustomSchemeRegistration* s = list[i];
        json one;
        text = nullptr;
        // Results of the per-scheme getters are not checked: a failed getter leaves the string
        // null (recorded as "") or the flag FALSE.
        s->get_SchemeName(&text);
        one["name"] = take(text);
        BOOL b = FALSE;
        s->get_TreatAsSecure(&b);
        one["secure"] = !!b;
        b = FALSE;
        s->get_HasAuthorityComponent(&b);
        one["authority"] = !!b;
        UINT32 n = 0;
        LPWSTR* origins = nullptr;
        json allowed = json::array();
        if (SUCCEEDED(s->GetAllowedOrigins(&n, &origins)) && origins) {
          // Each origin string is freed by take(), then the array itself. Each registration is
          // released after reading, and the list is freed at the end.
          for (UINT32 j = 0; j < n; ++j) allowed.push_back(take(origins[j]));
          ::CoTaskMemFree(origins);
        }
        one["origins"] = allowed;
        schemes.push_back(one);
        s->Release();
      }
      ::CoTaskMemFree(list);
    }
    options4->Release();
  }
  out["schemes"] = schemes;
  return out;
}

// ---- the user data folder -------------------------------------------------------

std::string sid_text(PSID sid) {
  // A null SID or a failed conversion gives an empty string. The converted text is freed with
  // LocalFree.
  wchar_t* text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = utf8(text);
  ::LocalFree(text);
  return out;
}

// The folder as the program left it before asking for the environment:
// whether it is there, and its access list (each entry's kind, account and
// rights) with the account of the process. Wine keeps no access lists of
// its own: it reads the POSIX mode bits back as entries for the owner,
// SYSTEM and, for what others may do, Everyone.
json describe_folder(const wchar_t* path) {
  // A missing path, or one that is not a directory, records only user_data_existed false, with no
  // user and no access list.
  json out{{"user_data_existed", false}};
  DWORD attrs = ::GetFileAttributesW(path);
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return out;
  out["user_data_existed"] = true;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // The first call passes no buffer so that `size` learns the needed length. The second call
    // fills the buffer. A zero size skips the user.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size))
      out["user"] = sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    ::CloseHandle(token);
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  // Only the access list is read. On failure the Win32 error code is recorded and the rest is
  // skipped.
  DWORD got = ::GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, &sd);
  if (got != ERROR_SUCCESS) {
    out["access_error"] = got;
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  json entries = json::array();
  // A null access list skips the loop. It is reported as `everyone` true, because Windows lets
  // anyone in through a null DACL.
  for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    // Entries that are neither allow nor deny are recorded as "other", without an account or
    // rights.
    json one{{"type", header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? "allow"
                      : header->AceType == ACCESS_DENIED_ACE_TYPE ? "deny"
                                                                  : "other"}};
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both allow and deny entries are read through ACCESS_ALLOWED_ACE, since the two share the
      // header, mask and SidStart layout.
      auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      one["sid"] = sid_text(reinterpret_cast<PSID>(&entry->SidStart));
      one["mask"] = static_cast<unsigned long>(entry->Mask);
    }
    entries.push_back(one);
  }
  // `protected` is true when the folder's list does not take inherited entries from its parent.
  out["access"] = {{"protected", (control & SE_DACL_PROTECTED) != 0}, {"everyone", dacl == nullptr},
                   {"entries", entries}};
  ::LocalFree(sd);
  return out;
}

// ---- commands of the test ------------------------------------------------------

void run_command(const json& c) {
  // Runs on the main thread, one command at a time, in arrival order. A command that needs a view
  // or a parent window that does not exist yet falls through to the last branch and is recorded as
  // unknown_command.
  const std::string cmd = c.value("cmd", "");
  Ref<WebView> keep = g_view;  // alive while the shell reacts
  WebView* view = keep.get();
  // Commands run in order on one thread, so a pong tells the test that every earlier command has
  // finished.
  if (cmd == "ping") {
    record({{"ev", "pong"}, {"n", c.value("n", 0)}});
  } else if (cmd == "message" && view) {
    // Missing fields default to an empty source and text, a string message (as_json false) and the
    // main frame.
    view->message(c.value("source", ""), c.value("text", ""), c.value("as_json", false), c.value("main_frame", true));
  } else if (cmd == "request" && view) {
    // A request the test makes on the page's behalf, with the "other" resource context, which the
    // filters ignore anyway.
    view->request(c.value("uri", ""), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER);
  } else if (cmd == "navigate" && view) {
    view->navigate(c.value("uri", ""));
  } else if (cmd == "navigate_frame" && view) {
    view->navigate_frame(c.value("uri", ""));
  } else if (cmd == "new_window" && view) {
    view->new_window(c.value("uri", ""));
  } else if (cmd == "process_failed" && view) {
    // With "times" (and "every_ms"), reported again and again at that
    // cadence to the newest web view, as the runtime reports a renderer that
    // stays unresponsive; "reports_done" follows the last one.
    auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(c.value("kind", 0));
    // One report by default, with no pause between repeats.
    int times = c.value("times", 1);
    DWORD every = c.value("every_ms", 0u);
    // The first report goes at once, on this thread, to the current view.
    view->process_failed(kind);
    if (times > 1) {
      // The repeats come from a detached thread that sleeps and then posts. Each repeat goes to
      // whichever view is g_view when it runs, so a view made by a reload in between gets the
      // later reports. reports_done is posted last and so is recorded after the final report.
      std::thread([kind, times, every] {
        for (int i = 1; i < times; ++i) {
          ::Sleep(every);
          Channel::get().post([kind] {
            if (Ref<WebView> now = g_view) now->process_failed(kind);
          });
        }
        Channel::get().post([times] { record({{"ev", "reports_done"}, {"times", times}}); });
      }).detach();
    }
  } else if (cmd == "hold_scripts" && view) {
    // A command without "on" counts as off, which releases any held calls.
    view->hold_scripts(c.value("on", false));
  } else if (cmd == "show" && g_parent) {
    ::ShowWindow(g_parent, c.value("how", SW_SHOWNORMAL));
    // Whether the window is minimised is read right after ShowWindow, so the record shows the
    // state this call left it in.
    record({{"ev", "shown"}, {"iconic", ::IsIconic(g_parent) != FALSE}});
  } else if (cmd == "send" && g_parent) {
    // A synchronous send: the shell's window procedure has run before the result is recorded. The
    // message and both parameters default to 0.
    LRESULT r = ::SendMessageW(g_parent, c.value("msg", 0u), c.value("wparam", 0ull), c.value("lparam", 0ll));
    record({{"ev", "sent"}, {"msg", c.value("msg", 0u)}, {"result", static_cast<long long>(r)}});
  } else if (cmd == "post" && g_parent) {
    ::PostMessageW(g_parent, c.value("msg", 0u), c.value("wparam", 0ull), c.value("lparam", 0ll));
  } else if (cmd == "dpi" && g_parent) {
    // As the system tells a window that moved to a monitor of another DPI.
    auto r = c.value("rect", std::vector<long>{0, 0, 0, 0});
    // The suggested rectangle lives on this stack frame. That holds for WM_DPICHANGED because
    // SendMessageW returns only after the window has handled it.
    RECT suggested{r[0], r[1], r[2], r[3]};
    // The same DPI goes in both halves of wparam, as for a square DPI. The default, 96, is the
    // 100% scale.
    UINT dpi = c.value("dpi", 96u);
    ::SendMessageW(g_parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    record({{"ev", "sent"}, {"msg", WM_DPICHANGED}});
  } else if (cmd == "window" && g_parent) {
    RECT r{};
    ::GetWindowRect(g_parent, &r);
    // The work area comes from the monitor nearest the window, so a window off every screen still
    // gets one.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ::GetMonitorInfoW(::MonitorFromWindow(g_parent, MONITOR_DEFAULTTONEAREST), &mi);
    record({{"ev", "window"},
            {"rect", {r.left, r.top, r.right, r.bottom}},
            {"work", {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom}},
            {"visible", ::IsWindowVisible(g_parent) != FALSE},
            {"iconic", ::IsIconic(g_parent) != FALSE},
            // The left button as the system has it now (an X button press
            // has reached the program's display connection).
            {"left_button", (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0}});
  } else {
    // Also reached by known commands whose view or parent window is missing.
    record({{"ev", "unknown_command"}, {"cmd", cmd}});
  }
}

// The command handler is set only when none is, then start() does its one-time setup. Calling this
// from every export is therefore harmless.
void start_channel() {
  Channel& channel = Channel::get();
  if (!channel.on_command) channel.on_command = run_command;
  channel.start();
}

// Counts environment creations in this process, from 1. QELVARN_STANDIN_ENV_FAIL compares against
// it, and the records carry it.
int g_environment_attempts = 0;

}  // namespace

// ---- the loader's exports ---------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  // Each export starts the channel first, so records work whichever export the shell calls first.
  start_channel();
  if (!version) return E_POINTER;
  *version = nullptr;
  std::string v = runtime_version();
  record({{"ev", "version_asked"}, {"folder", utf8(folder)}, {"version", v}});
  // With no runtime the version stays null and the call fails with ERROR_FILE_NOT_FOUND. That
  // failure is still recorded.
  if (v.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return give(v, version);
}

// The result is -1, 0 or 1 from compare_versions, and it is recorded with both inputs.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
  start_channel();
  if (!a || !b || !result) return E_POINTER;
  *result = compare_versions(utf8(a), utf8(b));
  record({{"ev", "compare"}, {"a", utf8(a)}, {"b", utf8(b)}, {"result", *result}});
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  start_channel();
  if (!done) return E_POINTER;
  // An attempt is numbered even when it will fail, so QELVARN_STANDIN_ENV_FAIL counts every call.
  int attempt = ++g_environment_attempts;
  json ev = describe_options(options);
  ev["ev"] = "create_environment";
  ev["attempt"] = attempt;
  ev["folder"] = utf8(folder);
  ev["user_data"] = utf8(user_data);
  // The folder is described before it is made below, so the record shows what the program itself
  // had prepared.
  if (user_data && *user_data) ev.update(describe_folder(user_data));
  record(ev);
  HRESULT result = S_OK;
  // Scripted failures: "0x80070005:2" fails the first two attempts.
  std::string fail = env("QELVARN_STANDIN_ENV_FAIL");
  if (!fail.empty()) {
    size_t colon = fail.find(':');
    // strtoul in base 16 accepts an optional "0x" prefix. Without a colon the count is 1000, so
    // every attempt in a run fails. Example: "0x8007000E" with no count fails attempts 1 through
    // 1000.
    HRESULT code = static_cast<HRESULT>(std::strtoul(fail.substr(0, colon).c_str(), nullptr, 16));
    int times = colon == std::string::npos ? 1000 : std::atoi(fail.c_str() + colon + 1);
    if (attempt <= times) result = code;
  }
  // The runtime makes the user data folder (and its parents) when missing
  // (after the record above, which tells whether the program had made it).
  if (SUCCEEDED(result) && user_data && *user_data) {
    // SHCreateDirectoryExW also makes missing parents. An existing folder counts as success, and
    // any other failure becomes E_ACCESSDENIED for the completion.
    int made = ::SHCreateDirectoryExW(nullptr, user_data, nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) result = E_ACCESSDENIED;
  }
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(done);
  // The completion is always posted, for failures too, so the handler runs from the message loop
  // after this export has returned S_OK. Failures are recorded with their code first.
  Channel::get().post([h, result] {
    if (FAILED(result)) {
      record({{"ev", "environment_failed"}, {"error", static_cast<unsigned long>(result)}});
      h->Invoke(result, nullptr);
      return;
    }
    // Each successful attempt gets a new environment, which the handler must reference to keep.
    Ref<ICoreWebView2Environment> environment(new Environment(), false);
    h->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // The form without options passes null for the folder, the user data and the options, so its
  // record has an empty folder and user data, no folder description and no "schemes".
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
}
