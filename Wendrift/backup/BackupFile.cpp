#include "backup/BackupFile.h"

#include <QFile>
#include <QLocale>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "documents/DocumentStore.h"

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
QList<T> backupListValue(const Json& value, const std::string& path, Decode decode) {
  if (!value.is_array()) backupShapeFail(path, "is not an array");
  QList<T> items;
  items.reserve(qsizetype(value.size()));
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string itemPath = path + "[" + std::to_string(i) + "]";
    backupRequireObject(value[i], itemPath);
    items.append(decode(value[i], itemPath));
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

// ---- Reading as it goes ----

static_assert(BackupReadLimits{}.cells == std::size_t(DocumentStore::kCellLimit),
              "a backup document holds no more cells than a notebook");
constexpr std::size_t kBackupChunkBytes = std::size_t(1) << 20;

QString backupFileRefusalText(const QString& why) { return QStringLiteral("The backup file can't be read: %1.").arg(why); }

BackupError backupFileRefusal(const QString& why) {
  return BackupError(BackupError::Kind::fileUnreadable, backupFileRefusalText(why));
}

QString backupErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)).toLower(); }

// A backup file opened for reading: a regular file within kMaxFileBytes, or refused unread.
struct BackupOpenFile {
  int fd = -1;
  explicit BackupOpenFile(const QString& path) {
    // Opened without blocking, so a FIFO is refused rather than waited on.
    const QByteArray local = QFile::encodeName(path);
    fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw backupFileRefusal(backupErrnoText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      throw backupFileRefusal(backupErrnoText(error));
    }
    const char* refusal = nullptr;
    if (!S_ISREG(info.st_mode)) {
      refusal = "it is not a regular file";
    } else if (info.st_size > BackupFile::kMaxFileBytes) {
      refusal = "it is larger than 1 GB";
    }
    if (refusal) {
      ::close(fd);
      throw backupFileRefusal(QString::fromLatin1(refusal));
    }
  }
  BackupOpenFile(const BackupOpenFile&) = delete;
  BackupOpenFile& operator=(const BackupOpenFile&) = delete;
  ~BackupOpenFile() { ::close(fd); }
};

// The bytes the parser reads, from memory or a chunk at a time from a file. It also follows the
// JSON strings, and ends the input inside one that no field could hold, so the parser never
// gathers such a text whole; a file that grows past kMaxFileBytes while it is read ends too.
class BackupByteSource {
 public:
  BackupByteSource(const QByteArray& bytes, std::int64_t openTextBytes)
      : m_data(bytes.constData()), m_end(std::size_t(bytes.size())), m_openTextBytes(openTextBytes) {}
  BackupByteSource(int fd, std::int64_t openTextBytes)
      : m_fd(fd), m_buffer(kBackupChunkBytes), m_data(m_buffer.data()), m_openTextBytes(openTextBytes) {}

  bool atEnd() {
    if (m_position < m_end) return false;
    return m_stopped || !refill();
  }
  char current() const { return m_data[m_position]; }
  void advance() {
    const char c = m_data[m_position++];
    if (!m_inString) {
      if (c == '"') {
        m_inString = true;
        m_stringBytes = 0;
      }
      return;
    }
    if (m_escaped) {
      m_escaped = false;
    } else if (c == '\\') {
      m_escaped = true;
    } else if (c == '"') {
      m_inString = false;
    }
    if (++m_stringBytes > m_openTextBytes) {
      stop(BackupError(BackupError::Kind::refused,
                       QStringLiteral("This backup can't be restored: it holds a text longer than any field can hold.")));
    }
  }
  // Why the input ended early, when it did.
  const std::optional<BackupError>& stopReason() const { return m_stopReason; }
  // For bytes in memory: follows the strings over all of them first and gives the bytes the
  // parser is to read, up to where the input ends, so the parser reads them straight from memory
  // rather than a byte at a time through this source. None for a file.
  std::optional<std::pair<const char*, const char*>> wholeInput() {
    if (m_fd >= 0) return std::nullopt;
    while (m_position < m_end) advance();
    const std::size_t end = m_end;
    m_position = end;
    return std::pair(m_data, m_data + end);
  }

