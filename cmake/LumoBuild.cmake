# Shared compile settings and small helpers for every target of the product.

add_library(lumo_options INTERFACE)
target_compile_options(lumo_options INTERFACE -Wall -Wextra)
if(LUMO_WERROR)
  target_compile_options(lumo_options INTERFACE -Werror)
endif()
target_compile_definitions(lumo_options INTERFACE
  QT_NO_KEYWORDS
  LUMO_VERSION_TEXT="${PROJECT_VERSION}"
  LUMO_BUILD_NUMBER=${LUMO_BUILD_NUMBER})

if(LUMO_SANITIZE)
  # Applied globally so Qt moc output, tests and stand-ins are instrumented alike.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LUMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LUMO_FUZZ needs clang (CXX=clang++): libFuzzer comes with it")
  endif()
  # Coverage feedback for every library a fuzz target links; the targets add the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

option(LUMO_SANITIZE_THREAD "Build everything with ThreadSanitizer (not together with LUMO_SANITIZE)" OFF)
if(LUMO_SANITIZE_THREAD)
  if(LUMO_SANITIZE)
    message(FATAL_ERROR "LUMO_SANITIZE_THREAD and LUMO_SANITIZE exclude each other: one runtime per process")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared stand-in libraries refuse undefined symbols, except under clang's sanitizers: their runtime
# lives in the executable, so an instrumented library leaves it undefined on purpose.
set(LUMO_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (LUMO_SANITIZE OR LUMO_SANITIZE_THREAD))
  set(LUMO_NO_UNDEFINED "")
endif()

# lumo_add_library(<name> SOURCES ... [DEPS ...]) — one static library per product folder.
function(lumo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC lumo_options ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# Every test labelled "concurrency": the thread-sanitizer pass builds only these.
add_custom_target(concurrency_tests)

# lumo_concurrency_tests(<test> ...) labels tests registered elsewhere as "concurrency".
function(lumo_concurrency_tests)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY LABELS concurrency)
    add_dependencies(concurrency_tests ${test})
  endforeach()
endfunction()

# lumo_add_test(<name> SOURCES ... [DEPS ...] [XVFB] [GUI] [IN_BIN_DIR] [TIMEOUT s] [LABELS ...])
# Builds a GoogleTest program and registers it with CTest; XVFB runs it on a private X server.
function(lumo_add_test name)
  cmake_parse_arguments(ARG "XVFB;GUI;IN_BIN_DIR" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test sources are built unoptimised: they compile in half the time, and the code under
  # test keeps the build's own optimisation.
  target_compile_options(${name} PRIVATE -O0)
  # IN_BIN_DIR: the test runs from the application folder, beside the program and its stand-ins.
  if(NOT ARG_IN_BIN_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endif()
  if(ARG_GUI)
    set(main_lib lumo_test_main_gui)
  else()
    set(main_lib lumo_test_main)
  endif()
  target_link_libraries(${name} PRIVATE lumo_options lumo_testkit ${main_lib} ${ARG_DEPS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_XVFB)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/kit/with-xvfb.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()
