# Writes OUTPUT, a C++ source holding every file below ROOT as a byte array under the
# name "data/<relative path>", with an entity tag from its SHA-1.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)
set(body "")
set(table "")
set(index 0)
foreach(name ${files})
  file(READ ${ROOT}/${name} hex HEX)
  file(SHA1 ${ROOT}/${name} sha)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "alignas(8) const unsigned char f${index}[] = {${bytes}0};\n")
  string(SUBSTRING "${sha}" 0 16 tag)
  string(APPEND table "    {\"data/${name}\", {reinterpret_cast<const char*>(f${index}), ${size}}, \"\\\"${tag}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Made by the build from the built-in files; do not edit.
#include \"efs/embedded.h\"

namespace pellar::efs {
namespace {
${body}
const EmbeddedFile kFiles[] = {
${table}};
}  // namespace

std::span<const EmbeddedFile> EmbeddedFiles() { return kFiles; }

}  // namespace pellar::efs
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
