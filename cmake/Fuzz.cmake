# quillora_add_fuzzer(NAME SOURCES src... LIBS lib...)
# The harness defines LLVMFuzzerTestOneInput. In the fuzz build (clang,
# QUILLORA_FUZZ) it becomes bin/fuzz-NAME, a libFuzzer program; in every other
# build it becomes a ctest test that replays the committed corpus
# fuzz/corpus/NAME/ through the same function.
function(quillora_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(QUILLORA_FUZZ)
    add_executable(fuzz-${name} ${ARG_SOURCES})
    target_link_libraries(fuzz-${name} PRIVATE ${ARG_LIBS} quillora_warnings)
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz-replay-${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(fuzz-replay-${name} PRIVATE ${ARG_LIBS} quillora_warnings)
    add_test(NAME fuzz-replay-${name}
             COMMAND fuzz-replay-${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endfunction()
