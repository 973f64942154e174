#include "sync/engine/SyncRecord.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <array>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <WendriftKit/CryptoLibrary.h>

#include "store/StoreSyncTap.h"

namespace Wendrift {

const QStringList& StoreSyncTap::syncedTables() {
  static const QStringList tables{QStringLiteral("profile"),     QStringLiteral("tab"),
                                  QStringLiteral("document"),    QStringLiteral("cellContent"),
                                  QStringLiteral("chat"),        QStringLiteral("chatMessage"),
                                  QStringLiteral("connection"),  QStringLiteral("notification")};
  return tables;
}

QString SyncRecord::recordName() const { return id + QLatin1Char(':') + table; }

QString SyncRecord::fileName(const QString& recordName) {
  // A pass checks the name of every file it reads: the digest is fetched once and each thread
  // keeps its own context, rather than looking both up again for each name.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  thread_local const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  const QByteArray utf8 = recordName.toUtf8();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!sha256 || !context || EVP_DigestInit_ex2(context.get(), sha256, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), utf8.constData(), std::size_t(utf8.size())) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  QString name(qsizetype(length) * 2, Qt::Uninitialized);
  QChar* out = name.data();
  for (unsigned int i = 0; i < length; ++i) {
    *out++ = QLatin1Char(kHex[digest[i] >> 4]);
    *out++ = QLatin1Char(kHex[digest[i] & 0xF]);
  }
  return name;
}

bool SyncRecord::isPlainName(const QString& text) {
  if (text.isEmpty() || text.size() > 128) return false;
  for (const QChar c : text) {
    if (c == QLatin1Char('/') || c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)) return false;
  }
  return true;
}

nlohmann::json SyncRecord::fieldsToJSON(const QMap<QString, DatabaseValue>& fields) {
  nlohmann::json object = nlohmann::json::object();
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    const std::string key = it.key().toStdString();
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            object[key] = nullptr;
          } else if constexpr (std::is_same_v<T, QString>) {
            object[key] = value.toStdString();
          } else {
            object[key] = value;
          }
        },
        it.value());
  }
  return object;
}

