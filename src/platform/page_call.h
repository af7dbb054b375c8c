#pragma once
// The page bridge as the shell carries it: a page's call of a command or of a
// shell operation, with who made it, and the one-shot way back to the page's
// promise. The shell hands every call to one handler; which calls may pass is
// that handler's decision, never the page's.
#include <functional>
#include <memory>
#include <string>

namespace tessaril::platform {

struct PageCall {
  std::string window;   // label of the window that holds the calling web view
  std::string webview;  // label of the calling web view
  // The calling document's origin as the engine knows it at the moment of the
  // call ("tessaril-app://app", "https://app.example:8443"); empty when the
  // origin is opaque or could not be established. Only top-level documents
  // reach the handler: the shell answers a sub-frame itself, with a refusal.
  std::string origin;
  std::string command;  // a page command ("get_state") or a shell operation ("event:listen")
  std::string payload;  // the arguments as JSON text, or the raw bytes when `bytes`
  bool bytes = false;
};

// Answered once, from any thread; later answers are ignored. One that is
// destroyed unanswered rejects the page's promise with "The command did not answer.".
class PageReply {
 public:
  // ok: `text` is the JSON of the result; else `text` is the error text.
  using Sink = std::function<void(bool ok, std::string text)>;

  PageReply() = default;
  explicit PageReply(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
  PageReply(PageReply&&) noexcept = default;
  PageReply& operator=(PageReply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::move(other.sink_);
    }
    return *this;
  }
  ~PageReply() { drop(); }

  void resolve(std::string json) { finish(true, std::move(json)); }
  void reject(std::string error) { finish(false, std::move(error)); }
  bool answered() const { return !sink_; }

 private:
  void finish(bool ok, std::string text) {
    if (auto sink = std::move(sink_)) (*sink)(ok, std::move(text));
  }
  void drop() { finish(false, "The command did not answer."); }

  std::unique_ptr<Sink> sink_;
};

// Runs on the main thread, for every call of every web view.
using PageCallHandler = std::function<void(PageCall call, PageReply reply)>;

}  // namespace tessaril::platform
