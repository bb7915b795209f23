# The fake GitHub of the tests serves HTTPS through cpp-httplib; the test-support library is declared after
# the cmake pieces are read, so it is linked at the end of the directory.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

function(quillbox_link_fake_github)
  get_target_property(kind quillbox_test_support TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(quillbox_test_support INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  else()
    target_link_libraries(quillbox_test_support PUBLIC PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillbox_link_fake_github)

# Tests describe fake answers with designated initializers; GCC 12 warns about every member left out.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/github_test.cpp ${CMAKE_SOURCE_DIR}/tests/auth_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/updater_test.cpp
  PROPERTIES COMPILE_OPTIONS -Wno-missing-field-initializers)

# The answer-memory bench serves its answers from the fake GitHub.
function(quillbox_link_answer_memory_bench)
  if(TARGET bench_answer_memory)
    target_link_libraries(bench_answer_memory PRIVATE quillbox_test_support)
    target_include_directories(bench_answer_memory PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillbox_link_answer_memory_bench)
set_source_files_properties(${CMAKE_SOURCE_DIR}/bench/answer_memory.cpp PROPERTIES COMPILE_OPTIONS -Wno-missing-field-initializers)
