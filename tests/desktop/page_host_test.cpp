// The page host's rules, driven through a backend without a toolkit: the test
// thread plays the UI thread and runs what the host posts to it.
#include "desktop/page_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/ui_task_queue.h"
#include "support/test_data.h"
#include "zorerid/secret_bytes.h"

namespace {

using namespace std::chrono_literals;
using desktop::PageArg;
using desktop::PageHost;
using desktop::PageReply;
using desktop::ProcessEnd;

struct CallNumber final : desktop::ReplyTo {
  explicit CallNumber(int n) : n(n) {}
  int n;
};

class FakeBackend final : public desktop::PageBackend {
 public:
  FakeBackend()
      : tasks_([this] {
          std::lock_guard lock(mu_);
          woken_ = true;
          cv_.notify_all();
        }) {}
  void post(std::function<void()> task) override { tasks_.post(std::move(task)); }
  void flushPosted() override {
    log.push_back("flush");
    runPosted();
  }
  void load(const std::string& address) override { log.push_back("load " + address); }
  void reloadAt(const std::string& address) override { log.push_back("reload " + address); }
  bool endPageProcess() override {
    log.push_back("end");
    return endIsReported;
  }
  void sendAnswer(desktop::ReplyTo& to, PageReply& reply) override {
    std::lock_guard lock(mu_);
    const int n = static_cast<CallNumber&>(to).n;
    answers.emplace_back(n, !reply.error.ok() ? "error " + host->errorText(reply.error) : reply.json);
    cv_.notify_all();
  }
  void sendEvent(std::string_view name, const std::string& data) override {
    log.push_back("event " + std::string(name) + " " + data);
  }
  void setTheme(desktop::WindowTheme) override { log.push_back("theme"); }
  bool copySecretText(std::span<const uint8_t> text) override {
    log.push_back("copy " + std::string(text.begin(), text.end()));
    return copyWorks;
  }
  void setCaptureExcluded(bool excluded) override {
    log.push_back(excluded ? "exclude" : "include");
  }
  bool copyWorks = true;
  void close() override { log.push_back("close"); }

  // Runs what was posted, as the UI thread would.
  void runPosted() {
    {
      std::lock_guard lock(mu_);
      woken_ = false;
    }
    tasks_.drain();
  }
  // Runs posted tasks until entry is in the log (or the time is up).
  void runUntilLog(const std::string& entry) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::find(log.begin(), log.end(), entry) == log.end() &&
           std::chrono::steady_clock::now() < deadline) {
      runPosted();
      std::this_thread::sleep_for(1ms);
    }
  }
  // Runs posted tasks until n answers have been sent (or the time is up).
  void runUntilAnswers(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      runPosted();
      std::unique_lock lock(mu_);
      if (answers.size() >= n) return;
      if (!cv_.wait_until(lock, deadline, [&] { return woken_ || answers.size() >= n; }))
        return;
    }
  }

  // Runs posted tasks until entry is logged (or the time is up).
  void runUntilLogged(const std::string& entry) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      runPosted();
      if (std::find(log.begin(), log.end(), entry) != log.end()) return;
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, deadline, [&] { return woken_; })) return;
    }
  }

  const PageHost* host = nullptr;
  bool endIsReported = false;
  std::vector<std::string> log;                   // UI thread only
  std::vector<std::pair<int, std::string>> answers;  // under mu_

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;  // a task was posted since the last run
  desktop::UiTaskQueue tasks_;
};

// Permits handed from one thread to another; opened for good, it lets every
// acquire through.
class Permits {
 public:
  void release(int n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    cv_.notify_all();
  }
  void openForGood() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ || count_ > 0; });
    if (!open_) --count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  bool open_ = false;
};

// Decrypt is lengthy and waits for the test to let it go; Quick answers at once.
class FakeBound final : public desktop::BoundObject {
 public:
  std::span<const std::string_view> methods() const override { return kMethods; }
  bool isLengthy(std::string_view m) const override { return m == "Decrypt"; }
  PageReply call(std::string_view method, std::span<PageArg> args) override {
    if (method == "Decrypt") {
      started.release();
      release.acquire();
    }
    PageReply r;
    r.json = std::string(method) + "/" + std::to_string(args.size());
    return r;
  }
  static constexpr std::array<std::string_view, 2> kMethods{"Decrypt", "Quick"};
  Permits started, release;
};

