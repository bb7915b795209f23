# quillbox-testhost: a loopback-only HTTP host for end-to-end tests. It builds the real state from
# the environment and routes POST /ipc/<command> through the real dispatcher. Never installed.
pkg_check_modules(TESTHOST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(quillbox-testhost
  ${CMAKE_SOURCE_DIR}/tests/e2e/testhost/main.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/testhost/page_routes.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/testhost/controls.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/testhost/scripted_github.cpp)
target_compile_options(quillbox-testhost PRIVATE -Wall -Wextra)
target_link_libraries(quillbox-testhost PRIVATE quillbox_page quillbox_core PkgConfig::TESTHOST_HTTPLIB)

# The end-to-end test talks HTTP to the host, which it starts as a child process: build the host first.
# The test targets are declared after the cmake pieces are read, hence the deferred calls.
function(quillbox_wire_testhost_test)
  # The fake GitHub, its SSH stand-in and the in-memory credential store come from the tests' support.
  target_link_libraries(quillbox-testhost PRIVATE quillbox_test_support)
  add_dependencies(testhost_test quillbox-testhost)
  target_link_libraries(testhost_test PRIVATE PkgConfig::TESTHOST_HTTPLIB)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillbox_wire_testhost_test)
