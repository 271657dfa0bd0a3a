# Fails when a source file other than securemem's wipe calls the system's
# secure zeroing itself: every secret is wiped through securemem::wipe
# (src/securemem/wipe.h says why).
#   cmake -DSOURCE_DIR=<tree> -P one_wipe_routine.cmake
set(zeroing "explicit_bzero|SecureZeroMemory|RtlSecureZeroMemory|memset_s|memset_explicit|OPENSSL_cleanse|sodium_memzero")
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.c)
list(FILTER sources EXCLUDE REGEX "/src/securemem/platform/(posix|windows)_wipe\\.cpp$")
set(found "")
foreach(file IN LISTS sources)
  file(STRINGS ${file} lines REGEX "(${zeroing})[ \t]*\\(")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND found "${file}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "zeroing outside securemem::wipe:\n${text}")
endif()
