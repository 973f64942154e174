#include "documents/run/DocumentStoreEngine.h"

#include "results/AnalysisEngine.h"

namespace Wendrift::DocumentEngine {

WendriftKit::Task<std::exception_ptr> attempt(std::shared_ptr<AnalysisEngine> engine,
                                              Work work) {
  if (!engine) co_return nullptr;
  std::exception_ptr failure;
  auto job = [&] {
    try {
      work(*engine);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  try {
    co_await engine->executor().run(job, WendriftKit::RunPolicy::runRegardless);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

WendriftKit::Task<void> call(std::shared_ptr<AnalysisEngine> engine, Work work) {
  co_await attempt(std::move(engine), std::move(work));
}

WendriftKit::Task<void> dropTable(std::shared_ptr<AnalysisEngine> engine, QString table) {
  Work work = [table](AnalysisEngine& e) { e.dropTableIfExists(table); };
  co_await attempt(std::move(engine), work);
}

WendriftKit::Task<void> dropTables(std::map<std::int64_t, QString> staged, std::shared_ptr<AnalysisEngine> engine) {
  if (!engine) co_return;
  for (const auto& entry : staged) co_await dropTable(engine, entry.second);
}

}  // namespace Wendrift::DocumentEngine