// Counts the argument sources alive: a refused call must drop what it brought.
struct ArgsProbe {
  desktop::PageArgsSource source(int flags) {
    auto alive = std::make_shared<int>(flags);
    holders.push_back(alive);
    return [alive] {
      std::vector<PageArg> args;
      for (int i = 0; i < *alive; ++i) args.emplace_back(true);
      return errs::Result<std::vector<PageArg>>(std::move(args));
    };
  }
  int alive() const {
    int n = 0;
    for (const auto& w : holders) n += w.expired() ? 0 : 1;
    return n;
  }
  std::vector<std::weak_ptr<int>> holders;
};

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest() {
    settings_.bound = &bound_;
    settings_.contentSecurityPolicy = "default-src 'self'";
    settings_.assets = kTree;
    settings_.errorFormatter = [](const errs::Error& e) { return "(" + e.message() + ")"; };
    settings_.wipe = [this] { backend_.log.push_back("wipe"); };
    settings_.onShutdown = [this](desktop::ShellHandlePtr) { backend_.log.push_back("shutdown"); };
    host_ = std::make_unique<PageHost>(settings_, backend_);
    backend_.host = host_.get();
  }
  ~PageHostTest() override {
    bound_.release.openForGood();
    host_->stop();
  }
  void call(int n, std::string_view method, int flags = 0) {
    host_->call(std::make_unique<CallNumber>(n), method, probe_.source(flags));
  }

  static constexpr uint8_t kPage[] = "<!doctype html>";
  static constexpr desktop::Asset kTree[] = {{"/", "text/html; charset=utf-8", kPage},
                                             {"/app.js", "text/javascript", kPage}};
  FakeBound bound_;
  FakeBackend backend_;
  ArgsProbe probe_;
  desktop::ShellSettings settings_;
  std::unique_ptr<PageHost> host_;
};

TEST_F(PageHostTest, CallsAreAdmittedByMethodAndByTheBoundOfTheirQueue) {
  call(1, "Format");  // not a method of the bound object
  call(2, "Quick", 3);
  backend_.runUntilAnswers(2);
  ASSERT_EQ(backend_.answers.size(), 2u);
  EXPECT_EQ(backend_.answers[0], std::pair(1, std::string("error (unknown method)")));
  EXPECT_EQ(backend_.answers[1], std::pair(2, std::string("Quick/3")));

  // One decryption runs, kMaxWaitingDecryptions wait, the next is refused at once.
  call(10, "Decrypt", 2);
  bound_.started.acquire();
  for (int i = 0; i < static_cast<int>(desktop::kMaxWaitingDecryptions); ++i) call(11 + i, "Decrypt");
  call(20, "Decrypt");
  ASSERT_EQ(backend_.answers.size(), 3u);
  EXPECT_EQ(backend_.answers[2],
            std::pair(20, "error (" + std::string(desktop::kBusyDecrypting) + ")"));
  // Quick calls have a queue of their own.
  call(30, "Quick");
  backend_.runUntilAnswers(4);
  EXPECT_EQ(backend_.answers[3], std::pair(30, std::string("Quick/0")));

  bound_.release.release(1 + static_cast<int>(desktop::kMaxWaitingDecryptions));
  backend_.runUntilAnswers(4 + 1 + desktop::kMaxWaitingDecryptions);
  EXPECT_EQ(backend_.answers[4], std::pair(10, std::string("Decrypt/2")));
  host_->stop();
  EXPECT_EQ(probe_.alive(), 0);  // every call's arguments dropped once it was answered
}

TEST_F(PageHostTest, RefusedAndDroppedCallsLetGoOfTheirArguments) {
  call(1, "Format", 2);
  EXPECT_EQ(probe_.alive(), 0);
  call(2, "Decrypt");
  bound_.started.acquire();
  for (int i = 0; i < static_cast<int>(desktop::kMaxWaitingDecryptions) + 1; ++i)
    call(3 + i, "Decrypt", 1);
  EXPECT_EQ(probe_.alive(), 1 + static_cast<int>(desktop::kMaxWaitingDecryptions));
  // The run ends: waiting calls are dropped (or run, if one is picked up
  // before the queue closes), the running one finishes.
  bound_.release.openForGood();
  host_->stop();
  EXPECT_EQ(probe_.alive(), 0);
}

