// runDesktop with the platform's shell; linked with whichever shell the
// executable carries, so the host itself needs none.
#include "desktop/host.h"

namespace desktop {

errs::Error runDesktop() {
  std::unique_ptr<Shell> shell = newPlatformShell();
  return runDesktop(*shell, HostOptions{});
}

}  // namespace desktop
