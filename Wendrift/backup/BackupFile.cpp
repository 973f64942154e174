#include "backup/BackupFile.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace Wendrift {
namespace {

using Json = nlohmann::json;

// The decoder's one failure: the path of the value that is wrong and what is wrong with it.
struct BackupShapeError {
  std::string path;
  std::string problem;
};

[[noreturn]] void backupShapeFail(const std::string& path, const std::string& problem) {
  throw BackupShapeError{path, problem};
}

// Arrays and objects open deeper than the limit, counted outside strings. The parser is never
// handed such a file.
bool backupNestingWithin(const QByteArray& bytes, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

const Json* backupMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string backupChildPath(const std::string& path, const char* key) { return path + "." + key; }

const Json& backupRequired(const Json& object, const std::string& path, const char* key) {
  const Json* value = backupMember(object, key);
  if (!value) backupShapeFail(backupChildPath(path, key), "is missing");
  return *value;
}

QString backupStringValue(const Json& value, const std::string& path) {
  if (!value.is_string()) backupShapeFail(path, "is not a string");
  const std::string& text = value.get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString backupString(const Json& object, const std::string& path, const char* key) {
  return backupStringValue(backupRequired(object, path, key), backupChildPath(path, key));
}

std::optional<QString> backupOptionalString(const Json& object, const std::string& path, const char* key) {
  const Json* value = backupMember(object, key);
  if (!value) return std::nullopt;
  return backupStringValue(*value, backupChildPath(path, key));
}

bool backupFlag(const Json& object, const std::string& path, const char* key) {
  const Json& value = backupRequired(object, path, key);
  if (!value.is_boolean()) backupShapeFail(backupChildPath(path, key), "is not true or false");
  return value.get<bool>();
}

// An integral JSON number within [low, high]; 3.0 counts, 3.5 and 2^63 do not.
std::int64_t backupIntegerValue(const Json& value, const std::string& path, std::int64_t low, std::int64_t high) {
  std::int64_t result = 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    result = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    const std::uint64_t raw = value.get<std::uint64_t>();
    if (raw > std::uint64_t(std::numeric_limits<std::int64_t>::max())) backupShapeFail(path, "is out of range");
    result = std::int64_t(raw);
  } else if (value.is_number_float()) {
    const double raw = value.get<double>();
    if (!std::isfinite(raw) || std::trunc(raw) != raw) backupShapeFail(path, "is not a whole number");
    // 2^63 is the first double past the range; every double below it converts exactly.
    if (raw >= 9223372036854775808.0 || raw < -9223372036854775808.0) backupShapeFail(path, "is out of range");
    result = std::int64_t(raw);
  } else {
    backupShapeFail(path, "is not a number");
  }
  if (result < low || result > high) backupShapeFail(path, "is out of range");
  return result;
}

std::int64_t backupInteger(const Json& object, const std::string& path, const char* key,
                           std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                           std::int64_t high = std::numeric_limits<std::int64_t>::max()) {
  return backupIntegerValue(backupRequired(object, path, key), backupChildPath(path, key), low, high);
}

std::optional<std::int64_t> backupOptionalInteger(const Json& object, const std::string& path, const char* key) {
  const Json* value = backupMember(object, key);
  if (!value) return std::nullopt;
  return backupIntegerValue(*value, backupChildPath(path, key), std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max());
}

double backupDate(const Json& object, const std::string& path, const char* key) {
  const Json& value = backupRequired(object, path, key);
  if (!value.is_number()) backupShapeFail(backupChildPath(path, key), "is not a number");
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds)) backupShapeFail(backupChildPath(path, key), "is not a finite number");
  return seconds;
}

void backupRequireObject(const Json& value, const std::string& path) {
  if (!value.is_object()) backupShapeFail(path, "is not an object");
}

template <class T, class Decode>
QList<T> backupListValue(const Json& value, const std::string& path, Decode decode, Json* consumed = nullptr) {
  if (!value.is_array()) backupShapeFail(path, "is not an array");
  QList<T> items;
  items.reserve(qsizetype(value.size()));
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string itemPath = path + "[" + std::to_string(i) + "]";
    backupRequireObject(value[i], itemPath);
    items.append(decode(value[i], itemPath));
    // `consumed` is `value` itself: each item's part of the tree goes once it is decoded.
    if (consumed) (*consumed)[i] = nullptr;
  }
  return items;
}

template <class T, class Decode>
QList<T> backupList(const Json& object, const std::string& path, const char* key, Decode decode) {
  return backupListValue<T>(backupRequired(object, path, key), backupChildPath(path, key), decode);
}

template <class T, class Decode>
std::optional<QList<T>> backupOptionalList(const Json& object, const std::string& path, const char* key,
                                           Decode decode) {
  const Json* value = backupMember(object, key);
  if (!value) return std::nullopt;
  return backupListValue<T>(*value, backupChildPath(path, key), decode);
}

