# Fuzz targets: every fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput and keeps its inputs in
# fuzz/seeds/<name>, fuzz/corpus/<name> (a corpus kept in the repository, if any) and
# fuzz/findings/<name> (inputs that once found a fault).
# - The fuzz build (QUILLBOX_FUZZ=ON, clang; make fuzz) links each with libFuzzer as <name>_fuzz.
# - Every other build links each with fuzz/replay.cpp as <name>_fuzz_replay, which CTest runs over
#   those inputs, so a target that stops building or misfires on its inputs fails make test.
# Both link the whole core library: a static library brings in only what a target reaches, so the
# targets never lack a module that one they use starts to need.
file(GLOB QUILLBOX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)

if(QUILLBOX_FUZZ)
  # The standard library's std::expected asks for a concepts level that clang reports lower
  # than it implements; clang 16 handles the code itself.
  target_compile_options(quillbox_core PUBLIC -O1 -D__cpp_concepts=202002L -Wno-macro-redefined)
  add_custom_target(fuzz)
endif()

foreach(source ${QUILLBOX_FUZZ_SOURCES})
  get_filename_component(target ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${target})
  if(QUILLBOX_FUZZ)
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz ${target})
  else()
    set(target ${target}_replay)
    add_executable(${target} ${source} ${CMAKE_SOURCE_DIR}/fuzz/replay.cpp)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    add_test(NAME ${target} COMMAND ${target} ${CMAKE_SOURCE_DIR}/fuzz/seeds/${name}
             ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${CMAKE_SOURCE_DIR}/fuzz/findings/${name})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${QUILLBOX_TEST_TIMEOUT})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${target} PRIVATE quillbox_core)
endforeach()
