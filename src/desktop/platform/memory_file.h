// Byte arrays between the program and its web-process extension travel in
// memory files: one side writes a new file whole and passes its descriptor,
// the other reads it whole and empties it. Used on both sides, so it depends
// on nothing but the system.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace desktop::memfile {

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

// Reads the first n bytes of the file into out; false when it holds fewer.
inline bool readAll(int fd, uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace desktop::memfile
