# Completion and relation extraction; included by this folder's CMakeLists.txt.
wendrift_add_benchmark(bench_sql_completion SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompletionBench.cpp LIBS WendriftSQL)
