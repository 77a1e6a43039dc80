# Helpers shared by every folder's CMakeLists.txt.

# Adds every direct or nested sub-folder of DIR that holds a CMakeLists.txt,
# without descending below one that does.
function(tavo_add_subdirectories dir)
  set(root ${PROJECT_SOURCE_DIR}/${dir})
  if(NOT IS_DIRECTORY ${root})
    return()
  endif()
  if(EXISTS ${root}/CMakeLists.txt)
    add_subdirectory(${root})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${child})
      tavo_add_subdirectories(${rel})
    endif()
  endforeach()
endfunction()

# tavo_library(NAME [DEPS ...] [PRIVATE_DEPS ...]): a static library of every
# .cpp in the calling folder. DEPS are linked PUBLIC (a public header of this
# folder includes theirs), PRIVATE_DEPS only for this folder's own sources.
function(tavo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder whose sources are still being written must not stop the rest.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "// No sources yet.\n")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Every test CTest runs from this build (those outside tavo_test too) reads
# scripts/lsan-suppressions.txt, the leaks of third-party libraries: the file
# CTest includes sets it first in LSAN_OPTIONS, so options a person set come
# after it and win.
set(TAVO_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/../scripts/lsan-suppressions.txt)
cmake_path(NORMAL_PATH TAVO_LSAN_SUPPRESSIONS)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/sanitizer-environment.cmake CONTENT [=[
if("$ENV{LSAN_OPTIONS}" STREQUAL "")
  set(ENV{LSAN_OPTIONS} "suppressions=@TAVO_LSAN_SUPPRESSIONS@")
else()
  set(ENV{LSAN_OPTIONS} "suppressions=@TAVO_LSAN_SUPPRESSIONS@:$ENV{LSAN_OPTIONS}")
endif()
]=] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/sanitizer-environment.cmake)

# tavo_test(NAME [DEPS ...] [WRAPPER cmd...] [LABELS ...] [PROPERTIES ...]):
# one GoogleTest executable of every .cpp in the calling folder, registered
# with CTest. WRAPPER runs the executable inside a command (a private service,
# say); a wrapper named with-pulseaudio or with-keyring labels the test
# "pulseaudio" or "keyring". LABELS adds labels of its own: "tsan" marks the
# suites that scripts/extra/tsan.sh repeats under ThreadSanitizer.
function(tavo_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;WRAPPER;LABELS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE TAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_WRAPPER)
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(labels ${ARG_LABELS})
  foreach(word ${ARG_WRAPPER})
    if(word MATCHES "/with-(pulseaudio|keyring)$")
      list(APPEND labels ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ${ARG_PROPERTIES})
  if(labels)
    list(REMOVE_DUPLICATES labels)
    set_property(TEST ${name} APPEND PROPERTY LABELS ${labels})
  endif()
endfunction()
