#include "parameters/views/ParameterViewRules.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include <WendriftKit/TextUtilities.h>

namespace Wendrift::ParameterViewRules {

int cardSpan(ParamType type) { return type == ParamType::dateRange ? 6 : 4; }

GridColumns gridColumns(std::optional<double> width, double minColumnWidth, double spacing) {
  const double w = width.value_or(minColumnWidth);
  GridColumns columns;
  columns.count = std::max(1, int(std::floor((w + spacing) / (minColumnWidth + spacing))));
  columns.width = (w - (columns.count - 1) * spacing) / columns.count;
  return columns;
}

GridLayout spanningGridLayout(std::optional<double> width, const QList<int>& spans,
                              const std::function<double(int, double)>& heightFor, double minColumnWidth,
                              double spacing) {
  const GridColumns columns = gridColumns(width, minColumnWidth, spacing);
  const int n = columns.count;
  const double c = columns.width;
  GridLayout layout;
  int column = 0;
  double rowTop = 0;
  double rowHeight = 0;
  for (int i = 0; i < spans.size(); ++i) {
    const int span = std::min(n, spans[i] < 2 ? 1 : spans[i]);
    if (column + span > n) {
      rowTop += rowHeight + spacing;
      rowHeight = 0;
      column = 0;
    }
    const double w = span * c + (span - 1) * spacing;
    const double h = heightFor ? heightFor(i, w) : 0;
    layout.frames.append(QRectF(column * (c + spacing), rowTop, w, h));
    rowHeight = std::max(rowHeight, h);
    column += span;
  }
  layout.size = QSizeF(width.value_or(minColumnWidth), spans.isEmpty() ? 0 : rowTop + rowHeight);
  return layout;
}

int dropCount(const QString& dragged, const QRectF& moved, const QStringList& order,
              const QHash<QString, QRectF>& frames, double dx) {
  const double edge = dx < 0 ? moved.left() : moved.right();
  int count = 0;
  const QPointF r = moved.center();
  for (const QString& id : order) {
    if (id == dragged) continue;
    const auto found = frames.constFind(id);
    if (found == frames.cend()) continue;
    const QRectF& q = *found;
    const QPointF qc = q.center();
    const double half = q.height() / 2;
    if (r.y() > qc.y() + half) {
      ++count;
    } else if (std::abs(r.y() - qc.y()) <= half) {
      if (qc.x() < edge) ++count;
    }
  }
  return count;
}

QStringList dropOrder(const QString& dragged, int count, const QStringList& order) {
  QStringList ids = order;
  if (!ids.removeOne(dragged)) return order;
  ids.insert(std::clamp<qsizetype>(count, 0, ids.size()), dragged);
  return ids;
}

QString nextParameterName(const QList<DocumentParameter>& parameters) {
  QSet<QString> names;
  for (const DocumentParameter& p : parameters) names.insert(p.name);
  qsizetype k = parameters.size() + 1;
  while (names.contains(QStringLiteral("param") + QString::number(k))) ++k;
  return QStringLiteral("param") + QString::number(k);
}

DocumentParameter newParameter(const QList<DocumentParameter>& parameters) {
  DocumentParameter p;
  p.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  p.name = nextParameterName(parameters);
  p.type = ParamType::text;
  return p;
}

QString selectionSummary(const QStringList& values) {
  if (values.isEmpty()) return QStringLiteral("Select\u2026");
  if (values.size() <= 5) return values.join(QStringLiteral(", "));
  return QString::number(values.size()) + QStringLiteral(" selected");
}

QString singleLineText(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) continue;
    kept.append(c);
  }
  return kept;
}

QString storedValueText(const QString& text) {
  const QString clean = singleLineText(text);
  // Cheap pre-check: fewer code units than the limit cannot hold more characters.
  if (clean.size() <= kValueLimit) return clean;
  return WendriftKit::graphemePrefix(clean, kValueLimit);
}

std::int64_t lifetimeSeconds(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    if (c.isNumber()) digits.append(c);
  }
  bool ok = false;
  const qlonglong value = digits.toLongLong(&ok, 10);
  if (!ok || value < 1) return 0;
  return value;
}

std::int64_t clampedTimeout(std::int64_t seconds) { return std::clamp<std::int64_t>(seconds, 5, 300); }

QString zoneName(const QString& setting) {
  if (setting.isEmpty() || setting == u"UTC") return QStringLiteral("UTC");
  if (setting == u"local") return QStringLiteral("Local Time");
  QString shown = setting;
  return shown.replace(u'_', u' ');
}

std::optional<QString> nameError(const QString& nameText) {
  if (WendriftKit::trimmedSpacesAndTabs(nameText).isEmpty()) return QStringLiteral("Name is required");
  return std::nullopt;
}

std::optional<QString> nameBlock(const QString& nameText, const QString& name, const QString& id,
                                 const QList<DocumentParameter>& parameters) {
  if (auto error = nameError(nameText)) return error;
  for (const DocumentParameter& p : parameters) {
    if (p.id != id && p.name == name) return QStringLiteral("Another parameter has this name");
  }
  return std::nullopt;
}

bool saveBlocked(const DocumentParameter& current, std::optional<std::int64_t> testMs,
                 const std::optional<QString>& testError) {
  const bool select = current.type == ParamType::singleSelect || current.type == ParamType::multiSelect;
  return select && current.config.optionSource == ParamConfig::OptionSource::query && (!testMs || testError);
}

QString doneBlockReason(const std::optional<QString>& nameBlock, bool saveBlocked) {
  if (nameBlock) return *nameBlock;
  if (saveBlocked) return QStringLiteral("Test the option query before saving");
  return {};
}

QString testSuccessText(std::optional<std::int64_t> count, std::int64_t ms) {
  const std::int64_t n = count.value_or(0);
  return QString::number(n) + QStringLiteral(" value") + (n == 1 ? QString() : QStringLiteral("s")) +
         QStringLiteral(" \u00B7 ") + QString::number(ms) + QStringLiteral(" ms");
}

QString pickerEmptyText(const QString& search, bool autoLoad, ParamConfig::OptionSource source) {
  if (!search.isEmpty()) return QStringLiteral("No matches");
  if (autoLoad || source == ParamConfig::OptionSource::csv) return QStringLiteral("No options \u2014 add some values");
  return QStringLiteral("Test the query to load options");
}

PickerFooter pickerFooter(bool loading, qsizetype loaded, std::int64_t total) {
  if (loading && loaded == 0) return PickerFooter::bigSpinner;
  if (loaded == 0) return PickerFooter::emptyText;
  if (loading) return PickerFooter::spinner;
  if (loaded < total) return PickerFooter::counter;
  return PickerFooter::nothing;
}

bool selectAllEnabled(std::int64_t total) { return total >= 1 && total <= kSelectAllLimit; }

QStringList pickedSelection(const QStringList& selection, const QString& value, bool multi) {
  if (!multi) return {value};
  QStringList next = selection;
  if (!next.removeOne(value)) next.append(value);
  return next;
}

}  // namespace Wendrift::ParameterViewRules