QByteArray SyncRecord::encode() const {
  nlohmann::json object = fieldsToJSON(fields);
  nlohmann::json root = {{"formatVersion", kFormatVersion}, {"table", table.toStdString()},
                               {"id", id.toStdString()},          {"fields", std::move(object)},
                               {"deleted", deleted},              {"device", device.toStdString()},
                               {"seq", seq},                      {"base", base.toStdString()},
                               {"modifiedAt", modifiedAt}};
  if (!origin.isEmpty()) root["origin"] = origin.toStdString();
  return QByteArray::fromStdString(root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// One value of a record file as the parser met it.
struct SyncScalar {
  enum Kind { null, boolean, integer, unsignedInteger, number, text, other } kind = other;
  bool flag = false;
  std::int64_t integerValue = 0;
  std::uint64_t unsignedValue = 0;
  double numberValue = 0;
  // A text without escapes is the file's own bytes (`textView`, into the bytes being read); one
  // with escapes is decoded into `textValue`.
  bool owned = false;
  std::string_view textView;
  std::string textValue;
  std::string_view textBytes() const { return owned ? std::string_view(textValue) : textView; }
};

// UTF-8 takes at most three bytes for one UTF-16 unit: a text of more bytes is over the limit.
constexpr std::size_t kSyncMaxFieldBytes = 3 * std::size_t(SyncRecord::kMaxFieldUnits);

bool syncPlainColumn(std::string_view column) {
  if (column.empty() || column.size() > 64) return false;
  for (const char c : column) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The same few column and device names come in every file: each is made once per thread and
// shared by the records (a bounded number, whatever the files hold).
QString syncSharedName(std::string_view utf8) {
  thread_local std::vector<std::pair<std::string, QString>> names;
  for (const auto& [bytes, name] : names) {
    if (bytes == utf8) return name;
  }
  QString name = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
  if (names.size() < 64 && utf8.size() <= 128) names.emplace_back(std::string(utf8), name);
  return name;
}

// A field's column and value as the record's reader takes them; the reason it refuses them.
const char* syncTakeField(QMap<QString, DatabaseValue>& read, const std::string& column, SyncScalar& value) {
  if (!syncPlainColumn(column)) return "a column name that is not plain";
  const QString name = syncSharedName(column);
  switch (value.kind) {
    case SyncScalar::null:
      read.insert(name, std::monostate());
      return nullptr;
    case SyncScalar::boolean:
      read.insert(name, std::int64_t(value.flag ? 1 : 0));
      return nullptr;
    case SyncScalar::integer:
      read.insert(name, value.integerValue);
      return nullptr;
    case SyncScalar::unsignedInteger:
      // A parser reads every integer without a sign as unsigned: it is still an integer.
      if (value.unsignedValue <= std::uint64_t(INT64_MAX)) {
        read.insert(name, std::int64_t(value.unsignedValue));
      } else {
        read.insert(name, double(value.unsignedValue));
      }
      return nullptr;
    case SyncScalar::number:
      if (!std::isfinite(value.numberValue)) return "a number that is not finite";
      read.insert(name, value.numberValue);
      return nullptr;
    case SyncScalar::text: {
      // Counted in UTF-16 units, as the limit is; a text over it is refused before it is copied.
      const std::string_view bytes = value.textBytes();
      if (bytes.size() > kSyncMaxFieldBytes) return "a field over its limit";
      QString field = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
      if (field.size() > SyncRecord::kMaxFieldUnits) return "a field over its limit";
      read.insert(name, std::move(field));
      return nullptr;
    }
    case SyncScalar::other:
      break;
  }
  return "a field of another type";
}

SyncScalar syncScalarOf(const nlohmann::json& value) {
  SyncScalar scalar;
  if (value.is_null()) {
    scalar.kind = SyncScalar::null;
  } else if (value.is_boolean()) {
    scalar.kind = SyncScalar::boolean;
    scalar.flag = value.get<bool>();
  } else if (value.is_number_unsigned()) {
    scalar.kind = SyncScalar::unsignedInteger;
    scalar.unsignedValue = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    scalar.kind = SyncScalar::integer;
    scalar.integerValue = value.get<std::int64_t>();
  } else if (value.is_number()) {
    scalar.kind = SyncScalar::number;
    scalar.numberValue = value.get<double>();
  } else if (value.is_string()) {
    scalar.kind = SyncScalar::text;
    scalar.owned = true;
    scalar.textValue = value.get<std::string>();
  }
  return scalar;
}

// Reads a record file in one pass over its bytes, building no document: the top level's known
// keys and the fields' values are kept as they come (the last of a repeated key wins), anything
// else is checked and skipped. It takes exactly what JSON allows (RFC 8259: UTF-8 text, escapes
// with surrogate pairs, numbers of its grammar, a double past its range refused), reading
// integers as a signed or an unsigned 64-bit one and any other number as a double.
class SyncRecordReader {
 public:
  // False when the bytes are not JSON.
  bool read(const char* begin, const char* end) {
    m_fields.reserve(8);
    m_at = begin;
    m_end = end;
    skipSpace();
    if (m_at == m_end) return false;
    if (*m_at == '{') {
      m_rootIsObject = true;
      if (!object(1, Level::top)) return false;
    } else if (!value(1, nullptr)) {
      return false;
    }
    skipSpace();
    return m_at == m_end;
  }
  bool rootIsObject() const { return m_rootIsObject; }
  // The top level's value of `key` (one of kTopKeys); none when it had none.
  const SyncScalar* top(std::string_view key) const {
    const std::size_t slot = topSlot(key);
    return slot < kTopKeys.size() && m_topSeen[slot] ? &m_top[slot] : nullptr;
  }
  bool hasFieldsObject() const { return m_fieldsObject; }
  std::vector<std::pair<std::string, SyncScalar>>& fields() { return m_fields; }

 private:
  enum class Level { top, fields, other };
  // The top level's keys a record reads; any other is skipped.
  static constexpr std::array<std::string_view, 9> kTopKeys = {"formatVersion", "table", "id",         "device", "base",
                                                               "deleted",       "seq",   "modifiedAt", "origin"};
  static std::size_t topSlot(std::string_view key) {
    std::size_t slot = 0;
    while (slot < kTopKeys.size() && kTopKeys[slot] != key) ++slot;
    return slot;
  }
  // Deeper than any record goes: a file nested past it is refused rather than read.
  static constexpr int kMaxDepth = 512;

  void skipSpace() {
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
  }
  bool take(char c) {
    skipSpace();
    if (m_at == m_end || *m_at != c) return false;
    ++m_at;
    return true;
  }
  bool object(int depth, Level level) {
    ++m_at;  // '{'
    if (level == Level::fields) m_fields.clear();
    skipSpace();
    if (m_at != m_end && *m_at == '}') {
      ++m_at;
      return true;
    }
    std::string key;
    for (;;) {
      skipSpace();
      if (m_at == m_end || *m_at != '"' || !string(key) || !take(':')) return false;
      skipSpace();
      if (m_at == m_end) return false;
      if (level == Level::top && key == "fields") {
        m_fieldsObject = *m_at == '{';
        if (m_fieldsObject) {
          if (depth + 1 > kMaxDepth || !object(depth + 1, Level::fields)) return false;
        } else if (!value(depth + 1, nullptr)) {
          return false;
        }
      } else if (level == Level::top) {
        const std::size_t slot = topSlot(key);
        if (slot < kTopKeys.size()) m_topSeen[slot] = true;
        if (!value(depth + 1, slot < kTopKeys.size() ? &m_top[slot] : nullptr)) return false;
      } else if (level == Level::fields) {
        m_fields.emplace_back(std::move(key), SyncScalar());
        key = std::string();
        if (!value(depth + 1, &m_fields.back().second)) return false;
      } else if (!value(depth + 1, nullptr)) {
        return false;
      }
      skipSpace();
      if (m_at == m_end) return false;
      if (*m_at == '}') {
        ++m_at;
        return true;
      }
      if (*m_at != ',') return false;
      ++m_at;
    }
  }
  bool array(int depth) {
    ++m_at;  // '['
    skipSpace();
    if (m_at != m_end && *m_at == ']') {
      ++m_at;
      return true;
    }
    for (;;) {
      if (!value(depth + 1, nullptr)) return false;
      skipSpace();
      if (m_at == m_end) return false;
      if (*m_at == ']') {
        ++m_at;
        return true;
      }
      if (*m_at != ',') return false;
      ++m_at;
    }
  }
  // A value of any kind; a scalar goes to `slot` when there is one, a container leaves it of
  // another kind.
  bool value(int depth, SyncScalar* slot) {
    skipSpace();
    if (m_at == m_end || depth > kMaxDepth) return false;
    SyncScalar ignored;
    SyncScalar& out = slot ? *slot : ignored;
    out = SyncScalar();
    switch (*m_at) {
      case '{':
        return object(depth, Level::other);
      case '[':
        return array(depth);
      case '"':
        out.kind = SyncScalar::text;
        return text(out);
      case 't':
        out.kind = SyncScalar::boolean;
        out.flag = true;
        return literal("true");
      case 'f':
        out.kind = SyncScalar::boolean;
        return literal("false");
      case 'n':
        out.kind = SyncScalar::null;
        return literal("null");
      default:
        return number(out);
    }
  }
  bool literal(std::string_view word) {
    if (std::size_t(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }
  bool number(SyncScalar& out) {
    const char* start = m_at;
    const auto digits = [&] {
      const char* from = m_at;
      while (m_at != m_end && *m_at >= '0' && *m_at <= '9') ++m_at;
      return m_at != from;
    };
    const bool negative = m_at != m_end && *m_at == '-';
    if (negative) ++m_at;
    if (m_at == m_end) return false;
    if (*m_at == '0') {
      ++m_at;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (m_at != m_end && *m_at == '.') {
      ++m_at;
      integral = false;
      if (!digits()) return false;
    }
    bool negativeExponent = false;
    if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
      ++m_at;
      integral = false;
      if (m_at != m_end && (*m_at == '+' || *m_at == '-')) negativeExponent = *m_at++ == '-';
      if (!digits()) return false;
    }
    if (integral) {
      if (negative) {
        std::int64_t signedValue = 0;
        if (std::from_chars(start, m_at, signedValue).ec == std::errc()) {
          out.kind = SyncScalar::integer;
          out.integerValue = signedValue;
          return true;
        }
      } else {
        std::uint64_t unsignedValue = 0;
        if (std::from_chars(start, m_at, unsignedValue).ec == std::errc()) {
          out.kind = SyncScalar::unsignedInteger;
          out.unsignedValue = unsignedValue;
          return true;
        }
      }
    }
    // Past the integers' range, or a fraction or an exponent: a double. One too small for it is
    // zero; one too large is refused, as a value no double holds.
    double number = 0;
    const auto [next, error] = std::from_chars(start, m_at, number);
    if (next != m_at) return false;
    if (error == std::errc::result_out_of_range) {
      if (!negativeExponent) return false;
      number = negative ? -0.0 : 0.0;
    } else if (error != std::errc() || !std::isfinite(number)) {
      return false;
    }
    out.kind = SyncScalar::number;
    out.numberValue = number;
    return true;
  }
  bool hex4(std::uint32_t& unit) {
    if (m_end - m_at < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *m_at++;
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= std::uint32_t(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= std::uint32_t(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= std::uint32_t(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  static void appendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(char(code));
    } else if (code < 0x800) {
      out.push_back(char(0xC0 | (code >> 6)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(char(0xE0 | (code >> 12)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (code >> 18)));
      out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    }
  }
  // The length of the well-formed UTF-8 sequence at `at` (Unicode's table of them: no overlong
  // form, no surrogate, nothing past U+10FFFF); 0 for a byte that starts none.
  std::size_t utf8Length(const unsigned char* at) const {
    const std::size_t left = std::size_t(m_end - reinterpret_cast<const char*>(at));
    const auto tail = [&](std::size_t i) { return i < left && (at[i] & 0xC0) == 0x80; };
    const unsigned char lead = at[0];
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      if (left < 2) return 0;
      const unsigned char second = at[1];
      const bool fits = lead == 0xE0 ? second >= 0xA0 && second <= 0xBF : lead == 0xED ? second >= 0x80 && second <= 0x9F : tail(1);
      return fits && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 2) return 0;
      const unsigned char second = at[1];
      const bool fits = lead == 0xF0 ? second >= 0x90 && second <= 0xBF : lead == 0xF4 ? second >= 0x80 && second <= 0x8F : tail(1);
      return fits && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
  }
  // A text value: its bytes in place while it holds no escape, else decoded.
  bool text(SyncScalar& out) {
    const char* from = m_at + 1;
    const char* at = from;
    while (at != m_end) {
      const auto c = static_cast<unsigned char>(*at);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        const std::size_t length = utf8Length(reinterpret_cast<const unsigned char*>(at));
        if (length == 0) return false;
        at += length;
        continue;
      }
      ++at;
    }
    if (at != m_end && *at == '"') {
      out.owned = false;
      out.textView = std::string_view(from, std::size_t(at - from));
      m_at = at + 1;
      return true;
    }
    m_at = from - 1;
    out.owned = true;
    return string(out.textValue);
  }
  bool string(std::string& out) {
    ++m_at;  // '"'
    out.clear();
    for (;;) {
      // The run up to the next quote, escape, control character or byte past ASCII goes at once.
      const char* run = m_at;
      while (m_at != m_end) {
        const auto c = static_cast<unsigned char>(*m_at);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++m_at;
      }
      out.append(run, std::size_t(m_at - run));
      if (m_at == m_end) return false;
      const auto c = static_cast<unsigned char>(*m_at);
      if (c == '"') {
        ++m_at;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t length = utf8Length(reinterpret_cast<const unsigned char*>(m_at));
        if (length == 0) return false;
        out.append(m_at, length);
        m_at += length;
        continue;
      }
      ++m_at;  // '\\'
      if (m_at == m_end) return false;
      const char escape = *m_at++;
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u') return false;
            m_at += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUTF8(out, unit);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* m_at = nullptr;
  const char* m_end = nullptr;
  bool m_rootIsObject = false;
  bool m_fieldsObject = false;
  std::array<SyncScalar, kTopKeys.size()> m_top;
  std::array<bool, kTopKeys.size()> m_topSeen{};
  std::vector<std::pair<std::string, SyncScalar>> m_fields;
};

}  // namespace

std::optional<QMap<QString, DatabaseValue>> SyncRecord::fieldsFromJSON(const nlohmann::json& object, QString* why) {
  if (!object.is_object()) {
    if (why) *why = QStringLiteral("no fields");
    return std::nullopt;
  }
  QMap<QString, DatabaseValue> read;
  for (auto it = object.begin(); it != object.end(); ++it) {
    SyncScalar scalar = syncScalarOf(it.value());
    if (const char* refused = syncTakeField(read, it.key(), scalar)) {
      if (why) *why = QString::fromLatin1(refused);
      return std::nullopt;
    }
  }
  return read;
}

std::optional<SyncRecord> SyncRecord::decode(const QByteArray& bytes, QString* why) {
  auto refuse = [why](const char* reason) -> std::optional<SyncRecord> {
    if (why) *why = QString::fromLatin1(reason);
    return std::nullopt;
  };
  SyncRecordReader reader;
  if (!reader.read(bytes.constData(), bytes.constData() + bytes.size())) return refuse("not JSON");
  if (!reader.rootIsObject()) return refuse("not an object");
  auto text = [&](const char* key) -> std::optional<QString> {
    const SyncScalar* value = reader.top(key);
    if (!value || value->kind != SyncScalar::text) return std::nullopt;
    const std::string_view bytes = value->textBytes();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  };
  const auto integer = [](const SyncScalar* value) -> std::optional<std::int64_t> {
    if (!value) return std::nullopt;
    if (value->kind == SyncScalar::integer) return value->integerValue;
    // An integer without a sign, as every parser reads one, within what a signed one holds.
    if (value->kind == SyncScalar::unsignedInteger && value->unsignedValue <= std::uint64_t(INT64_MAX)) {
      return std::int64_t(value->unsignedValue);
    }
    return std::nullopt;
  };
  if (integer(reader.top("formatVersion")) != kFormatVersion) return refuse("an unknown format");
  SyncRecord record;
  // The table and the device as the names every record of them shares.
  std::optional<QString> table;
  if (const SyncScalar* value = reader.top("table"); value && value->kind == SyncScalar::text) {
    const std::string_view bytes = value->textBytes();
    for (const QString& synced : StoreSyncTap::syncedTables()) {
      if (synced == QLatin1String(bytes.data(), qsizetype(bytes.size()))) table = synced;
    }
  }
  const auto id = text("id");
  std::optional<QString> device;
  if (const SyncScalar* value = reader.top("device"); value && value->kind == SyncScalar::text) device = syncSharedName(value->textBytes());
  const auto base = text("base");
  if (!table) return refuse("not a synced table");
  if (!id || !isPlainName(*id)) return refuse("an id that is not plain");
  if (!device || !isPlainName(*device)) return refuse("a device that is not plain");
  if (!base) return refuse("no base");
  const SyncScalar* deleted = reader.top("deleted");
  const SyncScalar* seq = reader.top("seq");
  const SyncScalar* modified = reader.top("modifiedAt");
  if (!deleted || deleted->kind != SyncScalar::boolean) return refuse("no deletion flag");
  const std::optional<std::int64_t> seqNumber = integer(seq);
  if (!seqNumber || *seqNumber < 1) return refuse("no sequence number");
  double modifiedAt = 0;
  if (modified && modified->kind == SyncScalar::integer) {
    modifiedAt = double(modified->integerValue);
  } else if (modified && modified->kind == SyncScalar::unsignedInteger) {
    modifiedAt = double(modified->unsignedValue);
  } else if (modified && modified->kind == SyncScalar::number && std::isfinite(modified->numberValue)) {
    modifiedAt = modified->numberValue;
  } else {
    return refuse("no date");
  }
  if (!reader.hasFieldsObject()) return refuse("no fields");
  record.table = *table;
  record.id = *id;
  record.device = *device;
  record.base = *base;
  record.origin = text("origin").value_or(QString());
  record.deleted = deleted->flag;
  record.seq = *seqNumber;
  record.modifiedAt = modifiedAt;
  for (auto& [column, value] : reader.fields()) {
    if (const char* refused = syncTakeField(record.fields, column, value)) return refuse(refused);
  }
  if (!record.deleted && record.fields.value(QStringLiteral("id")) != DatabaseValue(record.id)) {
    return refuse("fields of another row");
  }
  return record;
}

}  // namespace Wendrift
