#include "shell/windows/WindowRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

#include "shell/windows/WindowState.h"

namespace Wendrift {

WindowRecord WindowRecord::of(const WindowState& window) {
  WindowRecord record;
  record.x = window.frame.x();
  record.y = window.frame.y();
  record.w = window.frame.width();
  record.h = window.frame.height();
  record.sidebarHidden = window.sidebarHidden.get();
  record.sidebarWidth = window.sidebarWidth.get();
  record.assistantPinned = window.assistantPinned.get();
  record.tabByProfile = window.activeTabByProfile.get();
  return record;
}

std::optional<QList<WindowRecord>> WindowRecord::decodeList(const QString& json) {
  QJsonParseError error{};
  const auto document = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<WindowRecord> records;
  for (const auto& value : document.array()) {
    if (!value.isObject()) return std::nullopt;
    const auto object = value.toObject();
    for (const char* key : {"x", "y", "w", "h", "sidebarWidth"}) {
      if (!object.value(QLatin1String(key)).isDouble()) return std::nullopt;
    }
    for (const char* key : {"sidebarHidden", "assistantPinned"}) {
      if (!object.value(QLatin1String(key)).isBool()) return std::nullopt;
    }
    if (!object.value(QLatin1String("tabByProfile")).isObject()) return std::nullopt;
    WindowRecord record;
    record.x = object.value(QLatin1String("x")).toDouble();
    record.y = object.value(QLatin1String("y")).toDouble();
    record.w = object.value(QLatin1String("w")).toDouble();
    record.h = object.value(QLatin1String("h")).toDouble();
    record.sidebarHidden = object.value(QLatin1String("sidebarHidden")).toBool();
    record.sidebarWidth = object.value(QLatin1String("sidebarWidth")).toDouble();
    record.assistantPinned = object.value(QLatin1String("assistantPinned")).toBool();
    const auto tabs = object.value(QLatin1String("tabByProfile")).toObject();
    for (auto it = tabs.begin(); it != tabs.end(); ++it) {
      if (!it.value().isString()) return std::nullopt;
      record.tabByProfile.insert(it.key(), it.value().toString());
    }
    records.append(record);
  }
  return records;
}

QString WindowRecord::encodeList(const QList<WindowRecord>& records) {
  QJsonArray array;
  for (const auto& record : records) {
    QJsonObject tabs;
    for (auto it = record.tabByProfile.begin(); it != record.tabByProfile.end(); ++it) tabs.insert(it.key(), it.value());
    array.append(QJsonObject{{QStringLiteral("x"), record.x},
                             {QStringLiteral("y"), record.y},
                             {QStringLiteral("w"), record.w},
                             {QStringLiteral("h"), record.h},
                             {QStringLiteral("sidebarHidden"), record.sidebarHidden},
                             {QStringLiteral("sidebarWidth"), record.sidebarWidth},
                             {QStringLiteral("assistantPinned"), record.assistantPinned},
                             {QStringLiteral("tabByProfile"), tabs}});
  }
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QRect frameOnScreens(const QRect& frame, const QList<QRect>& availableGeometries) {
  if (availableGeometries.isEmpty()) return frame;
  const QRect* nearest = nullptr;
  qint64 best = std::numeric_limits<qint64>::max();
  for (const auto& screen : availableGeometries) {
    if (screen.intersects(frame)) {
      const QRect shown = screen.intersected(frame);
      // Enough of it shows to grab it: keep it where it is.
      if (shown.width() >= std::min(frame.width(), 100) && shown.height() >= std::min(frame.height(), 40)) return frame;
    }
    const qint64 dx = std::max<qint64>({0, screen.left() - frame.center().x(), frame.center().x() - screen.right()});
    const qint64 dy = std::max<qint64>({0, screen.top() - frame.center().y(), frame.center().y() - screen.bottom()});
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = &screen;
    }
  }
  const QRect& screen = *nearest;
  QRect moved(frame.topLeft(), frame.size().boundedTo(screen.size()));
  moved.moveLeft(std::clamp(moved.left(), screen.left(), screen.right() + 1 - moved.width()));
  moved.moveTop(std::clamp(moved.top(), screen.top(), screen.bottom() + 1 - moved.height()));
  return moved;
}

}  // namespace Wendrift
