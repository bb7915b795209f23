# The embedded page: builds ui/ with Vite when its sources change, compresses the document and the
# bundle with Brotli and generates a source holding them and the bundle's SHA-256. Only the app and
# the browser-test host link it; quillbox_core and its tests never need Node.
find_program(QUILLBOX_NPM npm)
find_program(QUILLBOX_BROTLI brotli)
if(NOT QUILLBOX_NPM OR NOT QUILLBOX_BROTLI)
  message(STATUS "npm or brotli not found: the embedded page, the app and the test host are not built (run scripts/install-deps)")
  return()
endif()

set(QUILLBOX_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QUILLBOX_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
file(GLOB_RECURSE QUILLBOX_UI_SOURCES CONFIGURE_DEPENDS
  ${QUILLBOX_UI_DIR}/src/*.ts ${QUILLBOX_UI_DIR}/src/*.tsx)
list(FILTER QUILLBOX_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${QUILLBOX_PAGE_DIR}/embedded_page.cpp ${QUILLBOX_PAGE_DIR}/embedded_page.hpp
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${QUILLBOX_UI_DIR} -DOUT_DIR=${QUILLBOX_PAGE_DIR}
          -DNPM=${QUILLBOX_NPM} -DBROTLI=${QUILLBOX_BROTLI} -P ${CMAKE_SOURCE_DIR}/cmake/page/embed.cmake
  DEPENDS ${QUILLBOX_UI_SOURCES} ${QUILLBOX_UI_DIR}/index.html ${QUILLBOX_UI_DIR}/package.json
          ${QUILLBOX_UI_DIR}/package-lock.json ${QUILLBOX_UI_DIR}/vite.config.ts ${QUILLBOX_UI_DIR}/tsconfig.json
          ${CMAKE_SOURCE_DIR}/cmake/page/embed.cmake
  COMMENT "Building and embedding the page"
  VERBATIM)

add_library(quillbox_page STATIC ${QUILLBOX_PAGE_DIR}/embedded_page.cpp)
target_include_directories(quillbox_page PUBLIC ${QUILLBOX_PAGE_DIR})
target_link_libraries(quillbox_page PUBLIC quillbox_core)

# Checks the embedded bytes themselves: both files present, the hash is the bundle's digest.
add_executable(embedded_page_test ${CMAKE_SOURCE_DIR}/tests/page/embedded_page_test.cpp)
target_compile_options(embedded_page_test PRIVATE -Wall -Wextra)
target_link_libraries(embedded_page_test PRIVATE quillbox_page GTest::gtest GTest::gtest_main)
add_test(NAME embedded_page_test COMMAND embedded_page_test)