BackupSystemAction decodeBackupSystemAction(const Json& o, const std::string& p) {
  return BackupSystemAction{backupString(o, p, "label"), backupString(o, p, "action"),
                            backupOptionalString(o, p, "injectedText")};
}

BackupChatMessage decodeBackupMessage(const Json& o, const std::string& p) {
  BackupChatMessage m;
  m.role = backupString(o, p, "role");
  m.text = backupString(o, p, "text");
  m.createdAt = backupDate(o, p, "createdAt");
  m.kind = backupString(o, p, "kind");
  m.toolCallID = backupOptionalString(o, p, "toolCallID");
  m.toolName = backupOptionalString(o, p, "toolName");
  m.toolArgs = backupOptionalString(o, p, "toolArgs");
  m.failed = backupFlag(o, p, "failed");
  m.reasoningDetails = backupOptionalString(o, p, "reasoningDetails");
  m.systemActions = backupOptionalList<BackupSystemAction>(o, p, "systemActions", decodeBackupSystemAction);
  m.resolvedAction = backupOptionalString(o, p, "resolvedAction");
  m.onUserInput = backupOptionalString(o, p, "onUserInput");
  return m;
}

BackupChat decodeBackupChat(const Json& o, const std::string& p) {
  BackupChat c;
  c.title = backupString(o, p, "title");
  c.icon = backupString(o, p, "icon");
  c.modelID = backupOptionalString(o, p, "modelID");
  c.reasoning = backupOptionalString(o, p, "reasoning");
  c.createdAt = backupDate(o, p, "createdAt");
  c.updatedAt = backupDate(o, p, "updatedAt");
  c.messages = backupList<BackupChatMessage>(o, p, "messages", decodeBackupMessage);
  return c;
}

BackupParameter decodeBackupParameter(const Json& o, const std::string& p) {
  return BackupParameter{backupString(o, p, "name"), backupString(o, p, "type"), backupString(o, p, "defaultJSON"),
                         backupString(o, p, "configJSON"), backupOptionalString(o, p, "id")};
}

BackupParameter decodeBackupVersionParameter(const Json& o, const std::string& p) {
  BackupParameter parameter = decodeBackupParameter(o, p);
  parameter.id.reset();  // a snapshot's parameter has no id
  return parameter;
}

BackupVersionCell decodeBackupVersionCell(const Json& o, const std::string& p) {
  return BackupVersionCell{backupString(o, p, "kind"), backupString(o, p, "source"), backupInteger(o, p, "ordinal")};
}

BackupVersion decodeBackupVersion(const Json& o, const std::string& p) {
  BackupVersion v;
  v.number = backupInteger(o, p, "number");
  v.message = backupString(o, p, "message");
  v.createdAt = backupDate(o, p, "createdAt");
  v.additions = backupInteger(o, p, "additions");
  v.deletions = backupInteger(o, p, "deletions");
  v.cells = backupList<BackupVersionCell>(o, p, "cells", decodeBackupVersionCell);
  v.parameters = backupOptionalList<BackupParameter>(o, p, "parameters", decodeBackupVersionParameter);
  v.id = backupOptionalString(o, p, "id");
  return v;
}

BackupCell decodeBackupCell(const Json& o, const std::string& p) {
  return BackupCell{backupString(o, p, "kind"), backupString(o, p, "source"), backupInteger(o, p, "ordinal"),
                    backupString(o, p, "displayMode"), backupOptionalString(o, p, "id")};
}

BackupTab decodeBackupTab(const Json& o, const std::string& p) {
  BackupTab t;
  t.kind = backupString(o, p, "kind");
  t.title = backupString(o, p, "title");
  t.connectionName = backupOptionalString(o, p, "connectionName");
  t.assistantOpen = backupFlag(o, p, "assistantOpen");
  t.setupSQL = backupString(o, p, "setupSQL");
  t.cells = backupList<BackupCell>(o, p, "cells", decodeBackupCell);
  t.versions = backupOptionalList<BackupVersion>(o, p, "versions", decodeBackupVersion);
  t.baseVersionNumber = backupOptionalInteger(o, p, "baseVersionNumber");
  t.parameters = backupOptionalList<BackupParameter>(o, p, "parameters", decodeBackupParameter);
  t.chats = backupOptionalList<BackupChat>(o, p, "chats", decodeBackupChat);
  t.id = backupOptionalString(o, p, "id");
  t.connectionID = backupOptionalString(o, p, "connectionID");
  t.baseVersionID = backupOptionalString(o, p, "baseVersionID");
  return t;
}

