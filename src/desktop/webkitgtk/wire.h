// The wire between the Linux shell and its web-process extension, spelled
// once for both sides: the page's origin, the two message names, the shape of
// a call and of its answer, the limits on a call's arguments, and the memory
// files byte arrays travel in. A call is (method, [boolean | file index, ...]);
// the answer is (ok, JSON answer or failure text, byte member name), the byte
// member's bytes in the answer's only file. Both sides build and read their
// messages only through these functions, so they cannot disagree on a shape.
#pragma once

#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace desktop::wire {

inline constexpr const char* kScheme = "kavrin";
inline constexpr const char* kHost = "app";
inline constexpr std::string_view kOrigin = "kavrin://app/";

// The extension's call, and the program's answer to it.
inline constexpr const char* kCallMessage = "kavrin-call";
inline constexpr const char* kAnswerMessage = "kavrin-answer";

inline constexpr std::size_t kMaxCallArgs = 8;
inline constexpr std::size_t kMaxMethodBytes = 64;
// The most a memory file of either side may hold; the program reads the
// page's arguments only within each method's far smaller caps
// (call_admission.h).
inline constexpr std::size_t kMaxArgBytes = 48u << 20;

// The call: (method, args), each argument a variant holding a boolean or the
// index of its file in the message's file list.
inline constexpr const char* kCallType = "(sav)";
inline GVariant* callParams(const char* method, GVariantBuilder* args) {
  return g_variant_new("(sav)", method, args);
}
inline GVariant* boolArg(bool value) { return g_variant_new_boolean(value ? TRUE : FALSE); }
inline GVariant* fileArg(int index) { return g_variant_new_handle(index); }
// What one argument of a call holds; nothing when it is not of that kind.
inline std::optional<bool> boolArgOf(GVariant* arg) {
  if (!g_variant_is_of_type(arg, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(arg) != FALSE;
}
inline std::optional<int> fileArgOf(GVariant* arg) {
  if (!g_variant_is_of_type(arg, G_VARIANT_TYPE_HANDLE)) return std::nullopt;
  return g_variant_get_handle(arg);
}
// False when params is not a call; method points into params, args is the
// caller's to free.
inline bool readCall(GVariant* params, const char** method, GVariantIter** args) {
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(kCallType))) return false;
  g_variant_get(params, "(&sav)", method, args);
  return true;
}

// The answer: (ok, text, byte member).
inline constexpr const char* kAnswerType = "(bss)";
inline GVariant* answerParams(bool ok, const char* text, const char* bytesMember) {
  return g_variant_new("(bss)", ok ? TRUE : FALSE, text, bytesMember);
}
inline GVariant* refusalParams(const char* why) { return answerParams(false, why, ""); }
// False when params is not an answer; the texts point into params.
inline bool readAnswer(GVariant* params, bool* ok, const char** text, const char** bytesMember) {
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(kAnswerType)))
    return false;
  gboolean good = FALSE;
  g_variant_get(params, "(b&s&s)", &good, text, bytesMember);
  *ok = good != FALSE;
  return true;
}

// Memory files: the sender writes a new file whole and passes its
// descriptor; the receiver reads it whole and empties it.
namespace memfile {

// A new memory file holding the n bytes; -1 on failure, with nothing of the
// bytes left in a file.
inline int create(const uint8_t* bytes, std::size_t n) {
  const int fd = memfd_create("kavrin-bytes", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, bytes + done, n - done);
    if (w <= 0) {
      (void)ftruncate(fd, 0);
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(w);
  }
  return fd;
}

// The size of a received file that may be read: a regular file of at most
// kMaxArgBytes. Nothing otherwise (the caller then empties it unread).
inline std::optional<std::size_t> receivedSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::size_t>(st.st_size) > kMaxArgBytes)
    return std::nullopt;
  return static_cast<std::size_t>(st.st_size);
}

// Empties a received file. A file that cannot be emptied is still closed by
// its receiver; its pages go with the last descriptor.
inline void empty(int fd) { (void)ftruncate(fd, 0); }

// Reads the first n bytes of a received file into out and empties the file,
// whether or not the read succeeded; false when it held fewer.
inline bool readAndEmpty(int fd, uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  bool whole = true;
  while (done < n) {
    const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(done));
    if (got <= 0) {
      whole = false;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  empty(fd);
  return whole;
}

}  // namespace memfile
}  // namespace desktop::wire
