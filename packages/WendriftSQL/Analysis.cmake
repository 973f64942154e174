# Referenced relations, statement analysis, completion.
target_sources(WendriftSQL PRIVATE
  src/SQLCompletionEngine.cpp
  src/SQLCompletionItem.cpp
  src/SQLNames.cpp
  src/SQLRelations.cpp
  src/SQLSchema.cpp
  src/SQLStatementAnalyzer.cpp
  src/SQLStatementAnalyzerContext.cpp
  src/TreeSitterParts.cpp
)

wendrift_add_test(wendrift_sql_analysis_tests
  SOURCES
    tests/LexicalInvariants.cpp
    tests/LexicalTestSupport.cpp
    tests/SQLAnalysisCorpusTests.cpp
    tests/SQLCompletionEngineTests.cpp
    tests/SQLLargeInputTests.cpp
    tests/SQLRelationsTests.cpp
    tests/SQLServerPropertyTests.cpp
    tests/SQLStatementAnalyzerTests.cpp
  LIBS WendriftSQL WendriftTestServerSession)