TEST_F(PageHostTest, ServesThePagesFilesWithTheirHeadersAndNothingElse) {
  struct Case {
    std::string_view method;
    std::optional<std::string_view> path;
    int status;
  };
  for (const Case& c : {Case{"GET", "/", 200}, Case{"GET", "/app.js", 200},
                        Case{"GET", "/index.html", 404}, Case{"GET", "", 404},
                        Case{"POST", "/", 403}, Case{"GET", std::nullopt, 403}}) {
    const desktop::FileAnswer a = host_->serve(c.method, c.path);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path.value_or("(not ours)");
    EXPECT_EQ(a.file != nullptr, c.status == 200);
  }
  const auto headers = host_->headersFor(kTree[1]);
  std::vector<std::pair<std::string_view, std::string>> got;
  for (const auto& h : headers) got.emplace_back(h.name, h.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string_view, std::string>>{
                     {"Content-Type", "text/javascript"},
                     {"Content-Security-Policy", "default-src 'self'"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", "no-store"},
                     {"Referrer-Policy", "no-referrer"}}));
  EXPECT_EQ(PageHost::refusalHeaders()[0].value, "no-store");
}

TEST_F(PageHostTest, APageThatNotesAWipeIsRenewedInANewProcess) {
  host_->showPage();
  host_->started();
  host_->addressChanged("kavrin://app/");             // the address loaded
  host_->addressChanged("kavrin://app/app.js");       // no note in the fragment
  host_->addressChanged("https://example.com/#wiped");  // not ours
  host_->addressChanged("kavrin://app/#wiped");
  host_->addressChanged("kavrin://app/#expired");  // a renewal is pending already
  backend_.runPosted();
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"load kavrin://app/", "end",
                                                     "reload kavrin://app/#wiped"}));
  backend_.log.clear();
  host_->addressChanged("kavrin://app/#wiped");  // what was loaded last
  backend_.runPosted();
  EXPECT_TRUE(backend_.log.empty());

  // A view that reports the end: the page is reloaded once it has.
  backend_.endIsReported = true;
  host_->addressChanged("kavrin://app/#expired");
  backend_.runPosted();
  EXPECT_TRUE(host_->awaitingProcessEnd());
  host_->addressChanged("kavrin://app/#wiped-again");  // not while the end is awaited
  backend_.runPosted();
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"end"}));
  host_->pageProcessEnded(ProcessEnd::Asked);
  host_->pageProcessEnded(ProcessEnd::Asked);  // reported twice (the view and a timer)
  backend_.runPosted();
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"end", "reload kavrin://app/#expired"}));
}

TEST_F(PageHostTest, APageProcessLostUnaskedWipesAndShowsThePageFromItsRoot) {
  host_->showPage();
  host_->started();
  backend_.endIsReported = true;
  host_->addressChanged("kavrin://app/#wiped");
  backend_.runPosted();
  backend_.log.clear();
  // Lost while this run waited for the end it asked for: a crash all the same.
  host_->pageProcessEnded(ProcessEnd::Unasked);
  EXPECT_FALSE(host_->awaitingProcessEnd());
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"wipe", "include", "load kavrin://app/"}));
  backend_.log.clear();
  host_->closing();
  host_->pageProcessEnded(ProcessEnd::Unasked);  // a closing window still wipes
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"wipe", "include"}));
}

