#include "backup/RestoredProfile.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>

#include <nlohmann/json.hpp>

#include <cmath>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/TextUtilities.h>

#include "records/DocumentStructure.h"
#include "records/ParamConfigJSON.h"
#include "store/CellContentRow.h"
#include "store/ChatMessageRow.h"
#include "store/ChatRow.h"
#include "store/DocumentRow.h"
#include "store/DocumentVersionRow.h"
#include "store/ProfileRow.h"
#include "store/TabRow.h"

namespace Wendrift {
namespace {

// 9999-12-31T23:59:59 UTC and a little: the last second of year 9999.
constexpr double kRestoreLatestDate = 253402300800.0;
// Whole numbers beyond this cannot pass through a double (the file's numbers) unchanged.
constexpr std::int64_t kRestoreLargestCount = std::int64_t(1) << 53;

QString restoreQuoted(const QString& name) {
  constexpr qsizetype kShown = 60;
  const QString shown = name.size() > kShown ? name.left(kShown) + QChar(0x2026) : name;
  return QChar(0x201C) + shown + QChar(0x201D);
}

// Where a refused value sits: "document “T” of profile “P”".
struct RestorePlace {
  const BackupProfile& profile;
  const BackupTab* tab = nullptr;

  QString text() const {
    QString where = QStringLiteral("profile ") + restoreQuoted(profile.name);
    if (tab) where = QStringLiteral("document ") + restoreQuoted(tab->title) + QStringLiteral(" of ") + where;
    return where;
  }
  [[noreturn]] void refuse(const QString& field, const QString& problem) const {
    throw BackupError(BackupError::Kind::refused, QStringLiteral("This backup can't be restored: %1 in %2 %3.")
                                                      .arg(field, text(), problem));
  }
  void limit(const QString& text, qsizetype maxUnits, const QString& field) const {
    if (text.size() > maxUnits) {
      refuse(field, QStringLiteral("is longer than %1 characters").arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(maxUnits))));
    }
  }
  void limit(const std::optional<QString>& text, qsizetype maxUnits, const QString& field) const {
    if (text) limit(*text, maxUnits, field);
  }
  // SQL keeps its meaning only whole, so one holding a NUL is refused; prose loses its NULs
  // (WendriftKit::withoutNul), as it does wherever it is typed.
  void noNul(const QString& sql, const QString& field) const {
    if (sql.contains(QChar(0))) refuse(field, QStringLiteral("holds a NUL character"));
  }
  void count(std::int64_t value, const QString& field) const {
    if (value < 0 || value > kRestoreLargestCount) refuse(field, QStringLiteral("is out of range"));
  }
  QDateTime date(double seconds, const QString& field) const {
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= kRestoreLatestDate) {
      refuse(field, QStringLiteral("is not a date between 1970 and 9999"));
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
  }
};

ParamConfig restoredParamConfig(const QString& text, const RestorePlace& place, const QString& field) {
  ParamConfig config;
  try {
    const QByteArray utf8 = text.toUtf8();
    if (auto decoded = paramConfigFromJSON(nlohmann::json::parse(utf8.constData(), utf8.constData() + utf8.size()))) {
      config = std::move(*decoded);
    }
  } catch (const nlohmann::json::exception&) {
    // Not JSON: the default configuration, as for any configuration that does not decode.
  }
  const auto finite = [](const std::optional<double>& value) { return !value || std::isfinite(*value); };
  if (config.cacheTTLSeconds < 0 || config.queryTimeoutSeconds < 0 || !finite(config.minValue) ||
      !finite(config.maxValue) || !finite(config.step)) {
    place.refuse(field + QStringLiteral(" configuration"), QStringLiteral("holds a number out of range"));
  }
  place.noNul(config.querySQL, field + QStringLiteral(" option query"));
  return config;
}

