#include <QPointer>

#include <chrono>

#include <WendriftKit/Clock.h>
#include <WendriftKit/TextUtilities.h>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

constexpr std::chrono::seconds kAutoRunDebounce{1};

WendriftKit::Task<void> runAfterDebounce(QPointer<AppModel> model, WendriftKit::Clock* clock, QString tabID) {
  try {
    co_await WendriftKit::sleep(*clock, kAutoRunDebounce);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (!model) co_return;
  model->runDocument(tabID);
}

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

void AppModel::scheduleParameterAutoRun(const QString& tabID, bool debounced) {
  if (!paramAutoRunOverrides->value(tabID, true)) return;
  m_paramAutoRunTasks.erase(tabID);
  if (!debounced) {
    runDocument(tabID);
    return;
  }
  m_paramAutoRunTasks[tabID] = runAfterDebounce(QPointer<AppModel>(this), m_clock, tabID);
}

void AppModel::runDocument(const QString& tabID) {
  // The debounced job that ends here drops its own entry; a direct run cancels nothing else.
  if (auto pending = m_paramAutoRunTasks.find(tabID); pending != m_paramAutoRunTasks.end()) {
    pending->second.release();
    m_paramAutoRunTasks.erase(pending);
  }
  const SessionTab* tab = findLiveTab(tabID, nullptr);
  const bool notebook = tab && tab->kind == TabKind::notebook;
  // The run engine takes over here (a notebook's runAll, a query tab's runQuery).
  if (m_documentRunner) m_documentRunner(tabID, notebook);
}

void AppModel::setParameterAutoRun(bool on, const QString& tabID) {
  paramAutoRunOverrides.modify([&](QHash<QString, bool>& overrides) { overrides.insert(tabID, on); });
  if (!on) m_paramAutoRunTasks.erase(tabID);
  persistChange(Persist::ParamAutoRun{tabID});
}

void AppModel::applyStagedParameterValues(const QHash<QString, QStringList>& staged, const QString& tabID, bool run) {
  DocumentStore& documents = *m_documentStore;
  for (const DocumentParameter& parameter : documents.parametersByTab->value(tabID)) {
    const auto entry = staged.constFind(parameter.name);
    if (entry == staged.cend()) continue;
    const QHash<QString, QStringList> live = documents.liveParameterValuesByTab->value(tabID);
    const QStringList current = live.value(parameter.name, parameter.defaultValue);
    if (*entry == current && (live.contains(parameter.name) || *entry == parameter.defaultValue)) continue;
    const QStringList values = *entry;
    const QString name = parameter.name;
    documents.liveParameterValuesByTab.modify(
        [&](QHash<QString, QHash<QString, QStringList>>& all) { all[tabID].insert(name, values); });
    scheduleParameterAutoRun(tabID, true);
    documents.enqueueLiveValueWrite(tabID, [name, values, tabID](DocumentStore& store) {
      return store.mirrorLiveValue(name, values, tabID);
    });
  }
  if (run) {
    m_paramAutoRunTasks.erase(tabID);
    runDocument(tabID);
  }
}

QStringList AppModel::inlineOptionValues(const QString& text) {
  QStringList values;
  qsizetype start = 0;
  auto take = [&](qsizetype end) {
    const QString piece = WendriftKit::trimmedHorizontalWhiteSpace(QStringView(text).mid(start, end - start));
    if (!piece.isEmpty()) values.append(piece);
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isLineBreak(text[i])) continue;
    take(i);
    start = i + 1;
  }
  take(text.size());
  return values;
}

}  // namespace Wendrift
