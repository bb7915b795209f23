# The desktop application: the GTK shell around the core, with the embedded page.
find_program(QUILLBOX_NPM npm)
find_program(QUILLBOX_BROTLI brotli)
if(NOT QUILLBOX_GUI OR NOT QUILLBOX_NPM OR NOT QUILLBOX_BROTLI)
  return()
endif()
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# The shell itself takes its page and its backend as arguments, so its test can give it others.
add_library(quillbox_shell STATIC ${CMAKE_SOURCE_DIR}/src/shell/shell.cpp ${CMAKE_SOURCE_DIR}/src/shell/main_queue.cpp)
target_compile_options(quillbox_shell PRIVATE -Wall -Wextra)
target_link_libraries(quillbox_shell PUBLIC quillbox_core PkgConfig::GTK)

add_executable(quillbox ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/src/shell/run.cpp
                        ${CMAKE_SOURCE_DIR}/src/shell/backend.cpp)
target_compile_options(quillbox PRIVATE -Wall -Wextra)
target_link_libraries(quillbox PRIVATE quillbox_shell quillbox_page)

# Needs a display: tests/e2e/run runs it in a virtual X server, not CTest.
add_executable(shell_test ${CMAKE_SOURCE_DIR}/tests/shell/shell_test.cpp)
target_compile_options(shell_test PRIVATE -Wall -Wextra)
target_link_libraries(shell_test PRIVATE quillbox_shell GTest::gtest GTest::gtest_main)

# The real program with a measuring script in its page, for bench/window/run only; never installed.
add_executable(window_probe ${CMAKE_SOURCE_DIR}/bench/window/probe.cpp ${CMAKE_SOURCE_DIR}/src/shell/run.cpp
                            ${CMAKE_SOURCE_DIR}/src/shell/backend.cpp)
target_compile_options(window_probe PRIVATE -Wall -Wextra)
target_compile_definitions(window_probe PRIVATE QUILLBOX_PROBE_SCRIPT="${CMAKE_SOURCE_DIR}/bench/window/probe.js"
                                                 QUILLBOX_README_DRAW_SCRIPT="${CMAKE_SOURCE_DIR}/bench/window/readme-draw.js"
                                                 QUILLBOX_DIALOG_BENCH_SCRIPT="${CMAKE_SOURCE_DIR}/bench/window/dialog-bench.js"
                                                 QUILLBOX_DIALOGS_SCRIPT="${CMAKE_SOURCE_DIR}/bench/window/dialogs.js"
                                                 QUILLBOX_SCREENS_SCRIPT="${CMAKE_SOURCE_DIR}/bench/window/screens.js")
target_link_libraries(window_probe PRIVATE quillbox_shell quillbox_page)
set_target_properties(window_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# Its dialogs run needs GitHub: the test host's fake, from the tests' support, declared after this piece.
target_sources(window_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/testhost/scripted_github.cpp)
target_include_directories(window_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/testhost)
function(quillbox_wire_window_probe)
  target_link_libraries(window_probe PRIVATE quillbox_test_support PkgConfig::TESTHOST_HTTPLIB)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillbox_wire_window_probe)