// A JSON array of strings; any other text gives no values.
QStringList restoredDefaultValues(const QString& text) {
  QStringList values;
  try {
    const QByteArray utf8 = text.toUtf8();
    const nlohmann::json array = nlohmann::json::parse(utf8.constData(), utf8.constData() + utf8.size());
    if (!array.is_array()) return {};
    for (const nlohmann::json& value : array) {
      if (!value.is_string()) return {};
      values.append(QString::fromStdString(value.get<std::string>()));
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return values;
}

template <class P>
void fillRestoredParameter(P& parameter, const BackupParameter& from, const RestorePlace& place, const QString& field) {
  parameter.name = from.name;
  parameter.type = paramTypeFromRawValue(from.type).value_or(ParamType::text);
  parameter.defaultValue = restoredDefaultValues(from.defaultJSON);
  parameter.config = restoredParamConfig(from.configJSON, place, field);
}

QString restoreOrdinalWord(qsizetype index) { return QString::number(index + 1); }

// The cells, in their order; an ordinal met again takes the next after the largest. Returns the
// largest ordinal given.
std::int64_t restoreCells(RestoredTab& result, const BackupTab& from, const RestorePlace& place) {
  std::int64_t largestOrdinal = 0;
  for (const BackupCell& cell : from.cells) largestOrdinal = std::max(largestOrdinal, cell.ordinal);
  QSet<std::int64_t> seenOrdinals;
  for (qsizetype i = 0; i < from.cells.size(); ++i) {
    const BackupCell& cell = from.cells[i];
    const QString field = QStringLiteral("cell ") + restoreOrdinalWord(i);
    place.count(cell.ordinal, field + QStringLiteral("'s ordinal"));
    place.limit(cell.source, CellContentRow::kSourceLimit, field);
    place.noNul(cell.source, field);
    NotebookCell restored;
    restored.id = WendriftAI::uuidV7String();
    restored.kind = notebookCellKindFromRawValue(cell.kind).value_or(NotebookCellKind::sql);
    restored.source = cell.source;
    restored.ordinal = seenOrdinals.contains(cell.ordinal) ? ++largestOrdinal : cell.ordinal;
    seenOrdinals.insert(restored.ordinal);
    restored.displayMode = cellDisplayModeFromRawValue(cell.displayMode).value_or(CellDisplayMode::visible);
    result.document.cells.append(std::move(restored));
  }
  return largestOrdinal;
}

void restoreParameters(RestoredTab& result, const BackupTab& from, const RestorePlace& place) {
  const QList<BackupParameter> parameters = from.parameters.value_or(QList<BackupParameter>());
  for (qsizetype i = 0; i < parameters.size(); ++i) {
    DocumentParameter parameter;
    parameter.id = WendriftAI::uuidV7String();
    fillRestoredParameter(parameter, parameters[i], place, QStringLiteral("parameter ") + restoreOrdinalWord(i));
    result.parameters.append(std::move(parameter));
  }
}

// A version, its cells and its parameters checked as `field`.
DocumentVersion restoredVersion(const BackupVersion& version, const QString& field, const RestorePlace& place) {
  place.count(version.number, field + QStringLiteral("'s number"));
  place.count(version.additions, field + QStringLiteral("'s additions"));
  place.count(version.deletions, field + QStringLiteral("'s deletions"));
  place.limit(version.message, DocumentVersionRow::kMessageLimit, field + QStringLiteral("'s message"));
  DocumentVersion restored;
  restored.id = WendriftAI::uuidV7String();
  restored.number = version.number;
  restored.message = WendriftKit::withoutNul(version.message);
  restored.createdAt = place.date(version.createdAt, field + QStringLiteral("'s date"));
  restored.additions = version.additions;
  restored.deletions = version.deletions;
  for (qsizetype c = 0; c < version.cells.size(); ++c) {
    const BackupVersionCell& cell = version.cells[c];
    const QString cellField = field + QStringLiteral(", cell ") + restoreOrdinalWord(c);
    place.count(cell.ordinal, cellField + QStringLiteral("'s ordinal"));
    place.limit(cell.source, CellContentRow::kSourceLimit, cellField);
    place.noNul(cell.source, cellField);
    restored.cells.append(VersionCell{cell.kind, cell.source, cell.ordinal, CellDisplayMode::visible});
  }
  const QList<BackupParameter> versionParameters = version.parameters.value_or(QList<BackupParameter>());
  for (qsizetype p = 0; p < versionParameters.size(); ++p) {
    VersionParameter parameter;
    fillRestoredParameter(parameter, versionParameters[p], place,
                          field + QStringLiteral(", parameter ") + restoreOrdinalWord(p));
    restored.parameters.append(std::move(parameter));
  }
  return restored;
}

void restoreVersions(RestoredTab& result, const BackupTab& from, const RestorePlace& place) {
  // The base version: by number, else by the file's own version id; the last of a number wins.
  std::optional<std::int64_t> baseNumber = from.baseVersionNumber;
  const QList<BackupVersion> versions = from.versions.value_or(QList<BackupVersion>());
  if (!baseNumber && from.baseVersionID) {
    for (const BackupVersion& version : versions) {
      if (version.id && *version.id == *from.baseVersionID) {
        baseNumber = version.number;
        break;
      }
    }
  }
  for (qsizetype i = 0; i < versions.size(); ++i) {
    const BackupVersion& version = versions[i];
    DocumentVersion restored = restoredVersion(version, QStringLiteral("version ") + restoreOrdinalWord(i), place);
    if (baseNumber && version.number == *baseNumber) result.baseVersionID = restored.id;
    result.versions.append(std::move(restored));
  }
}

// A chat's message, checked as `field`; a role other than the user's or a tool's is the assistant's.
WendriftAI::ChatMessage restoredChatMessage(const BackupChatMessage& message, const QString& chatID, const QString& field,
                                            const RestorePlace& place) {
  place.limit(message.text, ChatMessageRow::kTextLimit, QStringLiteral("the text of ") + field);
  WendriftAI::ChatMessage restoredMessage;
  restoredMessage.id = WendriftAI::uuidV7String();
  restoredMessage.chatID = chatID;
  const auto role = WendriftAI::chatRoleFromRawValue(message.role);
  restoredMessage.role = role == WendriftAI::ChatRole::user || role == WendriftAI::ChatRole::tool
                             ? *role
                             : WendriftAI::ChatRole::assistant;
  restoredMessage.text = WendriftKit::withoutNul(message.text);
  restoredMessage.createdAt = place.date(message.createdAt, QStringLiteral("the date of ") + field);
  restoredMessage.kind =
      WendriftAI::chatItemKindFromRawValue(message.kind).value_or(WendriftAI::ChatItemKind::text);
  restoredMessage.toolCallID = message.toolCallID;
  restoredMessage.toolName = message.toolName;
  restoredMessage.toolArgs = message.toolArgs;
  restoredMessage.failed = message.failed;
  restoredMessage.reasoningDetails = message.reasoningDetails;
  if (message.systemActions) {
    QList<WendriftAI::SystemAction> actions;
    for (const BackupSystemAction& action : *message.systemActions) {
      actions.append(WendriftAI::SystemAction{action.label, action.action, action.injectedText});
    }
    restoredMessage.systemActions = std::move(actions);
  }
  restoredMessage.resolvedAction = message.resolvedAction;
  restoredMessage.onUserInput = message.onUserInput;
  return restoredMessage;
}

void restoreChats(RestoredTab& result, const BackupTab& from, const QString& tabID, const RestorePlace& place) {
  for (qsizetype i = 0; i < from.chats->size(); ++i) {
    const BackupChat& chat = from.chats->at(i);
    const QString field = QStringLiteral("chat ") + restoreQuoted(chat.title);
    place.limit(chat.title, ChatRow::kTitleLimit, field + QStringLiteral("'s title"));
    place.limit(chat.modelID, ChatRow::kModelIDLimit, field + QStringLiteral("'s model"));
    place.limit(chat.reasoning, ChatRow::kReasoningLimit, field + QStringLiteral("'s reasoning"));
    WendriftAI::Chat restored;
    restored.id = WendriftAI::uuidV7String();
    restored.tabID = tabID;
    restored.title = WendriftKit::withoutNul(chat.title);
    restored.icon = chat.icon;
    restored.modelID = chat.modelID;
    restored.reasoning = WendriftAI::ChatReasoning::fromEncoded(chat.reasoning);
    restored.createdAt = place.date(chat.createdAt, field + QStringLiteral("'s creation date"));
    restored.updatedAt = place.date(chat.updatedAt, field + QStringLiteral("'s update date"));
    QList<WendriftAI::ChatMessage> messages;
    for (qsizetype m = 0; m < chat.messages.size(); ++m) {
      const QString messageField = QStringLiteral("message ") + restoreOrdinalWord(m) + QStringLiteral(" of ") + field;
      messages.append(restoredChatMessage(chat.messages[m], restored.id, messageField, place));
    }
    result.messagesByChat.insert(restored.id, std::move(messages));
    result.chats.append(std::move(restored));
  }
}

}  // namespace

int restorableTabCount(const BackupProfile& profile) {
  int count = 0;
  for (const BackupTab& tab : profile.tabs) {
    if (tab.kind == QLatin1String("query") || tab.kind == QLatin1String("notebook")) ++count;
  }
  return count;
}

Profile restoredProfileRecord(const BackupProfile& from) {
  const RestorePlace place{from};
  place.limit(from.name, ProfileRow::kNameLimit, QStringLiteral("the name"));
  Profile profile;
  profile.id = WendriftAI::uuidV7String();
  profile.name = WendriftKit::withoutNul(from.name);
  profile.accentHex = from.accentHex;
  return profile;
}

std::optional<RestoredTab> restoredTab(const BackupProfile& owner, const BackupTab& from, bool includeChats) {
  if (from.kind != QLatin1String("query") && from.kind != QLatin1String("notebook")) return std::nullopt;
  const RestorePlace place{owner, &from};
  RestoredTab result;
  SessionTab& tab = result.tab;
  tab.id = WendriftAI::uuidV7String();
  tab.kind = from.kind == QLatin1String("notebook") ? TabKind::notebook : TabKind::query;
  place.limit(from.title, TabRow::kTitleLimit, QStringLiteral("the title"));
  tab.title = WendriftKit::withoutNul(from.title);
  tab.connectionName = from.connectionName.value_or(from.connectionID.value_or(QString()));
  tab.assistantOpen = from.assistantOpen;
  place.limit(from.setupSQL, TabRow::kNotebookSetupLimit, QStringLiteral("the setup SQL"));
  place.noNul(from.setupSQL, QStringLiteral("the setup SQL"));
  result.setupSQL = from.setupSQL;

  result.document.role = tab.kind == TabKind::notebook ? Document::Role::notebook : Document::Role::query;
  const std::int64_t largestOrdinal = restoreCells(result, from, place);
  restoreParameters(result, from, place);
  // The structure row holds the cells' kinds and ordinals and every parameter.
  const QString structure =
      DocumentStructure::make(result.document.cells, result.parameters, largestOrdinal + 1).jsonString();
  place.limit(structure, DocumentRow::kStructureJSONLimit, QStringLiteral("the cells and parameters together"));

  restoreVersions(result, from, place);
  if (includeChats && from.chats) restoreChats(result, from, tab.id, place);
  return result;
}

RestoredProfile restoredProfile(const BackupProfile& profile, bool includeChats) {
  RestoredProfile result;
  result.profile = restoredProfileRecord(profile);
  for (const BackupTab& tab : profile.tabs) {
    if (auto restored = restoredTab(profile, tab, includeChats)) result.tabs.append(std::move(*restored));
  }
  return result;
}

}  // namespace Wendrift
