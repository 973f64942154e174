#include "editor/SQLCompletionRunner.h"

namespace Wendrift {

SQLCompletionRunner::SQLCompletionRunner() : m_executor("com.wendrift.sql-completion") {}

SQLCompletionRunner::~SQLCompletionRunner() { m_executor.close(); }

SQLCompletionRunner& SQLCompletionRunner::shared() {
  static auto* runner = new SQLCompletionRunner;
  return *runner;
}

WendriftKit::Task<SQLCompletionRunner::Outcome> SQLCompletionRunner::run(std::u16string text, std::ptrdiff_t cursor,
                                                                          std::optional<WendriftSQL::SQLSchema> schema,
                                                                          bool offerParameters) {
  WendriftSQL::SQLCompletionEngine* engine = &m_engine;
  // A named job, not a temporary: temporaries with captures inside a co_await are not safe with
  // this compiler.
  auto job = [engine, text = std::move(text), cursor, schema = std::move(schema), offerParameters]() -> Outcome {
    if (offerParameters) {
      if (auto marker = WendriftSQL::SQLParameters::context(text, cursor)) return *marker;
    }
    if (!schema) return std::optional<WendriftSQL::SQLCompletionResult>();
    WendriftSQL::SQLCompletionResult result = engine->complete(text, cursor, *schema);
    if (result.items.empty()) return std::optional<WendriftSQL::SQLCompletionResult>();
    return std::optional<WendriftSQL::SQLCompletionResult>(std::move(result));
  };
  co_return co_await m_executor.run(job);
}

}  // namespace Wendrift