BackupProfile decodeBackupProfile(const Json& o, const std::string& p) {
  BackupProfile profile;
  profile.name = backupString(o, p, "name");
  profile.accentHex = std::uint32_t(backupInteger(o, p, "accentHex", 0, 4294967295LL));
  profile.defaultConnection = backupOptionalString(o, p, "defaultConnection");
  profile.tabs = backupList<BackupTab>(o, p, "tabs", decodeBackupTab);
  profile.id = backupOptionalString(o, p, "id");
  return profile;
}

QString backupUnreadableSentence(const std::string& detail) {
  return QStringLiteral("This file isn't a Wendrift backup (%1).").arg(QString::fromStdString(detail));
}

// ---- Writing ----

std::string backupUTF8(const QString& text) { return text.toStdString(); }

void backupPutOptional(Json& object, const char* key, const std::optional<QString>& value) {
  if (value) object[key] = backupUTF8(*value);
}

Json encodeBackupParameter(const BackupParameter& parameter) {
  Json o = Json::object();
  o["name"] = backupUTF8(parameter.name);
  o["type"] = backupUTF8(parameter.type);
  o["defaultJSON"] = backupUTF8(parameter.defaultJSON);
  o["configJSON"] = backupUTF8(parameter.configJSON);
  backupPutOptional(o, "id", parameter.id);
  return o;
}

Json encodeBackupMessage(const BackupChatMessage& m) {
  Json o = Json::object();
  o["role"] = backupUTF8(m.role);
  o["text"] = backupUTF8(m.text);
  o["createdAt"] = m.createdAt;
  o["kind"] = backupUTF8(m.kind);
  backupPutOptional(o, "toolCallID", m.toolCallID);
  backupPutOptional(o, "toolName", m.toolName);
  backupPutOptional(o, "toolArgs", m.toolArgs);
  o["failed"] = m.failed;
  backupPutOptional(o, "reasoningDetails", m.reasoningDetails);
  if (m.systemActions) {
    Json actions = Json::array();
    for (const BackupSystemAction& action : *m.systemActions) {
      Json a = Json::object();
      a["label"] = backupUTF8(action.label);
      a["action"] = backupUTF8(action.action);
      backupPutOptional(a, "injectedText", action.injectedText);
      actions.push_back(std::move(a));
    }
    o["systemActions"] = std::move(actions);
  }
  backupPutOptional(o, "resolvedAction", m.resolvedAction);
  backupPutOptional(o, "onUserInput", m.onUserInput);
  return o;
}

Json encodeBackupChat(const BackupChat& chat) {
  Json o = Json::object();
  o["title"] = backupUTF8(chat.title);
  o["icon"] = backupUTF8(chat.icon);
  backupPutOptional(o, "modelID", chat.modelID);
  backupPutOptional(o, "reasoning", chat.reasoning);
  o["createdAt"] = chat.createdAt;
  o["updatedAt"] = chat.updatedAt;
  Json messages = Json::array();
  for (const BackupChatMessage& message : chat.messages) messages.push_back(encodeBackupMessage(message));
  o["messages"] = std::move(messages);
  return o;
}

Json encodeBackupVersion(const BackupVersion& v) {
  Json o = Json::object();
  o["number"] = v.number;
  o["message"] = backupUTF8(v.message);
  o["createdAt"] = v.createdAt;
  o["additions"] = v.additions;
  o["deletions"] = v.deletions;
  Json cells = Json::array();
  for (const BackupVersionCell& cell : v.cells) {
    cells.push_back(Json{{"kind", backupUTF8(cell.kind)}, {"source", backupUTF8(cell.source)}, {"ordinal", cell.ordinal}});
  }
  o["cells"] = std::move(cells);
  if (v.parameters) {
    Json parameters = Json::array();
    for (BackupParameter parameter : *v.parameters) {
      parameter.id.reset();
      parameters.push_back(encodeBackupParameter(parameter));
    }
    o["parameters"] = std::move(parameters);
  }
  backupPutOptional(o, "id", v.id);
  return o;
}

Json encodeBackupTab(const BackupTab& t) {
  Json o = Json::object();
  o["kind"] = backupUTF8(t.kind);
  o["title"] = backupUTF8(t.title);
  backupPutOptional(o, "connectionName", t.connectionName);
  o["assistantOpen"] = t.assistantOpen;
  o["setupSQL"] = backupUTF8(t.setupSQL);
  Json cells = Json::array();
  for (const BackupCell& cell : t.cells) {
    Json c = Json::object();
    c["kind"] = backupUTF8(cell.kind);
    c["source"] = backupUTF8(cell.source);
    c["ordinal"] = cell.ordinal;
    c["displayMode"] = backupUTF8(cell.displayMode);
    backupPutOptional(c, "id", cell.id);
    cells.push_back(std::move(c));
  }
  o["cells"] = std::move(cells);
  if (t.versions) {
    Json versions = Json::array();
    for (const BackupVersion& version : *t.versions) versions.push_back(encodeBackupVersion(version));
    o["versions"] = std::move(versions);
  }
  if (t.baseVersionNumber) o["baseVersionNumber"] = *t.baseVersionNumber;
  if (t.parameters) {
    Json parameters = Json::array();
    for (const BackupParameter& parameter : *t.parameters) parameters.push_back(encodeBackupParameter(parameter));
    o["parameters"] = std::move(parameters);
  }
  if (t.chats) {
    Json chats = Json::array();
    for (const BackupChat& chat : *t.chats) chats.push_back(encodeBackupChat(chat));
    o["chats"] = std::move(chats);
  }
  backupPutOptional(o, "id", t.id);
  backupPutOptional(o, "connectionID", t.connectionID);
  backupPutOptional(o, "baseVersionID", t.baseVersionID);
  return o;
}

}  // namespace

