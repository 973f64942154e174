# Helpers that every target of the project goes through, so flags stay per target.

set(_wendrift_sanitize_flags "")
if(WENDRIFT_SANITIZE)
  set(_wendrift_sanitize_flags "-fsanitize=${WENDRIFT_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

function(wendrift_apply_sanitizers target)
  if(_wendrift_sanitize_flags)
    target_compile_options(${target} PRIVATE ${_wendrift_sanitize_flags})
    target_link_options(${target} PRIVATE ${_wendrift_sanitize_flags})
  endif()
endfunction()

# Language level, warnings and checks for one of our own targets; its precompiled headers are
# chosen once every target is known (wendrift_finish_groups).
function(wendrift_target_defaults target)
  _wendrift_common_flags(${target})
  set_property(GLOBAL APPEND PROPERTY WENDRIFT_OWN_TARGETS ${target})
endfunction()

# Every target of ours and the precompiled-header holders compile with these, so that a holder's
# header fits all its users (same defines, position-independent code everywhere, as Qt needs).
function(_wendrift_common_flags target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE -fPIC -Wall -Wextra -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A precompiled header that does not fit is an error, not a silent full parse.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
  if(WENDRIFT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports false positives in coroutine frames and inlined std containers, and a false
    # -Wrestrict on "literal" + std::string in optimised builds; there it also reads std::string's
    # inlined copies as running past their buffers (array-bounds, stringop-overflow/-overread).
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete -Wno-maybe-uninitialized
      -Wno-dangling-reference -Wno-restrict
      $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread>)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY
    $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
  wendrift_apply_sanitizers(${target})
endfunction()

# Test programs compiled file by file even in unity builds: their files still repeat a helper's
# name at file scope (or a using-directive there changes what the next file's names mean). Every
# other program compiles in batches like the app library, so a new helper at file scope needs a
# name of its own within its program; a program that needs file by file goes on this list.
set(_wendrift_tests_file_by_file chart_tests document_store_tests document_view_tests results_tests
  shell_tests store_records_tests)

# wendrift_add_test(<name> SOURCES ... [LIBS ...] [QT] [LABELS ...])
# One GoogleTest executable whose cases CTest lists one by one; with WENDRIFT_TEST_EACH_CASE off,
# one CTest test runs the program whole (tests/harness/run-test-program.sh: after a crash it runs
# each case alone, so a crash hides no case). QT gives it the harness main that starts a QApplication (offscreen);
# without it the plain main is used. LABELS tsan also builds and runs it in scripts/test.sh's
# ThreadSanitizer tree. SESSION_BUS runs it inside a private D-Bus session of its own
# (dbus-run-session), so its cases talk to no desktop.
function(wendrift_add_test name)
  cmake_parse_arguments(ARG "QT;SESSION_BUS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT WENDRIFT_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set(_bus)
  if(ARG_SESSION_BUS)
    set(_bus dbus-run-session --)
    # CTest's per-case runs and their discovery go through the same private session.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "dbus-run-session;--")
  endif()
  wendrift_target_defaults(${name})
  if(NOT name IN_LIST _wendrift_tests_file_by_file)
    wendrift_unity_batches(${name})
  endif()
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE WendriftTestMainQt)
  else()
    target_link_libraries(${name} PRIVATE WendriftTestMain)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  target_compile_definitions(${name} PRIVATE WENDRIFT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    WENDRIFT_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # Test programs start often (once per case and once to list the cases), and a position-
  # independent executable spends much of its start relocating every pointer of a sanitized
  # binary; a test program is never shipped, so it links at a fixed address.
  target_link_options(${name} PRIVATE -no-pie)
  if(NOT WENDRIFT_TEST_EACH_CASE)
    add_test(NAME ${name} COMMAND ${_bus} bash "${PROJECT_SOURCE_DIR}/tests/harness/run-test-program.sh"
      $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${name};${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
    # Labels go on after discovery: gtest_discover_tests flattens a list-valued PROPERTIES entry,
    # so only the first label would survive it.
    set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${_labels_file}" "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${name};${ARG_LABELS}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
  endif()
  set_property(GLOBAL APPEND PROPERTY WENDRIFT_ALL_TESTS ${name})
  foreach(label IN LISTS ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY WENDRIFT_TESTS_${label} ${name})
  endforeach()
endfunction()

# wendrift_add_benchmark(<name> SOURCES ... [LIBS ...] [QT])
function(wendrift_add_benchmark name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  if(NOT WENDRIFT_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  wendrift_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(NOT ARG_QT)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  set_property(GLOBAL APPEND PROPERTY WENDRIFT_ALL_BENCHMARKS ${name})
endfunction()

# wendrift_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# Built only in a clang build with WENDRIFT_FUZZ=ON. scripts/test.sh splits one fixed budget
# (WENDRIFT_FUZZ_BUDGET seconds) evenly among all fuzz targets.
function(wendrift_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT WENDRIFT_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  wendrift_target_defaults(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  set_property(GLOBAL APPEND PROPERTY WENDRIFT_FUZZERS "${name}|${ARG_CORPUS}")
  set_property(GLOBAL APPEND PROPERTY WENDRIFT_FUZZER_TARGETS ${name})
endfunction()

# Aggregate targets and precompiled headers, made once every directory has registered its targets.
function(wendrift_finish_groups)
  wendrift_apply_build_settings()
  get_property(all GLOBAL PROPERTY WENDRIFT_ALL_TESTS)
  foreach(label IN ITEMS tsan)
    get_property(members GLOBAL PROPERTY WENDRIFT_TESTS_${label})
    add_custom_target(wendrift-${label}-tests)
    if(members)
      add_dependencies(wendrift-${label}-tests ${members})
    endif()
  endforeach()
  get_property(benches GLOBAL PROPERTY WENDRIFT_ALL_BENCHMARKS)
  add_custom_target(wendrift-benchmarks)
  if(benches)
    add_dependencies(wendrift-benchmarks ${benches})
  endif()
  get_property(fuzzers GLOBAL PROPERTY WENDRIFT_FUZZERS)
  get_property(fuzz_targets GLOBAL PROPERTY WENDRIFT_FUZZER_TARGETS)
  add_custom_target(wendrift-fuzzers)
  if(fuzz_targets)
    add_dependencies(wendrift-fuzzers ${fuzz_targets})
  endif()
  string(REPLACE ";" "\n" fuzz_lines "${fuzzers}")
  file(WRITE "${CMAKE_BINARY_DIR}/fuzzers.txt" "${fuzz_lines}\n")
  string(REPLACE ";" "\n" bench_lines "${benches}")
  file(WRITE "${CMAKE_BINARY_DIR}/benchmarks.txt" "${bench_lines}\n")
endfunction()
