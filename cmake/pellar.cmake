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
