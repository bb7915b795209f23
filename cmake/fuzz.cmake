# libFuzzer targets (make fuzz): built only with QUILLBOX_FUZZ=ON and clang, never in CI.
# Each target links just the modules it exercises, so the rest of the tree need not build here.
if(QUILLBOX_FUZZ)
  # The standard library's std::expected asks for a concepts level that clang reports lower
  # than it implements; clang 16 handles the code itself.
  set(QUILLBOX_FUZZ_FLAGS -O1 -D__cpp_concepts=202002L -Wno-macro-redefined)

  add_library(quillbox_fuzz_records STATIC
    ${CMAKE_SOURCE_DIR}/src/json/document.cpp
    ${CMAKE_SOURCE_DIR}/src/json/record.cpp
    ${CMAKE_SOURCE_DIR}/src/models.cpp
    ${CMAKE_SOURCE_DIR}/src/text.cpp)
  target_include_directories(quillbox_fuzz_records PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(quillbox_fuzz_records PUBLIC ${QUILLBOX_FUZZ_FLAGS})
  target_link_libraries(quillbox_fuzz_records PUBLIC nlohmann_json::nlohmann_json ICU::uc)

  add_library(quillbox_fuzz_metadata STATIC
    ${CMAKE_SOURCE_DIR}/src/metadata.cpp
    ${CMAKE_SOURCE_DIR}/src/url.cpp
    ${CMAKE_SOURCE_DIR}/src/storage.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/fs.cpp)
  target_include_directories(quillbox_fuzz_metadata PUBLIC ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(quillbox_fuzz_metadata PUBLIC quillbox_fuzz_records ICU::uc ICU::i18n)

  add_custom_target(fuzz)
  file(GLOB QUILLBOX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(source ${QUILLBOX_FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # A fuzz source names the library it needs in a line "// fuzz-links: <target>".
    file(STRINGS ${source} links REGEX "^// fuzz-links: ")
    string(REPLACE "// fuzz-links: " "" links "${links}")
    separate_arguments(links)
    target_link_libraries(${name} PRIVATE ${links})
    add_dependencies(fuzz ${name})
  endforeach()
endif()