BackupError BackupError::newerFormat(std::int64_t version) {
  return BackupError(Kind::newerFormat, QStringLiteral("This backup was created by a newer version of Wendrift (format ") +
                                            QString::number(version) +
                                            QStringLiteral(") \u2014 update the app to import it."));
}

BackupFile decodeBackupFile(const QByteArray& bytes) {
  if (!backupNestingWithin(bytes, BackupFile::kMaxNesting)) {
    throw BackupError(BackupError::Kind::unreadable, backupUnreadableSentence("it is nested too deeply"));
  }
  Json root;
  try {
    root = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const Json::parse_error&) {
    throw BackupError(BackupError::Kind::unreadable, backupUnreadableSentence("it is not valid JSON"));
  }
  try {
    if (!root.is_object()) backupShapeFail("the file", "is not an object");
    // The version is probed before anything else, so a newer file is refused with its own
    // sentence even when the rest would not decode.
    const std::int64_t version = backupInteger(root, "file", "formatVersion");
    if (version > BackupFile::kFormatVersion) throw BackupError::newerFormat(version);
    BackupFile file;
    file.formatVersion = version;
    // Each profile's part of the parsed tree is freed once it is decoded: the tree of a large file
    // takes a few times the file's size, and holding all of it beside the decoded profiles would
    // add the two at their peak.
    backupRequired(root, "file", "profiles");
    Json& profiles = root["profiles"];
    file.profiles = backupListValue<BackupProfile>(profiles, backupChildPath("file", "profiles"), decodeBackupProfile, &profiles);
    return file;
  } catch (const BackupShapeError& error) {
    throw BackupError(BackupError::Kind::unreadable, backupUnreadableSentence(error.path + " " + error.problem));
  }
}

QByteArray encodeBackupFile(const BackupFile& file) {
  Json root = Json::object();
  root["formatVersion"] = file.formatVersion;
  Json profiles = Json::array();
  for (const BackupProfile& profile : file.profiles) {
    Json p = Json::object();
    p["name"] = backupUTF8(profile.name);
    p["accentHex"] = profile.accentHex;
    backupPutOptional(p, "defaultConnection", profile.defaultConnection);
    Json tabs = Json::array();
    for (const BackupTab& tab : profile.tabs) tabs.push_back(encodeBackupTab(tab));
    p["tabs"] = std::move(tabs);
    backupPutOptional(p, "id", profile.id);
    profiles.push_back(std::move(p));
  }
  root["profiles"] = std::move(profiles);
  // nlohmann::json keeps object keys sorted; texts from QString are valid UTF-8, and any stray
  // byte would become U+FFFD rather than fail the whole export.
  const std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace);
  return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray readBackupFileBytes(const QString& path) {
  auto refuse = [](const QString& why) {
    return BackupError(BackupError::Kind::fileUnreadable, QStringLiteral("The backup file can't be read: %1.").arg(why));
  };
  // Opened without blocking, so a FIFO is refused rather than waited on.
  const QByteArray local = QFile::encodeName(path);
  const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw refuse(QString::fromLocal8Bit(std::strerror(errno)).toLower());
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw refuse(QString::fromLocal8Bit(std::strerror(errno)).toLower());
  if (!S_ISREG(info.st_mode)) throw refuse(QStringLiteral("it is not a regular file"));
  if (info.st_size > BackupFile::kMaxFileBytes) throw refuse(QStringLiteral("it is larger than 1 GB"));
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly)) throw refuse(file.errorString());
  // Read at most one byte past the limit: a file that grew meanwhile is refused too.
  QByteArray bytes = file.read(BackupFile::kMaxFileBytes + 1);
  if (file.error() != QFileDevice::NoError) throw refuse(file.errorString());
  if (bytes.size() > BackupFile::kMaxFileBytes) throw refuse(QStringLiteral("it is larger than 1 GB"));
  return bytes;
}

}  // namespace Wendrift
