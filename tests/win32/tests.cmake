# The tests of the Windows build, cross-built and run under wine, each test
# program with a wine prefix of its own inside a private network namespace
# (tests/wine/run-exe, the toolchain's CMAKE_CROSSCOMPILING_EMULATOR).
# scripts/test-wine builds and runs them.
enable_testing()

# GoogleTest from its Debian source package, built for Windows here.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Small Windows programs the tests drive: one per source file.
file(GLOB WIN_PROGRAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/programs/*.cpp)
list(APPEND WIN_PROGRAM_SOURCES ${CMAKE_SOURCE_DIR}/tests/programs/failing_run.cpp)
set(WIN_PROGRAMS)
set(WIN_PROGRAM_DEFINITIONS)
foreach(source ${WIN_PROGRAM_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE brumalog_core)
  list(APPEND WIN_PROGRAMS ${name})
  list(APPEND WIN_PROGRAM_DEFINITIONS BRUMALOG_PROGRAM_${name}="$<TARGET_FILE:${name}>")
endforeach()

file(GLOB WIN_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/support/*.cpp)
add_library(brumalog_win_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/fake_console.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/scripted_peer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/crash_states.cpp ${CMAKE_SOURCE_DIR}/tests/support/file_trace.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/whole_run.cpp ${WIN_SUPPORT_SOURCES})
target_include_directories(brumalog_win_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/tests/win32 ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(brumalog_win_test_support PUBLIC brumalog_core gtest ws2_32)
target_compile_definitions(brumalog_win_test_support PUBLIC ${WIN_PROGRAM_DEFINITIONS})

# The unit tests that touch no system, as on Linux (those that talk to the
# scripted peer through the Windows sockets), and the tests of the
# Windows twins (tests/win32/*_test.cpp). The console's tests need a
# terminal for wine to make a console on: *_tty_test.cpp run under script(1).
set(PORTABLE_TESTS catalogue cells code_page crash_states document first_run http_response json
  local_time one_decimal probe run_sequence url value_kind
  # against the scripted peer, here on Winsock
  tcp_socket probe_request)
set(WIN_TEST_SOURCES)
foreach(name ${PORTABLE_TESTS})
  list(APPEND WIN_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/${name}_test.cpp)
endforeach()
file(GLOB WIN_TWIN_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/*_test.cpp)
list(APPEND WIN_TEST_SOURCES ${WIN_TWIN_TESTS})
foreach(source ${WIN_TEST_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE brumalog_win_test_support gtest_main)
  if(WIN_PROGRAMS)
    add_dependencies(${name} ${WIN_PROGRAMS})
  endif()
  if(name MATCHES "_tty_test$")
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/run-exe --tty $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS wine)
endforeach()
