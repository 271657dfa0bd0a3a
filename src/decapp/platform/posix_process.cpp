#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "decapp/platform/process.h"
#include "securemem/pages.h"
#include "securemem/stack.h"

namespace decapp::platform {
namespace {

// Deep enough for the engine with room to spare; sanitizers make frames
// several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSecretStackSize = std::size_t{16} << 20;
#else
constexpr std::size_t kSecretStackSize = std::size_t{2} << 20;
#endif

struct Job {
  const std::function<errs::Error()>* work;
  errs::Error result;
};

void* runJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->result = (*job->work)();
  securemem::clearVectorRegisters();
  return nullptr;
}

// The stack, with an inaccessible guard page below it so that an overflow
// faults instead of running into other memory.
class SecretStack {
 public:
  bool allocate() {
    guard_ = securemem::pageSize();
    base_ = static_cast<uint8_t*>(securemem::allocatePages(guard_ + kSecretStackSize));
    if (base_ == nullptr) return false;
    // A child forked from this thread runs on its copy of this stack until it
    // executes its program: it must not find it zeroed.
    (void)::madvise(base_, guard_ + kSecretStackSize, MADV_KEEPONFORK);
    return ::mprotect(base_, guard_, PROT_NONE) == 0;
  }
  ~SecretStack() {
    if (base_ == nullptr) return;
    (void)::mprotect(base_, guard_, PROT_READ | PROT_WRITE);
    securemem::releasePages(base_, guard_ + kSecretStackSize);  // wipes it all
  }
  void* bottom() const { return base_ + guard_; }

 private:
  uint8_t* base_ = nullptr;
  std::size_t guard_ = 0;
};

}  // namespace

void hardenProcess() {
  const struct rlimit none { 0, 0 };
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

errs::Error runOnSecretStack(const std::function<errs::Error()>& work) {
  auto onThisThread = [&work] {
    errs::Error e = work();
    securemem::scrubStack();
    securemem::clearVectorRegisters();
    return e;
  };
  SecretStack stack;
  pthread_attr_t attr;
  if (!stack.allocate() || ::pthread_attr_init(&attr) != 0) return onThisThread();
  Job job{&work, {}};
  pthread_t thread;
  const bool started = ::pthread_attr_setstack(&attr, stack.bottom(), kSecretStackSize) == 0 &&
                       ::pthread_create(&thread, &attr, runJob, &job) == 0;
  ::pthread_attr_destroy(&attr);
  if (!started) return onThisThread();
  ::pthread_join(thread, nullptr);
  return job.result;
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void detachStandaloneConsole() {}

}  // namespace decapp::platform
