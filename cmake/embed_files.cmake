# Writes a C++ source that holds files as byte arrays and returns them as a
# table of desktop::Asset, so nothing is read from disk at run time.
#   cmake -DOUT=<file.cpp> -DFUNC=<name> -DHEADER=<include>
#         -DENTRIES=<file>|<path>,... -P embed_files.cmake
# The content type follows the file's extension.
set(arrays "")
set(rows "")
set(i 0)
string(REPLACE "," ";" ENTRIES "${ENTRIES}")
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 path)
  if(file MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(file MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(file MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  else()
    message(FATAL_ERROR "no content type for ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" hex "${hex}")
  # A trailing zero keeps an empty file a valid array; it is not part of the body.
  string(APPEND arrays "constexpr uint8_t kFile${i}[] = {\n${hex}0};\n")
  string(APPEND rows "    {\"${path}\", \"${type}\", {kFile${i}, sizeof kFile${i} - 1}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the files named below by cmake/embed_files.cmake; do not edit.
#include <cstdint>

#include \"${HEADER}\"

namespace desktop {
namespace {
${arrays}
constexpr Asset kTree[] = {
${rows}};
}  // namespace

std::span<const Asset> ${FUNC}() { return kTree; }

}  // namespace desktop
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
