# Benchmarks: every bench/<name>.cpp becomes bench/bench_<name>, linked with the core.
# scripts/run-bench (make bench) runs each of them.
file(GLOB QUILLBOX_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(bench_source ${QUILLBOX_BENCH_SOURCES})
  get_filename_component(bench_name ${bench_source} NAME_WE)
  add_executable(bench_${bench_name} ${bench_source})
  target_compile_options(bench_${bench_name} PRIVATE -Wall -Wextra)
  target_link_libraries(bench_${bench_name} PRIVATE quillbox_core)
  set_target_properties(bench_${bench_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()
