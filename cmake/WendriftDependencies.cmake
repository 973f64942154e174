# Every third-party library the project builds against, as imported targets.
set(CMAKE_AUTOMOC ON)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Qml Svg Test)
find_package(Qt6Keychain REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tsl-ordered-map REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CmarkGfm REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(XlsxWriter REQUIRED IMPORTED_TARGET xlsxwriter)
# The UI kit asks the X server whether a compositing manager runs (transparent popup margins).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_library(CMARK_GFM_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
# The launch reads the font configuration on a thread of its own while the window is made; only
# the library is named (its header needs no flags), so the app's compile lines stay as they are.
find_library(FONTCONFIG_LIBRARY NAMES fontconfig REQUIRED)
if(WENDRIFT_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(WENDRIFT_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

add_library(Wendrift::cmark-gfm INTERFACE IMPORTED)
target_link_libraries(Wendrift::cmark-gfm INTERFACE PkgConfig::CmarkGfm ${CMARK_GFM_EXTENSIONS_LIBRARY})

# npm packages (scripts/install-deps.sh puts them in node_modules).
set(WENDRIFT_NODE_MODULES "${PROJECT_SOURCE_DIR}/node_modules")
set(_duckdb_lib "${WENDRIFT_NODE_MODULES}/@duckdb/node-bindings-linux-x64/libduckdb.so")
set(_duckdb_header "${WENDRIFT_NODE_MODULES}/duckdb/src/duckdb/src/include/duckdb.h")
set(_ts_sql_dir "${WENDRIFT_NODE_MODULES}/@derekstride/tree-sitter-sql/src")
set(_ts_runtime_dir "${WENDRIFT_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib")
set(_prism_dir "${WENDRIFT_NODE_MODULES}/prismjs")
foreach(_f IN ITEMS "${_duckdb_lib}" "${_duckdb_header}" "${_ts_sql_dir}/parser.c" "${_ts_runtime_dir}/src/lib.c"
                    "${_prism_dir}/components/prism-core.js")
  if(NOT EXISTS "${_f}")
    message(FATAL_ERROR "Missing ${_f}: run scripts/install-deps.sh first.")
  endif()
endforeach()

# The code highlighter's script: Prism's core, then the grammars code blocks ask for most, in the
# package's own order with each grammar's requirements ahead of it (plsql extends sql, typescript
# javascript, javascript clike). Made at configure time, so the resource list sees a real file.
set(_prism_grammars markup css clike javascript bash diff json sql plsql python typescript yaml)
set(WENDRIFT_PRISM_SCRIPT "${CMAKE_BINARY_DIR}/generated/prism/prism.js")
set(_prism_text "")
foreach(_part IN ITEMS core LISTS _prism_grammars)
  set(_part_file "${_prism_dir}/components/prism-${_part}.js")
  if(NOT EXISTS "${_part_file}")
    message(FATAL_ERROR "Missing ${_part_file}: run scripts/install-deps.sh first.")
  endif()
  file(READ "${_part_file}" _part_text)
  string(APPEND _prism_text "${_part_text}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_part_file}")
endforeach()
# Rewritten only when it changes, so a reconfigure rebuilds nothing.
file(WRITE "${WENDRIFT_PRISM_SCRIPT}.new" "${_prism_text}")
file(COPY_FILE "${WENDRIFT_PRISM_SCRIPT}.new" "${WENDRIFT_PRISM_SCRIPT}" ONLY_IF_DIFFERENT)
set(WENDRIFT_PRISM_QRC "${CMAKE_BINARY_DIR}/generated/prism/prism.qrc")
file(WRITE "${WENDRIFT_PRISM_QRC}.new" "<RCC>\n  <qresource prefix=\"/\">\n    <file>prism.js</file>\n  </qresource>\n</RCC>\n")
file(COPY_FILE "${WENDRIFT_PRISM_QRC}.new" "${WENDRIFT_PRISM_QRC}" ONLY_IF_DIFFERENT)

# Only duckdb.h is exposed: the npm package also carries DuckDB's internal C++ headers.
set(_duckdb_include "${CMAKE_BINARY_DIR}/third_party/duckdb/include")
configure_file("${_duckdb_header}" "${_duckdb_include}/duckdb.h" COPYONLY)
add_library(DuckDB::duckdb SHARED IMPORTED GLOBAL)
set_target_properties(DuckDB::duckdb PROPERTIES
  IMPORTED_LOCATION "${_duckdb_lib}"
  IMPORTED_SONAME "libduckdb.so"
  INTERFACE_INCLUDE_DIRECTORIES "${_duckdb_include}")
# The app opens the library itself on first use (results/DuckDBLibrary.h): it takes the header
# and the library's path, and links only the loader's functions.
add_library(DuckDB::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(DuckDB::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_duckdb_include}"
  INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
set(WENDRIFT_DUCKDB_LIBRARY "${_duckdb_lib}")
# No install rpath: the app opens DuckDB by its full path, and no installed program links it.
# With one, CMake pads the build tree's runpath with empty entries to leave room for it, and an
# empty entry makes the loader search the current folder for every library the program needs.

# The parsing runtime, compiled from the C sources the npm package `tree-sitter` carries (one
# file that includes the rest). Debian's libtree-sitter 0.20.7 frees memory it never allocated
# once a node has 65,535 children (a statement behind that many comments), and its fix came later.
# The package also speaks the grammar's ABI (14). Optimised even in debug trees, as the grammar
# is (the toolkit's tests parse long statements): about 5 CPU-s to compile, 21 under the
# sanitizers (at -O2, 8 and 52).
add_library(TreeSitterRuntime STATIC "${_ts_runtime_dir}/src/lib.c")
target_include_directories(TreeSitterRuntime SYSTEM PUBLIC "${_ts_runtime_dir}/include")
target_include_directories(TreeSitterRuntime PRIVATE "${_ts_runtime_dir}/src")
target_compile_options(TreeSitterRuntime PRIVATE -w -g0 -O1)
set_target_properties(TreeSitterRuntime PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF C_STANDARD 11)
wendrift_apply_sanitizers(TreeSitterRuntime)

# The SQL grammar, compiled from the npm package. The generated parser is large; it needs no
# debug information and compiles much faster without it. The external scanner is compiled with
# our patch, applied to a copy at build time (the package stays as npm installed it).
find_program(WENDRIFT_PATCH_PROGRAM patch REQUIRED)
set(_ts_scanner_patch "${CMAKE_CURRENT_LIST_DIR}/tree-sitter-sql/scanner-frees-tags.patch")
set(_ts_scanner "${CMAKE_BINARY_DIR}/third_party/tree-sitter-sql/scanner.c")
add_custom_command(OUTPUT "${_ts_scanner}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/third_party/tree-sitter-sql"
  COMMAND "${WENDRIFT_PATCH_PROGRAM}" --quiet --force --output "${_ts_scanner}" "${_ts_sql_dir}/scanner.c" "${_ts_scanner_patch}"
  DEPENDS "${_ts_sql_dir}/scanner.c" "${_ts_scanner_patch}"
  COMMENT "Patching the SQL grammar's external scanner"
  VERBATIM)
add_library(TreeSitterSQL STATIC "${_ts_sql_dir}/parser.c" "${_ts_scanner}")
target_include_directories(TreeSitterSQL SYSTEM PUBLIC "${CMAKE_CURRENT_LIST_DIR}/tree-sitter-sql")
target_include_directories(TreeSitterSQL PRIVATE "${_ts_sql_dir}")
target_link_libraries(TreeSitterSQL PUBLIC TreeSitterRuntime)
target_compile_options(TreeSitterSQL PRIVATE -w -g0 -O1)
set_target_properties(TreeSitterSQL PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
wendrift_apply_sanitizers(TreeSitterSQL)
