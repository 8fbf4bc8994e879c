# Build helpers shared by every folder.

set(KORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  -Werror=unused-result)

add_library(korvane_options INTERFACE)
target_compile_options(korvane_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${KORVANE_WARNINGS}>)
target_include_directories(korvane_options INTERFACE ${PROJECT_SOURCE_DIR})
# In the optimised builds every function and object has a section of its own,
# so a program linked with --gc-sections (the probes) keeps only the code it
# reaches: a short-lived client's resident code is most of its peak memory.
target_compile_options(korvane_options INTERFACE
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-ffunction-sections;-fdata-sections>")
# Relative relocations packed (DT_RELR): the loader reads a few kB where it read
# the 0.8 MB table of a position-independent program, and those pages stay resident.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KORVANE_LINKER_PACKS_RELOCS)
if(KORVANE_LINKER_PACKS_RELOCS)
  target_link_options(korvane_options INTERFACE -Wl,-z,pack-relative-relocs)
endif()
if(KORVANE_SANITIZE)
  target_compile_options(korvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(korvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(KORVANE_FUZZ)
  target_compile_options(korvane_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(korvane_options INTERFACE -fsanitize=address,undefined)
endif()

# korvane_split_sources(<dir> <lib var> <test var> [exclude regex...])
#   Appends the .cpp/.c files below <dir> to <lib var>, those under a tests/
#   folder to <test var> instead; paths below <dir> matching an exclude regex
#   (a sub-folder with a target of its own) are left out.
function(korvane_split_sources dir lib_var test_var)
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(lib_sources ${${lib_var}})
  set(test_sources ${${test_var}})
  foreach(src ${all_sources})
    file(RELATIVE_PATH rel ${dir} ${src})
    set(excluded OFF)
    foreach(pattern ${ARGN})
      if(rel MATCHES "${pattern}")
        set(excluded ON)
      endif()
    endforeach()
    if(excluded)
      continue()
    elseif(rel MATCHES "(^|/)tests/")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set(${lib_var} ${lib_sources} PARENT_SCOPE)
  set(${test_var} ${test_sources} PARENT_SCOPE)
endfunction()

# korvane_static(<target> "<sources>" [dep...]): the static library, with a
# stub source while the folder has none.
function(korvane_static target sources)
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${sources} "// no sources yet\n")
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC korvane_options ${ARGN})
  set_target_properties(${target} PROPERTIES EXPORT_COMPILE_COMMANDS ON)
endfunction()

# korvane_test_binary(<name> "<sources>" [link target...])
#   The test binary korvane_<name>_tests; its tests carry the label <name>.
function(korvane_test_binary name sources)
  add_executable(korvane_${name}_tests ${sources})
  target_link_libraries(korvane_${name}_tests PRIVATE ${ARGN} korvane_testsupport
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(korvane_${name}_tests PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(korvane_${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS ${name})
endfunction()

# korvane_library(<folder> [NAME name] [EXCLUDE regex...] [EXTRA file...]
#                  [DEPS target...] [TEST_DEPS target...])
#   One static library korvane_<name> (name defaults to the folder) from every
#   .cpp below the folder, except those under tests/ and bench/ and those whose
#   path below the folder matches an EXCLUDE regex (a sub-folder with a target
#   of its own); EXTRA adds files by their path below the folder. Tests: every
#   .cpp under a tests/ folder below it becomes one binary korvane_<name>_tests.
function(korvane_library folder)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;TEST_DEPS;EXCLUDE;EXTRA" ${ARGN})
  if(ARG_NAME)
    set(name ${ARG_NAME})
  else()
    string(REPLACE "-" "_" name ${folder})
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/${folder})
  set(lib_sources "")
  set(test_sources "")
  foreach(extra ${ARG_EXTRA})
    list(APPEND lib_sources ${dir}/${extra})
  endforeach()
  korvane_split_sources(${dir} lib_sources test_sources ${ARG_EXCLUDE})
  korvane_static(korvane_${name} "${lib_sources}" ${ARG_DEPS})
  if(KORVANE_TESTS AND test_sources)
    korvane_test_binary(${name} "${test_sources}" korvane_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# korvane_layer(<layer> FOLDERS <folder>... [DEPS target...])
#   In <lib>/CMakeLists.txt, lowest layer first: the static library
#   korvane_<lib>_<layer> from the named sub-folders (tests/ excluded),
#   linking DEPS. scripts/check-layers reads the same calls and fails on an
#   include the DEPS do not allow.
function(korvane_layer layer)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS" ${ARGN})
  file(RELATIVE_PATH lib ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(lib_sources "")
  set(test_sources "")
  foreach(folder ${ARG_FOLDERS})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "korvane_layer(${layer}): no folder ${lib}/${folder}")
    endif()
    korvane_split_sources(${CMAKE_CURRENT_SOURCE_DIR}/${folder} lib_sources test_sources)
  endforeach()
  korvane_static(korvane_${lib}_${layer} "${lib_sources}" ${ARG_DEPS})
  set_property(DIRECTORY APPEND PROPERTY KORVANE_LAYERS korvane_${lib}_${layer})
  set_property(DIRECTORY APPEND PROPERTY KORVANE_LAYER_TESTS ${test_sources})
endfunction()

# korvane_layer_tests([TEST_DEPS target...])
#   After the korvane_layer() calls of <lib>: the INTERFACE library
#   korvane_<lib> linking every layer, and one test binary korvane_<lib>_tests
#   for the tests of all its folders.
function(korvane_layer_tests)
  cmake_parse_arguments(ARG "" "" "TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH lib ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(layers DIRECTORY PROPERTY KORVANE_LAYERS)
  get_property(test_sources DIRECTORY PROPERTY KORVANE_LAYER_TESTS)
  add_library(korvane_${lib} INTERFACE)
  target_link_libraries(korvane_${lib} INTERFACE ${layers})
  if(KORVANE_TESTS AND test_sources)
    korvane_test_binary(${lib} "${test_sources}" korvane_${lib} ${ARG_TEST_DEPS})
  endif()
endfunction()

# Reads "// links: a b c" lines of a source file into OUT.
function(korvane_read_links src out)
  file(STRINGS ${src} lines REGEX "^// links:")
  set(result "")
  foreach(l ${lines})
    string(REGEX REPLACE "^// links:[ ]*" "" l "${l}")
    separate_arguments(parts UNIX_COMMAND "${l}")
    list(APPEND result ${parts})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# korvane_order_functions(<target> <list>)
#   The Release link of <target> lays out the functions named in <list> (one
#   symbol a line, made by scripts/function-order) at the front of its code, in
#   that order: what a start and an idle window run sits on a few MB of pages,
#   and the rest of the executable is never mapped. lld takes the order by name
#   and passes over names that are gone; it has to be 15 or later to pack the
#   relative relocations with the version mark the loader asks for.
function(korvane_order_functions target list)
  if(KORVANE_SANITIZE OR KORVANE_FUZZ OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR NOT EXISTS ${list})
    return()
  endif()
  find_program(KORVANE_LLD ld.lld HINTS /usr/lib/llvm-19/bin)
  if(KORVANE_LLD)
    get_filename_component(lld_dir ${KORVANE_LLD} DIRECTORY)
    set(lld_options -fuse-ld=lld -B${lld_dir}/ -Wl,-z,keep-text-section-prefix)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${lld_options} -Wl,--fatal-warnings -Wl,-z,pack-relative-relocs)
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("int main() { return 0; }" KORVANE_LLD_ORDERS)
  endif()
  if(NOT KORVANE_LLD_ORDERS)
    message(WARNING "${target}: no lld 15 or later (Debian: lld-19); linked without its function order")
    return()
  endif()
  target_link_options(${target} PRIVATE ${lld_options} -Wl,--symbol-ordering-file=${list}
    -Wl,--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()
