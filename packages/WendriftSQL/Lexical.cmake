# Tokens, statement splitting, masking and parameters, formatting, syntax roles, word lists.
target_sources(WendriftSQL PRIVATE
  src/SQLAutoTrigger.cpp
  src/SQLCharacters.cpp
  src/SQLCompare.cpp
  src/SQLFormatter.cpp
  src/SQLMasking.cpp
  src/SQLParameters.cpp
  src/SQLStatementScanner.cpp
  src/SQLStatements.cpp
  src/SQLSyntax.cpp
  src/SQLToken.cpp
  src/SQLWordSet.cpp
)

wendrift_add_test(wendrift_sql_lexical_tests
  SOURCES
    tests/LexicalInvariants.cpp
    tests/LexicalTestSupport.cpp
    tests/SQLLexicalCaseTests.cpp
    tests/SQLLexicalCorpusTests.cpp
    tests/SQLMaskingTests.cpp
    tests/SQLStatementsTests.cpp
    tests/SQLSyntaxTests.cpp
    tests/SQLTokenizerTests.cpp
  LIBS WendriftSQL
  LABELS tsan)

wendrift_add_fuzzer(wendrift_sql_lexical_fuzzer
  SOURCES tests/SQLLexicalFuzzer.cpp tests/LexicalInvariants.cpp
  LIBS WendriftSQL
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/lexical-fuzz-seeds)
