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
pkg_check_modules(TreeSitter REQUIRED IMPORTED_TARGET tree-sitter)
pkg_check_modules(CmarkGfm REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(XlsxWriter REQUIRED IMPORTED_TARGET xlsxwriter)
find_library(CMARK_GFM_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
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
set(WENDRIFT_PRISM_SCRIPT "${WENDRIFT_NODE_MODULES}/prismjs/prism.js")
foreach(_f IN ITEMS "${_duckdb_lib}" "${_duckdb_header}" "${_ts_sql_dir}/parser.c" "${WENDRIFT_PRISM_SCRIPT}")
  if(NOT EXISTS "${_f}")
    message(FATAL_ERROR "Missing ${_f}: run scripts/install-deps.sh first.")
  endif()
endforeach()

# Only duckdb.h is exposed: the npm package also carries DuckDB's internal C++ headers.
set(_duckdb_include "${CMAKE_BINARY_DIR}/third_party/duckdb/include")
configure_file("${_duckdb_header}" "${_duckdb_include}/duckdb.h" COPYONLY)
add_library(DuckDB::duckdb SHARED IMPORTED GLOBAL)
set_target_properties(DuckDB::duckdb PROPERTIES
  IMPORTED_LOCATION "${_duckdb_lib}"
  IMPORTED_SONAME "libduckdb.so"
  INTERFACE_INCLUDE_DIRECTORIES "${_duckdb_include}")
# Installed programs would carry the same absolute rpath; the library lives in node_modules.
set(CMAKE_INSTALL_RPATH "${WENDRIFT_NODE_MODULES}/@duckdb/node-bindings-linux-x64")

# The SQL grammar, compiled from the npm package. The generated parser is large; it needs no
# debug information and compiles much faster without it.
add_library(TreeSitterSQL STATIC "${_ts_sql_dir}/parser.c" "${_ts_sql_dir}/scanner.c")
target_include_directories(TreeSitterSQL SYSTEM PUBLIC "${CMAKE_CURRENT_LIST_DIR}/tree-sitter-sql")
target_include_directories(TreeSitterSQL PRIVATE "${_ts_sql_dir}")
target_link_libraries(TreeSitterSQL PUBLIC PkgConfig::TreeSitter)
target_compile_options(TreeSitterSQL PRIVATE -w -g0 -O1)
set_target_properties(TreeSitterSQL PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
wendrift_apply_sanitizers(TreeSitterSQL)
