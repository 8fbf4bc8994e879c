# Build helpers shared by every folder.

set(KORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  -Werror=unused-result)

add_library(korvane_options INTERFACE)
target_compile_options(korvane_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${KORVANE_WARNINGS}>)
target_include_directories(korvane_options INTERFACE ${PROJECT_SOURCE_DIR})
if(KORVANE_SANITIZE)
  target_compile_options(korvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(korvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(KORVANE_FUZZ)
  target_compile_options(korvane_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(korvane_options INTERFACE -fsanitize=address,undefined)
endif()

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
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(lib_sources "")
  set(test_sources "")
  foreach(extra ${ARG_EXTRA})
    list(APPEND lib_sources ${dir}/${extra})
  endforeach()
  foreach(src ${all_sources})
    file(RELATIVE_PATH rel ${dir} ${src})
    set(excluded OFF)
    foreach(pattern ${ARG_EXCLUDE})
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
  if(NOT lib_sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/korvane_${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(lib_sources ${stub})
  endif()
  add_library(korvane_${name} STATIC ${lib_sources})
  target_link_libraries(korvane_${name} PUBLIC korvane_options ${ARG_DEPS})
  set_target_properties(korvane_${name} PROPERTIES EXPORT_COMPILE_COMMANDS ON)
  if(KORVANE_TESTS AND test_sources)
    add_executable(korvane_${name}_tests ${test_sources})
    target_link_libraries(korvane_${name}_tests PRIVATE korvane_${name} korvane_testsupport
      GTest::gtest GTest::gmock GTest::gtest_main ${ARG_TEST_DEPS})
    target_compile_definitions(korvane_${name}_tests PRIVATE
      KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(korvane_${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 LABELS ${name})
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
