#include "parameters/ParamChange.h"

namespace Wendrift {

namespace {

QHash<QString, const DocumentParameter*> byName(const QList<DocumentParameter>& parameters) {
  QHash<QString, const DocumentParameter*> map;
  for (const DocumentParameter& parameter : parameters) {
    if (!map.contains(parameter.name)) map.insert(parameter.name, &parameter);
  }
  return map;
}

}  // namespace

QHash<QString, ParamChange> diffParameters(const QList<DocumentParameter>& base,
                                           const QList<DocumentParameter>& current) {
  const auto before = byName(base);
  const auto after = byName(current);
  QHash<QString, ParamChange> changes;
  for (auto it = after.cbegin(); it != after.cend(); ++it) {
    const auto old = before.constFind(it.key());
    if (old == before.cend()) {
      changes.insert(it.key(), ParamChange::added);
    } else if ((*old)->type != (*it)->type || (*old)->defaultValue != (*it)->defaultValue ||
               (*old)->config != (*it)->config) {
      changes.insert(it.key(), ParamChange::modified);
    }
  }
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    if (!after.contains(it.key())) changes.insert(it.key(), ParamChange::removed);
  }
  return changes;
}

}  // namespace Wendrift