TEST_F(PageHostTest, AnAnswerGoesOnlyToThePageThatAskedADecryptionsElseTheVaultIsWiped) {
  host_->showPage();
  host_->started();
  // Renewed while a decryption and a quick call were under way.
  call(1, "Decrypt");
  bound_.started.acquire();
  host_->addressChanged("kavrin://app/#wiped");
  backend_.runPosted();
  call(2, "Decrypt");  // the renewed page asks in turn
  bound_.release.release();
  backend_.runUntilLogged("wipe");
  EXPECT_TRUE(backend_.answers.empty());
  bound_.started.acquire();
  bound_.release.release();
  backend_.runUntilAnswers(1);
  EXPECT_EQ(backend_.answers, (std::vector<std::pair<int, std::string>>{{2, "Decrypt/0"}}));
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"load kavrin://app/", "end",
                                                     "reload kavrin://app/#wiped", "wipe"}));

  // While the view ends the page, only that page can call: refused.
  backend_.log.clear();
  backend_.endIsReported = true;
  host_->addressChanged("kavrin://app/#expired");
  backend_.runPosted();
  ASSERT_TRUE(host_->awaitingProcessEnd());
  call(3, "Decrypt");
  host_->pageProcessEnded(ProcessEnd::Asked);
  backend_.runPosted();
  ASSERT_EQ(backend_.answers.size(), 2u);
  EXPECT_EQ(backend_.answers[1], std::pair(3, "error (" + std::string(desktop::kRefused) + ")"));
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"end", "reload kavrin://app/#expired"}));

  // Lost unasked during a decryption: wiped at once, and again when its answer comes.
  backend_.log.clear();
  call(5, "Decrypt");
  bound_.started.acquire();
  host_->pageProcessEnded(ProcessEnd::Unasked);
  bound_.release.release();
  backend_.log.erase(backend_.log.begin(), backend_.log.begin() + 2);
  backend_.runUntilLogged("wipe");
  EXPECT_EQ(backend_.answers.size(), 2u);
}

TEST_F(PageHostTest, TheHandleReachesTheUiThreadOnlyWhileTheRunLasts) {
  desktop::ShellHandlePtr handle;
  settings_.onStartup = [&](desktop::ShellHandlePtr h) { handle = std::move(h); };
  host_->started();
  host_->stop();  // joins the start-up task
  ASSERT_EQ(handle, host_->handle());
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"flush", "shutdown"}));
  handle->emitEvent("vault:expired", "7");
  handle->setWindowTheme(desktop::WindowTheme::Dark);
  backend_.runPosted();
  EXPECT_EQ(backend_.log.size(), 2u);
}

// A copy runs on the UI thread and its caller waits for the clipboard's
// answer; a run that ends meanwhile releases the caller with a failure.
TEST_F(PageHostTest, ASecretCopyWaitsForTheUiThreadAndNeverOutlastsTheRun) {
  auto copy = [&](std::string text) {
    return std::async(std::launch::async, [h = host_->handle(), text] {
      return h->copySecretText(zorerid::SecretBytes::copyOf(testsupport::bytesOf(text)));
    });
  };
  auto first = copy("one");
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout) << "waits for the UI thread";
  backend_.runUntilLog("copy one");
  EXPECT_TRUE(first.get().ok());
  backend_.copyWorks = false;
  auto refused = copy("two");
  backend_.runUntilLog("copy two");
  EXPECT_FALSE(refused.get().ok());

  host_->handle()->setCaptureExcluded(true);
  host_->handle()->setCaptureExcluded(false);
  backend_.runPosted();
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"copy one", "copy two", "exclude", "include"}));

  auto waiting = copy("three");
  std::this_thread::sleep_for(50ms);
  host_->stop();  // the UI thread ends the run without running the copy first
  EXPECT_FALSE(waiting.get().ok());
  EXPECT_FALSE(copy("four").get().ok()) << "after the run";
}

TEST_F(PageHostTest, TheHandlesEventsAndThemesArePostedToTheUiThread) {
  host_->handle()->emitEvent("vault:expired", "7");
  host_->handle()->setWindowTheme(desktop::WindowTheme::Light);
  EXPECT_TRUE(backend_.log.empty());  // not on the caller's thread
  backend_.runPosted();
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"event vault:expired 7", "theme"}));
}

TEST_F(PageHostTest, AFailureIsKeptOnceAndClosesTheWindow) {
  host_->started();
  host_->fail(errs::Error::plain("first"));
  host_->fail(errs::Error::plain("second"));
  EXPECT_EQ(host_->failure().message(), "first");
  EXPECT_FALSE(host_->isOpen());
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"close", "close"}));
}

}  // namespace
