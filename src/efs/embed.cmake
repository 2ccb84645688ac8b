# Writes OUTPUT, a C++ source holding every file below ROOT as a byte array under the
# name "data/<relative path>", with an entity tag from its SHA-1. PROGRAMS lists further files
# as "name=path" (the updater program); the assembler includes those as they are, since a
# byte array of a whole program would make a huge source.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
set(names ${files})
foreach(program ${PROGRAMS})
  string(REGEX MATCH "^[^=]+" name "${program}")
  string(LENGTH "${name}=" skip)
  string(SUBSTRING "${program}" ${skip} -1 path_${name})
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(body "")
set(table "")
set(index 0)
foreach(name ${names})
  if(DEFINED path_${name})
    set(path "${path_${name}}")
    file(SIZE ${path} size)
    string(APPEND body "extern \"C\" const char pellar_efs_f${index}[];
asm(\".section .rodata\\n.balign 8\\n.globl pellar_efs_f${index}\\n.hidden pellar_efs_f${index}\\npellar_efs_f${index}:\\n.incbin \\\"${path}\\\"\\n.byte 0\\n.previous\");\n")
    set(symbol "pellar_efs_f${index}")
  else()
    set(path "${ROOT}/${name}")
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "alignas(8) const unsigned char f${index}[] = {${bytes}0};\n")
    set(symbol "reinterpret_cast<const char*>(f${index})")
  endif()
  file(SHA1 ${path} sha)
  string(SUBSTRING "${sha}" 0 16 tag)
  string(APPEND table "    {\"data/${name}\", {${symbol}, ${size}}, \"\\\"${tag}\\\"\"},\n")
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