 private:
  void stop(BackupError reason) {
    m_stopped = true;
    m_end = m_position;
    if (!m_stopReason) m_stopReason = std::move(reason);
  }
  bool refill() {
    if (m_fd < 0) return false;
    ssize_t count = 0;
    do {
      count = ::read(m_fd, m_buffer.data(), m_buffer.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      stop(backupFileRefusal(backupErrnoText(errno)));
      return false;
    }
    m_read += count;
    if (m_read > BackupFile::kMaxFileBytes) {
      stop(backupFileRefusal(QStringLiteral("it is larger than 1 GB")));
      return false;
    }
    m_position = 0;
    m_end = std::size_t(count);
    return count > 0;
  }

  int m_fd = -1;
  std::vector<char> m_buffer;
  const char* m_data = nullptr;
  std::size_t m_position = 0;
  std::size_t m_end = 0;
  std::int64_t m_read = 0;
  std::int64_t m_openTextBytes = 0;
  bool m_inString = false;
  bool m_escaped = false;
  std::int64_t m_stringBytes = 0;
  bool m_stopped = false;
  std::optional<BackupError> m_stopReason;
};

// The parser's view of a source: an input iterator, equal to the end once the source is.
struct BackupByteIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  BackupByteSource* source = nullptr;

  char operator*() const { return source->current(); }
  BackupByteIterator& operator++() {
    source->advance();
    return *this;
  }
  bool atEnd() const { return !source || source->atEnd(); }
  bool operator==(const BackupByteIterator& other) const { return atEnd() == other.atEnd(); }
  bool operator!=(const BackupByteIterator& other) const { return !(*this == other); }
};

// Builds the file's records while the parser reads it. Each document tab is decoded into its
// record as soon as its object closes and its part of the tree is dropped, so the tree never holds
// more than one tab; each profile likewise. The limits of what the library can hold are applied as
// the values arrive: the nesting depth, the cells of a document or version, the length of a text.
// After the first failure nothing more is built; the input is only read on until the root's
// "formatVersion" is seen, which decides between a newer format's refusal and the failure.
class BackupRecordReader {
 public:
  using string_t = std::string;
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using binary_t = Json::binary_t;

  explicit BackupRecordReader(const BackupReadLimits& limits) : m_limits(limits) {}

