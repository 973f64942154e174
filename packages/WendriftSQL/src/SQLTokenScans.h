#pragma once
// The statement analyzer's token readings over a compact token list, for statements too long to
// hold each token whole. They answer as SQLStatementAnalyzer::scanRelations and classifyTokens
// do over the same tokens. Internal to the package.
#include <WendriftSQL/SQLStatementAnalyzer.h>

#include <optional>
#include <string>

#include "SQLLexer.h"

namespace WendriftSQL::detail {

SQLStatementAnalyzer::TokenScan scanRelations(const CompactTokens& tokens);
SQLCompletionContext classifyTokens(const CompactPrefix& tokensBeforeWord, const std::optional<std::u16string>& qualifier);

}  // namespace WendriftSQL::detail
