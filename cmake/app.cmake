# The desktop application: the GTK shell around the core, with the embedded page.
find_program(QUILLBOX_NPM npm)
find_program(QUILLBOX_BROTLI brotli)
if(NOT QUILLBOX_GUI OR NOT QUILLBOX_NPM OR NOT QUILLBOX_BROTLI)
  return()
endif()
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

file(GLOB QUILLBOX_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
add_executable(quillbox ${CMAKE_SOURCE_DIR}/src/main.cpp ${QUILLBOX_SHELL_SOURCES})
target_compile_options(quillbox PRIVATE -Wall -Wextra)
target_link_libraries(quillbox PRIVATE quillbox_page quillbox_core PkgConfig::GTK)
