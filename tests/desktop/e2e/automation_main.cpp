// kavrin-desktop-automation: the desktop exactly as the program runs it, but
// with WebKit automation allowed and the view controlled by automation, so a
// WebDriver can drive the real window. Built with the tests; never shipped.
#include <cstdio>

#include "desktop/host.h"
#include "zorerid/crypto/openssl_init.h"

int main() {
  errs::Error e = zorerid::crypto::initOpenSSL();
  if (e.ok()) e = desktop::runDesktop();
  if (!e.ok()) {
    std::fprintf(stderr, "✗ %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
