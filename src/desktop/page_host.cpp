#include "desktop/page_host.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace desktop {

// Lets tasks through to the backend's UI thread until closed; shared with
// the handles, which may outlive the run.
class PageHost::UiGate {
 public:
  explicit UiGate(PageBackend& backend) : backend_(backend) {}
  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (open_) backend_.post(std::move(task));
  }
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
    done_.notify_all();
  }

  // Runs work on the UI thread and waits for its result; false when the gate
  // closes first (the task is then dropped or runs unwaited for).
  bool runAndWait(std::function<bool()> work) {
    auto result = std::make_shared<std::optional<bool>>();
    std::unique_lock lock(mu_);
    if (!open_) return false;
    backend_.post([this, result, work = std::move(work)] {
      const bool ok = work();
      std::lock_guard done(mu_);
      *result = ok;
      done_.notify_all();
    });
    done_.wait(lock, [&] { return result->has_value() || !open_; });
    return result->value_or(false);
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  bool open_ = true;
  PageBackend& backend_;
};

// The bridge's handle: events and theme changes, from any thread, go to the
// UI thread while the run lasts; afterwards they do nothing.
class PageHost::UiThreadHandle final : public ShellHandle {
 public:
  UiThreadHandle(std::shared_ptr<UiGate> ui, PageBackend& backend)
      : ui_(std::move(ui)), backend_(backend) {}
  void emitEvent(std::string_view name, std::string jsonData) override {
    ui_->post([b = &backend_, name = std::string(name), data = std::move(jsonData)] {
      b->sendEvent(name, data);
    });
  }
  void setWindowTheme(WindowTheme theme) override {
    ui_->post([b = &backend_, theme] { b->setTheme(theme); });
  }
  errs::Error copySecretText(zorerid::SecretBytes text) override {
    // The text is wiped when the last of this call and its task lets it go;
    // the backend copies what the clipboard needs.
    auto owned = std::make_shared<zorerid::SecretBytes>(std::move(text));
    const bool copied =
        ui_->runAndWait([b = &backend_, owned] { return b->copySecretText(owned->span()); });
    if (!copied) return errs::Error::plain("the clipboard refused the text");
    return {};
  }
  void setCaptureExcluded(bool excluded) override {
    ui_->post([b = &backend_, excluded] { b->setCaptureExcluded(excluded); });
  }

 private:
  std::shared_ptr<UiGate> ui_;
  PageBackend& backend_;  // used only through tasks the gate let through
};

PageHost::PageHost(const ShellSettings& settings, PageBackend& backend)
    : settings_(settings),
      backend_(backend),
      ui_(std::make_shared<UiGate>(backend)),
      handle_(std::make_shared<UiThreadHandle>(ui_, backend)) {}

PageHost::~PageHost() { stop(); }

void PageHost::started() {
  open_ = true;
  startup_ = std::thread([this] {
    if (settings_.onStartup) settings_.onStartup(handle_);
  });
}

void PageHost::showPage() {
  ++page_;
  loadedAddress_ = kPageAddress;
  backend_.load(loadedAddress_);
}

void PageHost::closing() { open_ = false; }

FileAnswer PageHost::serve(std::string_view method, std::optional<std::string_view> path) const {
  if (!path || method != "GET") return {403, nullptr};
  const Asset* found = nullptr;
  for (const Asset& a : settings_.assets)
    if (a.path == *path) found = &a;
  return found != nullptr ? FileAnswer{200, found} : FileAnswer{404, nullptr};
}

std::array<Header, 5> PageHost::headersFor(const Asset& file) const {
  return {Header{"Content-Type", std::string(file.contentType)},
          Header{"Content-Security-Policy", settings_.contentSecurityPolicy},
          Header{"X-Content-Type-Options", "nosniff"}, Header{"Cache-Control", "no-store"},
          Header{"Referrer-Policy", "no-referrer"}};
}

std::array<Header, 1> PageHost::refusalHeaders() { return {Header{"Cache-Control", "no-store"}}; }

std::string PageHost::errorText(const errs::Error& e) const {
  return settings_.errorFormatter ? settings_.errorFormatter(e) : e.message();
}