  bool null() { return value(Json()); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(std::int64_t v) { return value(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return value(Json(v)); }
  bool number_float(double v, const std::string&) { return value(Json(v)); }
  bool string(std::string& v) {
    if (!m_failure && v.size() > std::size_t(m_limits.textUnits) && utf16Units(v) > m_limits.textUnits) {
      const std::string path = m_levels.empty() ? "file" : childPath();
      return fail(BackupError(BackupError::Kind::refused,
                              QStringLiteral("This backup can't be restored: %1 is longer than %2 characters.")
                                  .arg(QString::fromStdString(path),
                                       QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(m_limits.textUnits)))));
    }
    return value(Json(std::move(v)));
  }
  bool binary(binary_t&) { return value(Json()); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    m_key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // 406: a number too large for a double, such as 1e400.
    m_parseProblem = error.id == 406 ? "it holds a number out of range" : "it is not valid JSON";
    return false;
  }

  // The records, or the failure: a newer format first, then the first refusal.
  BackupFile finish(bool parsed, const std::optional<BackupError>& inputStop) {
    if (m_version && *m_version > BackupFile::kFormatVersion) throw BackupError::newerFormat(*m_version);
    if (m_failure) throw *m_failure;
    if (inputStop) throw *inputStop;
    if (!parsed) throw BackupError(BackupError::Kind::unreadable, backupUnreadableSentence(m_parseProblem));
    try {
      if (!m_root.is_object()) backupShapeFail("the file", "is not an object");
      BackupFile file;
      file.formatVersion = backupInteger(m_root, "file", "formatVersion");
      const Json& profiles = backupRequired(m_root, "file", "profiles");
      if (!profiles.is_array()) backupShapeFail(backupChildPath("file", "profiles"), "is not an array");
      file.profiles = std::move(m_profiles);
      return file;
    } catch (const BackupShapeError& error) {
      throw BackupError(BackupError::Kind::unreadable, backupUnreadableSentence(error.path + " " + error.problem));
    }
  }

 private:
  struct Level {
    Json* node = nullptr;
    // Where it stands in its parent: the key in an object, the position in an array.
    std::string key;
    std::size_t index = 0;
    std::size_t children = 0;
  };

  static qsizetype utf16Units(const std::string& text) {
    qsizetype units = 0;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
  }

  // The path of the value about to be placed in the innermost container.
  std::string childPath() const {
    std::string path = "file";
    for (std::size_t i = 1; i < m_levels.size(); ++i) {
      path += m_levels[i - 1].node->is_array() ? "[" + std::to_string(m_levels[i].index) + "]" : "." + m_levels[i].key;
    }
    const Level& top = m_levels.back();
    return path + (top.node->is_array() ? "[" + std::to_string(top.children) + "]" : "." + m_key);
  }
  std::string levelPath(std::size_t depth) const {
    std::string path = "file";
    for (std::size_t i = 1; i <= depth; ++i) {
      path += m_levels[i - 1].node->is_array() ? "[" + std::to_string(m_levels[i].index) + "]" : "." + m_levels[i].key;
    }
    return path;
  }

  // The root's "profiles" array, a profile in it, its "tabs" array, a tab in that: by depth.
  bool isRecordArray(std::size_t depth, const char* key) const {
    return m_levels.size() > depth && m_levels[depth].node->is_array() && m_levels[depth].key == key &&
           m_levels[depth - 1].node->is_object();
  }
  bool inProfilesArray() const { return m_levels.size() == 2 && isRecordArray(1, "profiles"); }
  bool inTabsArray() const { return m_levels.size() == 4 && isRecordArray(1, "profiles") && isRecordArray(3, "tabs"); }

  bool fail(BackupError error) {
    if (!m_failure) m_failure = std::move(error);
    m_root = Json();
    m_levels.clear();
    m_tabs.clear();
    m_profiles.clear();
    // Read on only while the version that might decide the answer has not been seen.
    return !m_versionSeen;
  }
  bool failShape(const BackupShapeError& error) {
    return fail(BackupError(BackupError::Kind::unreadable, backupUnreadableSentence(error.path + " " + error.problem)));
  }

  // Places a value or a new container; returns the node that holds it.
  Json* place(Json&& v) {
    if (m_levels.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    Level& top = m_levels.back();
    if ((inProfilesArray() || inTabsArray()) && !v.is_object()) {
      backupShapeFail(childPath(), "is not an object");
    }
    if (top.node->is_array() && top.key == "cells" && top.children >= m_limits.cells) {
      throw BackupError(BackupError::Kind::refused,
                        QStringLiteral("This backup can't be restored: %1 holds more than %2 cells, the most a notebook "
                                       "can have.")
                            .arg(QString::fromStdString(levelPath(m_levels.size() - 1)))
                            .arg(m_limits.cells));
    }
    ++top.children;
    if (top.node->is_array()) {
      auto& items = top.node->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    if (m_levels.size() == 1 && m_key == "formatVersion") noteVersion(v);
    Json& slot = (*top.node)[m_key];
    slot = std::move(v);
    return &slot;
  }

  void noteVersion(const Json& v) {
    m_versionSeen = true;
    if (v.is_number_integer() && !v.is_number_unsigned()) m_version = v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
      m_version = std::int64_t(std::min<std::uint64_t>(v.get<std::uint64_t>(), std::uint64_t(std::numeric_limits<std::int64_t>::max())));
    }
    if (v.is_number_float() && std::isfinite(v.get<double>())) {
      m_version = std::int64_t(std::clamp(v.get<double>(), -9.0e18, 9.0e18));
    }
  }

  // Past the first failure only the depth and the root's version are followed.
  bool skipping() const { return m_failure.has_value(); }

  bool value(Json&& v) {
    if (skipping()) {
      if (m_skipDepth == 1 && m_key == "formatVersion") {
        noteVersion(v);
        return false;
      }
      return true;
    }
    if (!guarded(m_levels.size(), [&] { place(std::move(v)); })) return false;
    // A newer format is refused whatever follows.
    return !(m_version && *m_version > BackupFile::kFormatVersion);
  }

  bool open(Json&& container) {
    if (skipping()) {
      ++m_skipDepth;
      return true;
    }
    if (m_levels.size() >= std::size_t(BackupFile::kMaxNesting)) {
      m_skipDepth = m_levels.size() + 1;
      return fail(BackupError(BackupError::Kind::unreadable, backupUnreadableSentence("it is nested too deeply")));
    }
    return guarded(m_levels.size() + 1, [&] {
      Level level;
      if (!m_levels.empty()) {
        level.key = m_levels.back().node->is_array() ? std::string() : m_key;
        level.index = m_levels.back().children;
      }
      level.node = place(std::move(container));
      m_levels.push_back(std::move(level));
    });
  }

  bool close() {
    if (skipping()) {
      --m_skipDepth;
      return true;
    }
    return guarded(m_levels.size() - 1, [&] {
      const std::size_t depth = m_levels.size() - 1;
      if (depth == 4 && isRecordArray(3, "tabs") && isRecordArray(1, "profiles")) {
        m_tabs.append(decodeBackupTab(*m_levels[4].node, levelPath(4)));
        m_levels.pop_back();
        m_levels.back().node->get_ref<Json::array_t&>().pop_back();
        return;
      }
      if (depth == 2 && isRecordArray(1, "profiles")) {
        // Its tabs were taken one by one; what is left says only whether "tabs" is there and an array.
        BackupProfile profile = decodeBackupProfile(*m_levels[2].node, levelPath(2));
        profile.tabs = std::move(m_tabs);
        m_tabs.clear();
        m_profiles.append(std::move(profile));
        m_levels.pop_back();
        m_levels.back().node->get_ref<Json::array_t&>().pop_back();
        return;
      }
      m_levels.pop_back();
    });
  }

  // `depth`: the containers still open once the parser has passed this step, should it fail.
  template <class Step>
  bool guarded(std::size_t depth, Step step) {
    try {
      step();
      return true;
    } catch (const BackupShapeError& error) {
      m_skipDepth = depth;
      return failShape(error);
    } catch (const BackupError& error) {
      m_skipDepth = depth;
      return fail(error);
    }
  }

  const BackupReadLimits m_limits;
  Json m_root;
  std::vector<Level> m_levels;
  std::string m_key;
  QList<BackupTab> m_tabs;
  QList<BackupProfile> m_profiles;
  std::optional<BackupError> m_failure;
  std::size_t m_skipDepth = 0;
  bool m_versionSeen = false;
  std::optional<std::int64_t> m_version;
  std::string m_parseProblem = "it is not valid JSON";
};

BackupFile decodeBackupStream(BackupByteSource& source, const BackupReadLimits& limits) {
  BackupRecordReader reader(limits);
  const auto whole = source.wholeInput();
  const bool parsed = whole ? Json::sax_parse(whole->first, whole->second, &reader)
                            : Json::sax_parse(BackupByteIterator{&source}, BackupByteIterator{}, &reader);
  return reader.finish(parsed, source.stopReason());
}

}  // namespace

BackupError BackupError::newerFormat(std::int64_t version) {
  return BackupError(Kind::newerFormat, QStringLiteral("This backup was created by a newer version of Wendrift (format ") +
                                            QString::number(version) +
                                            QStringLiteral(") \u2014 update the app to import it."));
}

BackupFile decodeBackupFile(const QByteArray& bytes, const BackupReadLimits& limits) {
  BackupByteSource source(bytes, limits.openTextBytes);
  return decodeBackupStream(source, limits);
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
  const BackupOpenFile opened(path);
  QFile file;
  if (!file.open(opened.fd, QIODevice::ReadOnly)) throw backupFileRefusal(file.errorString());
  // Read at most one byte past the limit: a file that grew meanwhile is refused too.
  QByteArray bytes = file.read(BackupFile::kMaxFileBytes + 1);
  if (file.error() != QFileDevice::NoError) throw backupFileRefusal(file.errorString());
  if (bytes.size() > BackupFile::kMaxFileBytes) throw backupFileRefusal(QStringLiteral("it is larger than 1 GB"));
  return bytes;
}

BackupFile readBackupFile(const QString& path, const BackupReadLimits& limits) {
  const BackupOpenFile opened(path);
  BackupByteSource source(opened.fd, limits.openTextBytes);
  return decodeBackupStream(source, limits);
}

}  // namespace Wendrift
