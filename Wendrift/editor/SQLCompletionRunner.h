#pragma once
#include <optional>
#include <string>
#include <variant>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>
#include <WendriftSQL/SQLCompletionEngine.h>
#include <WendriftSQL/SQLParameters.h>

namespace Wendrift {

// The one completion engine and the serial executor it runs on, so that no two requests use it
// at once (it keeps caches between calls). Requests run in the order they come.
//
// Threads: `run` from any executor; the engine only on this runner's executor. Set once at
// construction.
class SQLCompletionRunner final {
 public:
  // A parameter marker at the caret, or what the engine offers (none for nothing).
  using Outcome = std::variant<WendriftSQL::SQLParameters::MarkerContext, std::optional<WendriftSQL::SQLCompletionResult>>;

  SQLCompletionRunner();
  ~SQLCompletionRunner();
  // Made on first use; lives until the process ends.
  static SQLCompletionRunner& shared();

  // With `offerParameters` and the caret inside a ":name" marker: that marker. Otherwise, without
  // a schema, nothing; else the engine's result when it has an item. Resumes at the caller's home.
  WendriftKit::Task<Outcome> run(std::u16string text, std::ptrdiff_t cursor,
                                 std::optional<WendriftSQL::SQLSchema> schema, bool offerParameters);

 private:
  WendriftSQL::SQLCompletionEngine m_engine;  // on m_executor only
  WendriftKit::SerialExecutor m_executor;      // after the engine: closed first
};

}  // namespace Wendrift