void PageHost::refuse(ReplyTo& to, std::string_view why) {
  PageReply reply = PageReply::failure(errs::Error::plain(std::string(why)));
  backend_.sendAnswer(to, reply);
}

void PageHost::answer(ReplyTo& to, PageReply& reply, uint64_t page, bool lengthy) {
  if (page == page_) {
    backend_.sendAnswer(to, reply);
  } else if (lengthy && settings_.wipe) {
    // The page that asked for this decryption is gone: nobody would see its
    // plaintext, which would stay stored for its whole time-to-live.
    settings_.wipe();
  }
  reply.bytes.wipe();
}

void PageHost::call(std::unique_ptr<ReplyTo> to, std::string_view method, PageArgsSource args) {
  const auto known = settings_.bound->methods();
  if (std::find(known.begin(), known.end(), method) == known.end()) {
    args = nullptr;  // wipes what the call brought
    return refuse(*to, kUnknownMethod);
  }
  if (awaitingEnd_) {
    // Only the page being ended can call now: its answer would reach nobody.
    args = nullptr;
    return refuse(*to, kRefused);
  }
  const std::shared_ptr<ReplyTo> dest(std::move(to));
  const bool lengthy = settings_.bound->isLengthy(method);
  std::function<void()> job = [this, name = std::string(method), args = std::move(args), dest,
                               page = page_, lengthy] {
    auto decoded = args();
    auto reply = std::make_shared<PageReply>(decoded ? settings_.bound->call(name, *decoded)
                                                     : PageReply::failure(decoded.error()));
    if (decoded) decoded->clear();  // zeroes the received bytes
    ui_->post([this, dest, reply, page, lengthy] { answer(*dest, *reply, page, lengthy); });
  };
  if (!(lengthy ? decryptions_ : quickCalls_).tryPush(job)) {
    job = nullptr;  // wipes what the call brought
    refuse(*dest, lengthy ? kBusyDecrypting : kBusy);
  }
}

void PageHost::addressChanged(std::string_view address) {
  if (!open_ || renewPending_ || awaitingEnd_) return;
  if (!address.starts_with(kPageAddress) || address.find('#') == std::string_view::npos ||
      address == loadedAddress_)
    return;
  // The page noted a wipe or an expiry in its address: once the view's
  // notice has returned, end the page's process and load that address in a
  // new one.
  renewPending_ = true;
  ui_->post([this, target = std::string(address)] { renew(target); });
}

void PageHost::renew(const std::string& address) {
  renewPending_ = false;
  if (!open_) return;
  ++page_;  // the page that asked is ended now, whatever it was still waiting for
  loadedAddress_ = address;
  if (backend_.endPageProcess()) {
    awaitingEnd_ = true;  // reloaded once the view reports the end
    return;
  }
  backend_.reloadAt(loadedAddress_);
}

void PageHost::pageProcessEnded(ProcessEnd how) {
  if (how == ProcessEnd::Asked) {
    if (!awaitingEnd_) return;
    awaitingEnd_ = false;
    // Once the view's own handling of the ended process is over.
    ui_->post([this] {
      if (open_) backend_.reloadAt(loadedAddress_);
    });
    return;
  }
  // A page process that ended unasked took the page that showed the
  // plaintext with it: wipe, and show the page afresh from its root.
  awaitingEnd_ = false;
  if (settings_.wipe) settings_.wipe();
  backend_.setCaptureExcluded(false);  // nothing is shown any more
  if (open_) showPage();
}

void PageHost::shutdownNow() {
  if (settings_.onShutdown) settings_.onShutdown(handle_);
}

void PageHost::fail(errs::Error e) {
  if (failure_.ok()) failure_ = std::move(e);
  open_ = false;
  backend_.close();
}

void PageHost::stopPosting() { ui_->close(); }

void PageHost::stop() {
  if (stopped_) return;
  stopped_ = true;
  open_ = false;
  stopPosting();
  if (startup_.joinable()) startup_.join();
  decryptions_.close();
  quickCalls_.close();
  backend_.flushPosted();
  shutdownNow();
}

}  // namespace desktop
