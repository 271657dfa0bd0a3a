// Times the shipped program's window from outside, as a user sees it: starts
// the program, watches the X display for its window, and reports when the
// window is mapped and when the page first shows on it (the first time a
// strip across the top of the window holds pixels that are neither the
// window's background colour nor black). The program gets no test hook.
// Once the page shows, it also looks whether the program's web processes run
// inside the engine's sandbox (each one a child of bwrap).
//
//   first_paint_probe R,G,B PROGRAM [ARGS...]
//
// Prints "mapped <s> painted <s> sandboxed <0|1>" (seconds since exec;
// sandboxed 1 when the program has web processes and every one is a child of
// bwrap), then ends the program with SIGTERM and waits for it. Exit 1 if
// nothing shows within 30 s. The program finds the moment of its exec, on the
// monotonic clock in seconds, in FIRST_PAINT_PROBE_START (for its own steps).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The largest viewable top-level window, or 0.
Window programWindow(Display* dpy) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return 0;
  Window best = 0;
  long bestArea = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    const long area = static_cast<long>(a.width) * a.height;
    if (a.width >= 300 && a.height >= 300 && area > bestArea) {
      best = children[i];
      bestArea = area;
    }
  }
  if (children != nullptr) XFree(children);
  return best;
}

// Pixels in the top strip that are neither the background nor black.
long shownPixels(Display* dpy, Window w, unsigned long background) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
  const int height = a.height < 160 ? a.height : 160;
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  long shown = 0;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < a.width; x += 2) {
      const unsigned long p = XGetPixel(img, x, y) & 0xFFFFFFUL;
      if (p != background && p != 0) ++shown;
    }
  }
  XDestroyImage(img);
  return shown;
}

struct ProcessInfo {
  pid_t parent = 0;
  std::string name;
};

// Every process's parent and name, from /proc.
std::map<pid_t, ProcessInfo> processes() {
  std::map<pid_t, ProcessInfo> all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...; the name may itself hold spaces and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessInfo info;
    info.name = line.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    info.parent = parent;
    all[static_cast<pid_t>(std::stol(entry))] = info;
  }
  return all;
}

// 1 when the program has web processes and each is a child of bwrap.
int webProcessesSandboxed(pid_t program) {
  const auto all = processes();
  const auto descends = [&](pid_t p) {
    for (int depth = 0; depth < 64 && p > 1; ++depth) {
      const auto it = all.find(p);
      if (it == all.end()) return false;
      if (it->second.parent == program) return true;
      p = it->second.parent;
    }
    return false;
  };
  int web = 0, inBwrap = 0;
  for (const auto& [pid, info] : all) {
    // The kernel keeps 15 characters of a name.
    if (info.name.rfind("WebKitWebProces", 0) != 0 || !descends(pid)) continue;
    ++web;
    const auto parent = all.find(info.parent);
    if (parent != all.end() && parent->second.name == "bwrap") ++inBwrap;
  }
  return web > 0 && inBwrap == web ? 1 : 0;
}

// Windows come and go between the calls; their errors are not ours.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  unsigned r = 0, g = 0, b = 0;
  if (argc < 3 || std::sscanf(argv[1], "%u,%u,%u", &r, &g, &b) != 3) {
    std::fprintf(stderr, "usage: %s R,G,B PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const unsigned long background = (static_cast<unsigned long>(r) << 16) | (g << 8) | b;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  XSetErrorHandler(&ignoreErrors);
  const double start = now();
  char startText[32];
  std::snprintf(startText, sizeof startText, "%.6f", start);
  const pid_t child = fork();
  if (child == 0) {
    setenv("FIRST_PAINT_PROBE_START", startText, 1);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  double mapped = -1, painted = -1;
  int sandboxed = 0;
  Window w = 0;
  while (now() - start < 30 && painted < 0) {
    if (w == 0) {
      w = programWindow(dpy);
      if (w != 0) mapped = now() - start;
    }
    // Too few pixels to be a page: a cursor, a frame's edge.
    if (w != 0 && shownPixels(dpy, w, background) > 200) {
      painted = now() - start;
      sandboxed = webProcessesSandboxed(child);
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) break;
    usleep(2000);
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  XCloseDisplay(dpy);
  if (painted < 0) {
    std::fprintf(stderr, "the window did not show the page\n");
    return 1;
  }
  std::printf("mapped %.3f painted %.3f sandboxed %d\n", mapped, painted, sandboxed);
  return 0;
}
