# Writes OUTPUT, a C++ source that holds the runtime's files byte for byte
# (RUNTIME_FILES, see src/runtime_files.h), so that kelvane can write the
# runtime into a project without an installation beside it.
#
#   cmake -DSOURCE_DIR=runtime -DNAMES=kelvane.inc,kelvane_sta.s,... -DOUTPUT=file.cpp -P embed_runtime.cmake
#
# The settings block of kelvane_setup.inc is what kelvane replaces with
# fixed settings; a source without its two marker lines must not build.
string(REPLACE "," ";" names "${NAMES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${names})
  set(path "${SOURCE_DIR}/${name}")
  file(READ "${path}" text)
  if(name STREQUAL "kelvane_setup.inc")
    foreach(marker "; --- the settings:" "; --- end of the settings")
      string(FIND "${text}" "\n${marker}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${path}: no line starting '${marker}', which kelvane --runtime replaces from")
      endif()
    endforeach()
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Twenty bytes a line; a 0 at the end keeps an empty file a valid array.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 20 line)
  string(REGEX REPLACE "(${line})" "\\1\n  " bytes "${bytes}")
  string(APPEND arrays "const unsigned char FILE_${index}[] = {\n  ${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", FILE_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(code "// Made by cmake/embed_runtime.cmake from the runtime's sources; not to be edited.
#include \"runtime_files.h\"

namespace {
${arrays}}  // namespace

const RuntimeFile RUNTIME_FILES[] = {
${entries}};
const size_t RUNTIME_FILE_COUNT = ${index};
")
file(WRITE "${OUTPUT}" "${code}")
