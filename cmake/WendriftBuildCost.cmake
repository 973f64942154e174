# What a build costs: debug information, the linker, precompiled headers and unity batches.
# scripts/test.sh turns on the cheaper debug information in its trees; a local debug build keeps
# full -g. The rules behind these settings are in docs/architecture.md ("Build time").

set(WENDRIFT_CI_DEBUG_INFO "" CACHE STRING
  "Debug information of a debug build: empty for full -g, lines (-g1: enough for sanitizer and crash backtraces) or none (-g0)")
set(WENDRIFT_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld, else the compiler's), mold, lld or default")
option(WENDRIFT_PCH "Precompile the standard library, Qt and GoogleTest headers, shared by all targets of a kind" ON)
option(WENDRIFT_UNITY "Compile the application library and the test programs in batches of eight files (scripts/test.sh turns it on)" OFF)

# A batch compiles its files as one, so every helper at file scope (anonymous namespace or static)
# has one name in the whole library or test program. GCC warns of classes with fields of such
# helpers' types once they sit in an included file; in a batch that is every file, so the warning
# says nothing there.
function(wendrift_unity_batches target)
  if(WENDRIFT_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

set(_wendrift_g_lines -g1)
set(_wendrift_g_none -g0)
if(WENDRIFT_CI_DEBUG_INFO)
  if(NOT DEFINED _wendrift_g_${WENDRIFT_CI_DEBUG_INFO})
    message(FATAL_ERROR "WENDRIFT_CI_DEBUG_INFO is lines, none or empty, not ${WENDRIFT_CI_DEBUG_INFO}")
  endif()
  foreach(_lang IN ITEMS C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1${_wendrift_g_${WENDRIFT_CI_DEBUG_INFO}}\\2"
      CMAKE_${_lang}_FLAGS_DEBUG "${CMAKE_${_lang}_FLAGS_DEBUG}")
  endforeach()
endif()

include(CheckLinkerFlag)
set(_wendrift_linkers "${WENDRIFT_LINKER}")
if(WENDRIFT_LINKER STREQUAL "auto")
  set(_wendrift_linkers mold lld)
endif()
foreach(_ld IN LISTS _wendrift_linkers)
  if(_ld STREQUAL "default")
    break()
  endif()
  check_linker_flag(CXX "-fuse-ld=${_ld}" WENDRIFT_HAVE_LD_${_ld})
  if(WENDRIFT_HAVE_LD_${_ld})
    add_link_options("-fuse-ld=${_ld}")
    message(STATUS "Linking with ${_ld}")
    break()
  elseif(NOT WENDRIFT_LINKER STREQUAL "auto")
    message(FATAL_ERROR "WENDRIFT_LINKER=${_ld}, but the compiler cannot link with it")
  endif()
endforeach()

# Precompiled headers. One holder target per kind compiles each header set once; every target of
# ours reuses the holder of its kind (chosen from what it links), so the header set is parsed once
# per tree rather than once per file. Kinds: "std" (no Qt: WendriftSQL and what links only it),
# "qt" (the standard library, Qt Core/Gui/Widgets), each with a "-test" variant that adds
# GoogleTest. Only headers that change with a Debian upgrade belong here; a holder has no defines
# of its own beyond our common ones, which every user has, so GCC accepts the header for all.
set(_wendrift_pch_std
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <exception> <functional> <map>
  <memory> <mutex> <optional> <set> <span> <stdexcept> <string> <string_view> <unordered_map>
  <utility> <variant> <vector>)
set(_wendrift_pch_qt ${_wendrift_pch_std}
  <QByteArray> <QCoreApplication> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString>
  <QStringList> <QTimeZone> <QWidget>)
set(_wendrift_pch_test <gtest/gtest.h>)

# The targets a target links, directly or through interface links, as one flat list.
function(_wendrift_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links ilinks)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l AND NOT l MATCHES "NOTFOUND$" AND NOT l MATCHES "^\\$<")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_wendrift_pch_holder kind out)
  set(holder wendrift_pch_${kind})
  if(NOT TARGET ${holder})
    set(source "${CMAKE_BINARY_DIR}/wendrift_pch/${kind}.cpp")
    file(WRITE "${source}" "// Holds the precompiled headers of the ${kind} kind.\n")
    add_library(${holder} OBJECT "${source}")
    set_target_properties(${holder} PROPERTIES AUTOMOC OFF)
    _wendrift_common_flags(${holder})
    set(headers ${_wendrift_pch_std})
    if(kind MATCHES "^qt")
      set(headers ${_wendrift_pch_qt})
      foreach(qt IN ITEMS Core Gui Widgets)
        target_include_directories(${holder} SYSTEM PRIVATE
          $<TARGET_PROPERTY:Qt6::${qt},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
      # Every user links Qt Core, so it has Core's defines (QT_NO_DEBUG outside debug builds
      # among them); the header must be made with the same, or GCC refuses it in release trees.
      target_compile_definitions(${holder} PRIVATE $<TARGET_PROPERTY:Qt6::Core,INTERFACE_COMPILE_DEFINITIONS>)
    endif()
    if(kind MATCHES "-test$")
      list(APPEND headers ${_wendrift_pch_test})
      target_link_libraries(${holder} PRIVATE GTest::gtest)
    endif()
    target_precompile_headers(${holder} PRIVATE ${headers})
  endif()
  set(${out} ${holder} PARENT_SCOPE)
endfunction()

# Settings that depend on what a target links, applied once every target is known: a target that
# does not link Qt gets no moc step, and with precompiled headers each target reuses the holder
# of its kind (GCC only: clang refuses a shared header whenever a user's flags differ, and
# libFuzzer's do).
function(wendrift_apply_build_settings)
  set(pch OFF)
  if(WENDRIFT_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(pch ON)
  endif()
  get_property(targets GLOBAL PROPERTY WENDRIFT_OWN_TARGETS)
  foreach(target IN LISTS targets)
    _wendrift_link_closure(${target} closure)
    set(kind std)
    if("Qt6::Core" IN_LIST closure)
      set(kind qt)
      # The moc output usually is empty; it needs no precompiled header to compile.
      get_target_property(bin ${target} BINARY_DIR)
      set_source_files_properties("${bin}/${target}_autogen/mocs_compilation.cpp"
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    else()
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
    if("GTest::gtest" IN_LIST closure)
      string(APPEND kind "-test")
    endif()
    if(pch)
      _wendrift_pch_holder(${kind} holder)
      target_precompile_headers(${target} REUSE_FROM ${holder})
    endif()
  endforeach()
endfunction()
