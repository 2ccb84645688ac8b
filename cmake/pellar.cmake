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
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  # Generated there: the protobuf headers (not ours to mend) and the version header.
  target_include_directories(${name} SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# pellar_test(NAME SOURCES ... DEPS ... [LABELS ...] [LABELLED label Suite ...] [MAIN]
#             [RUN_WITH argument ...]): one GoogleTest program, its tests known to CTest by their
# own names (with the labels, for "ctest -L"). LABELLED gives a label to the tests of the named
# suites alone. MAIN: the program has a main of its own. RUN_WITH lists every test once per
# argument, each run given that argument.
function(pellar_test name)
  cmake_parse_arguments(ARG "MAIN" "" "SOURCES;DEPS;LABELS;LABELLED;RUN_WITH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  include(GoogleTest)
  set(discover DISCOVERY_TIMEOUT 60)
  if(ARG_LABELLED)
    list(POP_FRONT ARG_LABELLED label)
    list(JOIN ARG_LABELLED ".*:" suites)
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${suites}.*"
                         PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS};${label}")
    gtest_discover_tests(${name} ${discover} TEST_FILTER "-${suites}.*"
                         PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
  elseif(ARG_RUN_WITH)
    foreach(argument ${ARG_RUN_WITH})
      gtest_discover_tests(${name} ${discover} EXTRA_ARGS ${argument}
                           PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
    endforeach()
  else()
    gtest_discover_tests(${name} ${discover} PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
  endif()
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
  # Each generated file has file-level tables of the same names: they compile one by one. What
  # protoc writes may warn with another protobuf release; that is not ours to mend.
  set_source_files_properties(${generated} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                                                      COMPILE_OPTIONS -Wno-error)
endfunction()

# pellar_link_archives(TARGET ...): the imported library targets link the system's archive
# (libfoo.a beside libfoo.so) where it has one. Each shared library costs every start, and
# "pellar -version", its mapping, its relocations and its symbol look-ups before main; an
# archive costs nothing but the code taken from it. Only for libraries that nothing loaded
# later (libcurl, FFmpeg, PulseAudio) brings in shared anyway: two copies would cost more.
function(pellar_link_archives)
  foreach(target ${ARGN})
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE
                     IMPORTED_LOCATION_DEBUG INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(NOT value)
        continue()
      endif()
      set(linked)
      foreach(item ${value})
        # The C library's own parts (libm ...) stay shared.
        if(item MATCHES "^(.*/lib([^/]+))\\.so(\\.[0-9.]+)?$")
          set(archive "${CMAKE_MATCH_1}.a")
          if(NOT CMAKE_MATCH_2 MATCHES "^(c|m|dl|pthread|rt)$" AND EXISTS "${archive}")
            set(item "${archive}")
          endif()
        endif()
        list(APPEND linked "${item}")
      endforeach()
      set_target_properties(${target} PROPERTIES ${property} "${linked}")
    endforeach()
  endforeach()
endfunction()

# The targets that compile sources (no interface libraries or custom targets) defined in `dir`
# and in every folder below it, into `out`.
function(pellar_targets_below out dir)
  get_property(defined DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(targets)
  foreach(target ${defined})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      list(APPEND targets ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    pellar_targets_below(below ${subdir})
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# In the build that ships, what tests use and nothing ships (the test programs, the stand-ins
# and the other helpers: every target below tests/ built from sources there alone) is compiled
# at -O1 with line tables, what they test as it ships: optimising the tests' own code in full
# took more than half of that build's compile time, the stand-ins and helpers a tenth. The
# benchmarks stay optimised in full, as what they time is. Run once, after every target is
# defined, before pellar_relocatable_unity.
function(pellar_lighter_tests)
  set(tests_sources ${CMAKE_SOURCE_DIR}/tests)
  set(tests_generated ${CMAKE_BINARY_DIR}/tests)
  pellar_targets_below(targets ${CMAKE_SOURCE_DIR})
  foreach(target ${targets})
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    cmake_path(IS_PREFIX tests_sources ${source_dir} NORMALIZE own)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX tests_sources ${path} NORMALIZE written)
      cmake_path(IS_PREFIX tests_generated ${path} NORMALIZE generated)
      if(NOT written AND NOT generated)
        set(own OFF)
      endif()
    endforeach()
    if(own)
      target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
    endif()
  endforeach()
endfunction()

# Makes the unity sources of every target (what CMAKE_UNITY_BUILD would batch, in the same
# batches) itself, each including its files by their path below the source folder, which the
# targets' include path holds. CMake's own name them by absolute path: those of another clone
# differ, and ccache, which hashes a source's text in its direct mode, preprocesses every unit of
# a second clone before it finds the object. Run once, after every target is defined.
function(pellar_relocatable_unity)
  pellar_targets_below(targets ${CMAKE_SOURCE_DIR})
  foreach(target ${targets})
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    get_target_property(sources ${target} SOURCES)
    set(batch "")
    set(in_batch 0)
    set(batches 0)
    set(units "")
    foreach(source ${sources} "")  # the empty last one writes the last batch
      set(take OFF)
      if(source MATCHES "\\.(cc|cpp|cxx)$" AND NOT source MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE in_sources)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE in_build)
        set(take ${in_sources})
        if(in_build)
          set(take OFF)
        endif()
        # What CMake leaves out of its batches: files of compile settings of their own.
        foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_OPTIONS
                         COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
          get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
          if(value)
            set(take OFF)
          endif()
        endforeach()
      endif()
      if(take)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
        string(APPEND batch "#include \"${relative}\"\n")
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                                    PROPERTIES HEADER_FILE_ONLY ON)
        math(EXPR in_batch "${in_batch} + 1")
      endif()
      if(in_batch GREATER 0 AND (in_batch EQUAL CMAKE_UNITY_BUILD_BATCH_SIZE OR source STREQUAL ""))
        set(unit ${binary_dir}/unity/${target}_${batches}.cc)
        file(CONFIGURE OUTPUT ${unit} CONTENT "/* made by pellar_relocatable_unity */\n${batch}")
        list(APPEND units ${unit})
        set(batch "")
        set(in_batch 0)
        math(EXPR batches "${batches} + 1")
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    target_sources(${target} PRIVATE ${units})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  endforeach()
endfunction()
