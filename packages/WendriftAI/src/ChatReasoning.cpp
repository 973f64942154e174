#include "WendriftAI/ChatReasoning.h"

#include <QStringList>

namespace WendriftAI {

std::optional<QString> ChatReasoning::encoded() const {
  QStringList parts;
  if (enabled) parts.append(*enabled ? QStringLiteral("e=1") : QStringLiteral("e=0"));
  if (effort && !effort->isEmpty()) parts.append(QStringLiteral("l=") + *effort);
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(u';');
}

std::optional<ChatReasoning> ChatReasoning::fromEncoded(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  ChatReasoning reasoning;
  bool found = false;
  for (QStringView piece : QStringView(*text).split(u';', Qt::SkipEmptyParts)) {
    qsizetype start = 0;
    while (start < piece.size() && piece[start] == u'=') ++start;
    const qsizetype equals = piece.indexOf(u'=', start);
    if (equals < 0 || equals + 1 >= piece.size()) continue;
    const QStringView key = piece.mid(start, equals - start);
    const QString value = piece.mid(equals + 1).toString();
    if (key == u"e") {
      reasoning.enabled = value == u"1";
      found = true;
    } else if (key == u"l") {
      reasoning.effort = value;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return reasoning;
}

}  // namespace WendriftAI
