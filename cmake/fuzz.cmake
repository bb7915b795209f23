# libFuzzer targets (make fuzz): built only with QUILLBOX_FUZZ=ON and clang, never in CI.
# The targets share one library of just the modules they reach, so the rest of the tree need not
# build here (instrumented clang builds are slow).
if(QUILLBOX_FUZZ)
  set(QUILLBOX_FUZZ_MODULES
    agent_tools catalog config digest git http metadata models paths project_git scanner secrets storage
    text updater url workspace workspace_settings
    json/document json/record
    platform/fs platform/launcher platform/process platform/terminal)
  list(TRANSFORM QUILLBOX_FUZZ_MODULES PREPEND ${CMAKE_SOURCE_DIR}/src/)
  list(TRANSFORM QUILLBOX_FUZZ_MODULES APPEND .cpp)
  add_library(quillbox_fuzz_core STATIC ${QUILLBOX_FUZZ_MODULES})
  # The standard library's std::expected asks for a concepts level that clang reports lower
  # than it implements; clang 16 handles the code itself.
  target_compile_options(quillbox_fuzz_core PUBLIC -O1 -D__cpp_concepts=202002L -Wno-macro-redefined)
  target_include_directories(quillbox_fuzz_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(quillbox_fuzz_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(quillbox_fuzz_core PUBLIC $<TARGET_PROPERTY:quillbox_core,INTERFACE_LINK_LIBRARIES>)

  add_custom_target(fuzz)
  file(GLOB QUILLBOX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(source ${QUILLBOX_FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE quillbox_fuzz_core)
    add_dependencies(fuzz ${name})
  endforeach()
endif()
