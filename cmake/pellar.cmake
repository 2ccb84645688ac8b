# Helpers shared by every package's CMakeLists.txt.

# Adds every folder below ROOT that holds a CMakeLists.txt, parents before children.
function(pellar_add_subdirectories root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(file ${lists})
    get_filename_component(dir ${file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# pellar_library(NAME SOURCES ... DEPS ...): a static library of one package.
# Headers are included by their path below src/ ("lib/log/log.h").
function(pellar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}
                                            ${CMAKE_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# pellar_test(NAME SOURCES ... DEPS ... [LABELS ...]): one GoogleTest program, its tests known to
# CTest (with the labels, for "ctest -L").
function(pellar_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
endfunction()

# pellar_benchmark(NAME SOURCES ... DEPS ...): a Google Benchmark program; built, never run by CTest.
# It includes the tests' helpers ("testing/temp_dir.h") as a test does.
function(pellar_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# pellar_proto_library(NAME PROTOS ... SOURCES ... DEPS ...): a package whose .proto files are
# compiled by protoc. Each .proto is named by its path below src/ (import "ptypes/cbool/cbool.proto")
# and its generated header is included the same way ("ptypes/cbool/cbool.pb.h"), from the build tree.
function(pellar_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS;SOURCES;DEPS" ${ARGN})
  find_package(Protobuf REQUIRED)
  set(protos)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    list(APPEND protos ${abs})
  endforeach()
  pellar_library(${name} SOURCES ${protos} ${ARG_SOURCES} DEPS protobuf::libprotobuf ${ARG_DEPS})
  # protobuf_generate names the files relative to the current source folder: make that src/.
  set(CMAKE_CURRENT_SOURCE_DIR ${CMAKE_SOURCE_DIR}/src)
  protobuf_generate(TARGET ${name} LANGUAGE cpp PROTOC_OUT_DIR ${CMAKE_BINARY_DIR}/src
                    IMPORT_DIRS ${CMAKE_SOURCE_DIR}/src OUT_VAR generated)
  # Each generated file has file-level tables of the same names: they compile one by one.
  set_source_files_properties(${generated} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# pellar_check_thread_safety(TARGET): the `thread_safety` target runs clang's lock analysis over
# TARGET's sources, its findings errors (GCC, which builds the program, has no such analysis).
# Syntax only, so it costs a parse of each file. A clang that compiles this C++ is needed.
find_program(PELLAR_CLANG NAMES clang++-19 clang++-20 clang++-18)
function(pellar_check_thread_safety target)
  if(NOT PELLAR_CLANG)
    return()
  endif()
  if(NOT TARGET thread_safety)
    add_custom_target(thread_safety)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(stamps)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cc$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${path})
    set(stamp ${CMAKE_BINARY_DIR}/thread_safety/${name}.checked)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${PELLAR_CLANG} -std=c++2b -fsyntax-only -Wthread-safety
              -Werror=thread-safety -Wno-unknown-warning-option
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
              -MD -MF ${stamp}.d -MT ${stamp} ${path}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${path} ${target}
      DEPFILE ${stamp}.d
      COMMAND_EXPAND_LISTS
      COMMENT "Checking the lock rules of ${name}")
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(${target}_thread_safety DEPENDS ${stamps})
  add_dependencies(thread_safety ${target}_thread_safety)
endfunction()
