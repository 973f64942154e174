// The binary forms of the types beyond the display table, written as PostgreSQL's own output
// functions write them (range_out, record_out, array_out, the geometric, text search and pg_lsn
// outputs), and the display rules read back from the server's text where a result comes as text.
#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "database/PostgresValueParts.h"

namespace Wendrift::PostgresValues {

namespace detail {

namespace {

namespace Extra {
constexpr std::uint32_t tid = 27, xid = 28, cid = 29, xml = 142, point = 600, lseg = 601, path = 602, box = 603,
                        polygon = 604, line = 628, unknown = 705, circle = 718, record = 2249, recordArray = 2287,
                        pgLsn = 3220, tsvector = 3614, tsquery = 3615, xid8 = 5069;
}

struct BuiltinRange {
  std::uint32_t range, subtype, multirange;
};
constexpr std::array<BuiltinRange, 6> kBuiltinRanges = {{
    {3904, Oid::int4, 4451},
    {3906, Oid::numeric, 4532},
    {3908, Oid::timestamp, 4533},
    {3910, Oid::timestamptz, 4534},
    {3912, Oid::date, 4535},
    {3926, Oid::int8, 4536},
}};

// The built-in array types and their elements.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 58> kBuiltinArrays = {{
    {1000, Oid::boolean},   {1001, Oid::bytea},     {1002, Oid::char_},     {1003, Oid::name},
    {1005, Oid::int2},      {1007, Oid::int4},      {1009, Oid::text},      {1010, Extra::tid},
    {1011, Extra::xid},     {1012, Extra::cid},     {1014, Oid::bpchar},    {1015, Oid::varchar},
    {1016, Oid::int8},      {1017, Extra::point},   {1018, Extra::lseg},    {1019, Extra::path},
    {1020, Extra::box},     {1021, Oid::float4},    {1022, Oid::float8},    {1027, Extra::polygon},
    {1028, Oid::oid},       {1040, Oid::macaddr},   {1041, Oid::inet},      {651, Oid::cidr},
    {1182, Oid::date},      {1183, Oid::time},      {1115, Oid::timestamp}, {1185, Oid::timestamptz},
    {1187, Oid::interval},  {1231, Oid::numeric},   {1270, Oid::timetz},    {1561, Oid::bit},
    {1563, Oid::varbit},    {2951, Oid::uuid},      {199, Oid::json},       {3807, Oid::jsonb},
    {791, Oid::money},      {775, Oid::macaddr8},   {629, Extra::line},     {719, Extra::circle},
    {143, Extra::xml},      {3221, Extra::pgLsn},   {3643, Extra::tsvector}, {3645, Extra::tsquery},
    {3905, 3904},           {3907, 3906},           {3909, 3908},           {3911, 3910},
    {3913, 3912},           {3927, 3926},           {6150, 4451},           {6151, 4532},
    {6152, 4533},           {6153, 4534},           {6155, 4535},           {6157, 4536},
    {271, Extra::xid8},     {Extra::recordArray, Extra::record},
}};

const BuiltinRange* builtinRange(std::uint32_t oid) {
  for (const BuiltinRange& r : kBuiltinRanges) {
    if (r.range == oid) return &r;
  }
  return nullptr;
}
const BuiltinRange* builtinMultirange(std::uint32_t oid) {
  for (const BuiltinRange& r : kBuiltinRanges) {
    if (r.multirange == oid) return &r;
  }
  return nullptr;
}
std::uint32_t builtinArrayElement(std::uint32_t oid) {
  for (const auto& [array, element] : kBuiltinArrays) {
    if (array == oid) return element;
  }
  return 0;
}

// Scalars whose binary form has a rule here or in the display table.
bool isDecodedScalar(std::uint32_t oid) {
  switch (oid) {
    case Oid::boolean: case Oid::bytea: case Oid::char_: case Oid::name: case Oid::int8: case Oid::int2:
    case Oid::int4: case Oid::text: case Oid::oid: case Oid::json: case Oid::cidr: case Oid::float4:
    case Oid::float8: case Oid::macaddr8: case Oid::macaddr: case Oid::inet: case Oid::bpchar:
    case Oid::varchar: case Oid::date: case Oid::time: case Oid::timestamp: case Oid::timestamptz:
    case Oid::interval: case Oid::timetz: case Oid::bit: case Oid::varbit: case Oid::numeric: case Oid::uuid:
    case Oid::jsonb: case Extra::tid: case Extra::xid: case Extra::cid: case Extra::xml: case Extra::point:
    case Extra::lseg: case Extra::path: case Extra::box: case Extra::polygon: case Extra::line:
    case Extra::unknown: case Extra::circle: case Extra::pgLsn: case Extra::tsvector: case Extra::tsquery:
    case Extra::xid8: return true;
    default: return false;
  }
}

bool isBuiltinKnown(std::uint32_t oid) {
  return isDecodedScalar(oid) || oid == Oid::money || oid == Extra::record || builtinRange(oid) ||
         builtinMultirange(oid) || builtinArrayElement(oid) != 0;
}

// ---- PostgreSQL's own texts -----------------------------------------------------------------

QString latin(const char* p, int n) { return QString::fromLatin1(p, n); }

std::optional<double> float8At(const char* p) {
  const std::uint64_t bits = be64(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The ISO date of a day count since 1970, with " BC" for the years before 1.
std::string isoDate(std::int64_t days, bool& bc) {
  const CivilDate date = civilFromDays(days);
  const std::int64_t year = date.year > 0 ? date.year : 1 - date.year;
  bc = date.year <= 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(date.month), static_cast<long long>(date.day));
  return buf;
}

std::optional<QString> pgDateText(const PGCell& cell) {
  if (!cell.binary || cell.length != 4) return std::nullopt;
  const auto days = std::int32_t(be32(cell.bytes));
  if (days == std::numeric_limits<std::int32_t>::max()) return QStringLiteral("infinity");
  if (days == std::numeric_limits<std::int32_t>::min()) return QStringLiteral("-infinity");
  bool bc = false;
  std::string out = isoDate(std::int64_t(days) + kUnixEpochOffsetSeconds / 86400, bc);
  if (bc) out += " BC";
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// A timestamptz is written in UTC, as a session whose TimeZone is UTC sees it.
std::optional<QString> pgTimestampText(const PGCell& cell, bool withZone) {
  if (!cell.binary || cell.length != 8) return std::nullopt;
  const auto micros = std::int64_t(be64(cell.bytes));
  if (micros == std::numeric_limits<std::int64_t>::max()) return QStringLiteral("infinity");
  if (micros == std::numeric_limits<std::int64_t>::min()) return QStringLiteral("-infinity");
  const std::int64_t seconds = floorDiv(micros, 1000000) + kUnixEpochOffsetSeconds;
  const std::int64_t days = floorDiv(seconds, 86400);
  const std::int64_t rest = seconds - days * 86400;
  bool bc = false;
  std::string out = isoDate(days, bc);
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  out += buf;
  const int fraction = fractionChars(buf, micros - floorDiv(micros, 1000000) * 1000000);
  out.append(buf, std::size_t(fraction));
  if (withZone) out += "+00";
  if (bc) out += " BC";
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// EncodeTimezone: the stored zone is seconds west of Greenwich.
QString zoneText(std::int32_t zone) {
  const std::int64_t absolute = std::abs(std::int64_t(zone));
  const std::int64_t hours = absolute / 3600, minutes = absolute / 60 % 60, seconds = absolute % 60;
  char buf[32];
  const char sign = zone <= 0 ? '+' : '-';
  if (seconds != 0) {
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld:%02lld", sign, static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
  } else if (minutes != 0) {
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, static_cast<long long>(hours),
                  static_cast<long long>(minutes));
  } else {
    std::snprintf(buf, sizeof buf, "%c%02lld", sign, static_cast<long long>(hours));
  }
  return QString::fromLatin1(buf);
}

std::optional<QString> pgTimetzText(const PGCell& cell) {
  if (!cell.binary || cell.length != 12) return std::nullopt;
  const auto micros = std::int64_t(be64(cell.bytes));
  if (micros < 0) return std::nullopt;
  return timeOfDayText(micros) + zoneText(std::int32_t(be32(cell.bytes + 8)));
}

// interval_out in the "postgres" style.
std::optional<QString> pgIntervalText(const PGCell& cell) {
  if (!cell.binary || cell.length != 16) return std::nullopt;
  std::int64_t time = std::int64_t(be64(cell.bytes));
  const auto days = std::int32_t(be32(cell.bytes + 8));
  const auto months = std::int32_t(be32(cell.bytes + 12));
  std::string out;
  bool isZero = true, isBefore = false;
  const auto part = [&](std::int64_t value, const char* unit) {
    if (value == 0) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s%lld %s%s", isZero ? "" : " ", isBefore && value > 0 ? "+" : "",
                  static_cast<long long>(value), unit, value != 1 ? "s" : "");
    out += buf;
    isBefore = value < 0;
    isZero = false;
  };
  part(months / 12, "year");
  part(months % 12, "mon");
  part(days, "day");
  const std::int64_t hours = time / 3600000000LL;
  time -= hours * 3600000000LL;
  const std::int64_t minutes = time / 60000000LL;
  time -= minutes * 60000000LL;
  const std::int64_t seconds = time / 1000000;
  const std::int64_t fraction = time - seconds * 1000000;
  if (isZero || hours != 0 || minutes != 0 || seconds != 0 || fraction != 0) {
    const bool minus = hours < 0 || minutes < 0 || seconds < 0 || fraction < 0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%s%02lld:%02lld:%02lld", isZero ? "" : " ", minus ? "-" : (isBefore ? "+" : ""),
                  static_cast<long long>(std::llabs(hours)), static_cast<long long>(std::llabs(minutes)),
                  static_cast<long long>(std::llabs(seconds)));
    out += buf;
    const int length = fractionChars(buf, std::llabs(fraction));
    out.append(buf, std::size_t(length));
  }
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

bool isPGSpace(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
         c == QLatin1Char('\v') || c == QLatin1Char('\f');
}

// record_out and range_out quote a value holding any of `specials` or a space, doubling quotes
// and backslashes; array_out escapes them with a backslash instead.
QString quotedPart(const QString& text, const char* specials, bool backslashEscapes, bool quoteNullWord) {
  bool quote = text.isEmpty() || (quoteNullWord && text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0);
  for (const QChar c : text) {
    if (quote) break;
    if (isPGSpace(c) || (c.unicode() < 128 && std::strchr(specials, char(c.unicode())))) quote = true;
  }
  if (!quote) return text;
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += backslashEscapes ? QLatin1Char('\\') : c;
    out += c;
  }
  return out + QLatin1Char('"');
}

// A length-prefixed value inside a binary value: its bytes, or null for a length of -1.
struct Reader {
  const char* p;
  const char* end;
  bool ok = true;

  bool has(std::int64_t n) const { return ok && end - p >= n; }
  std::int32_t int32() {
    if (!has(4)) return ok = false, 0;
    const auto v = std::int32_t(be32(p));
    p += 4;
    return v;
  }
  std::uint8_t byte() {
    if (!has(1)) return ok = false, 0;
    return std::uint8_t(*p++);
  }
  std::uint16_t uint16() {
    if (!has(2)) return ok = false, 0;
    const std::uint16_t v = be16(p);
    p += 2;
    return v;
  }
  double float8() {
    if (!has(8)) return ok = false, 0.0;
    const double v = *float8At(p);
    p += 8;
    return v;
  }
  // A NUL-terminated string.
  const char* cstring(int& length) {
    const char* start = p;
    while (p < end && *p) ++p;
    if (p == end) return ok = false, nullptr;
    length = int(p - start);
    ++p;
    return start;
  }
  // A value of `type`; `isNull` for a length of -1.
  PGCell value(std::uint32_t type, const PGTypeCatalog* types, bool& isNull) {
    const std::int32_t length = int32();
    isNull = length < 0;
    if (!ok || isNull) return PGCell{nullptr, 0, type, true, types};
    if (!has(length)) return ok = false, PGCell{nullptr, 0, type, true, types};
    PGCell cell{p, length, type, true, types};
    p += length;
    return cell;
  }
};

QString pgText(const PGCell& cell, int depth);

std::optional<QString> pointsText(Reader& r, std::int32_t count) {
  if (count < 0 || !r.has(std::int64_t(count) * 16)) return std::nullopt;
  QStringList points;
  for (std::int32_t i = 0; i < count; ++i) {
    const double x = r.float8();
    const double y = r.float8();
    points.append(QLatin1Char('(') + serverFloatText(x) + QLatin1Char(',') + serverFloatText(y) + QLatin1Char(')'));
  }
  return points.join(QLatin1Char(','));
}

std::optional<QString> geometricText(const PGCell& cell) {
  Reader r{cell.bytes, cell.bytes + cell.length};
  std::optional<QString> text;
  switch (cell.type) {
    case Extra::point:
      if (cell.length == 16) text = pointsText(r, 1);
      break;
    case Extra::lseg:
      if (cell.length == 32) text = QLatin1Char('[') + pointsText(r, 2).value_or(QString()) + QLatin1Char(']');
      break;
    case Extra::box:
      if (cell.length == 32) text = pointsText(r, 2);
      break;
    case Extra::path: {
      const bool closed = r.byte() != 0;
      const std::int32_t count = r.int32();
      if (!r.ok || cell.length != 5 + std::int64_t(count) * 16) return std::nullopt;
      if (auto points = pointsText(r, count)) {
        text = (closed ? QLatin1Char('(') : QLatin1Char('[')) + *points + (closed ? QLatin1Char(')') : QLatin1Char(']'));
      }
      break;
    }
    case Extra::polygon: {
      const std::int32_t count = r.int32();
      if (!r.ok || cell.length != 4 + std::int64_t(count) * 16) return std::nullopt;
      if (auto points = pointsText(r, count)) text = QLatin1Char('(') + *points + QLatin1Char(')');
      break;
    }
    case Extra::line:
      if (cell.length == 24) {
        const double a = r.float8(), b = r.float8(), c = r.float8();
        text = QLatin1Char('{') + serverFloatText(a) + QLatin1Char(',') + serverFloatText(b) + QLatin1Char(',') +
               serverFloatText(c) + QLatin1Char('}');
      }
      break;
    case Extra::circle:
      if (cell.length == 24) {
        const QString centre = pointsText(r, 1).value_or(QString());
        text = QLatin1Char('<') + centre + QLatin1Char(',') + serverFloatText(r.float8()) + QLatin1Char('>');
      }
      break;
    default: break;
  }
  return r.ok ? text : std::nullopt;
}

// tsvectorout: 'lexeme':1A,2 with quotes doubled and backslashes doubled.
QString lexemeText(const char* p, int n) {
  QString out = QStringLiteral("'");
  for (const QChar c : QString::fromUtf8(p, n)) {
    if (c == QLatin1Char('\'') || c == QLatin1Char('\\')) out += c;
    out += c;
  }
  return out + QLatin1Char('\'');
}

std::optional<QString> tsvectorText(const PGCell& cell) {
  Reader r{cell.bytes, cell.bytes + cell.length};
  const std::int32_t count = r.int32();
  if (!r.ok || count < 0) return std::nullopt;
  QStringList lexemes;
  for (std::int32_t i = 0; i < count && r.ok; ++i) {
    int length = 0;
    const char* lexeme = r.cstring(length);
    const std::uint16_t positions = r.uint16();
    if (!r.ok) return std::nullopt;
    QString text = lexemeText(lexeme, length);
    for (std::uint16_t k = 0; k < positions && r.ok; ++k) {
      const std::uint16_t wep = r.uint16();
      text += k == 0 ? QLatin1Char(':') : QLatin1Char(',');
      text += QString::number(wep & 0x3FFF);
      static const char kWeights[] = {0, 'C', 'B', 'A'};
      if (const char w = kWeights[wep >> 14]) text += QLatin1Char(w);
    }
    lexemes.append(text);
  }
  if (!r.ok || r.p != r.end) return std::nullopt;
  return lexemes.join(QLatin1Char(' '));
}

// tsqueryout: the items come root first, each operator followed by its right operand and then
// its left one, as the server stores them.
struct QueryItem {
  std::uint8_t type = 0;  // 1 operand, 2 operator
  std::uint8_t weight = 0, prefix = 0, oper = 0;
  std::int16_t distance = 0;
  QString operand;
};

int queryPriority(const QueryItem& item) {
  switch (item.oper) {
    case 1: return 4;  // !
    case 2: return 2;  // &
    case 3: return 1;  // |
    case 4: return 3;  // <->
    default: return 0;
  }
}

bool queryInfix(const std::vector<QueryItem>& items, std::size_t& at, int parentPriority, bool rightPhrase,
                QString& out, int depth) {
  if (at >= items.size() || depth > 256) return false;
  const QueryItem& item = items[at++];
  if (item.type == 1) {
    out += lexemeText(item.operand.toUtf8().constData(), int(item.operand.toUtf8().size()));
    if (item.weight || item.prefix) {
      out += QLatin1Char(':');
      if (item.prefix) out += QLatin1Char('*');
      if (item.weight & 8) out += QLatin1Char('A');
      if (item.weight & 4) out += QLatin1Char('B');
      if (item.weight & 2) out += QLatin1Char('C');
      if (item.weight & 1) out += QLatin1Char('D');
    }
    return true;
  }
  if (item.type != 2) return false;
  const int priority = queryPriority(item);
  if (item.oper == 1) {
    const bool paren = priority < parentPriority;
    if (paren) out += QLatin1String("( ");
    out += QLatin1Char('!');
    if (!queryInfix(items, at, priority, false, out, depth + 1)) return false;
    if (paren) out += QLatin1String(" )");
    return true;
  }
  const bool paren = priority < parentPriority || (item.oper == 4 && rightPhrase);
  QString right;
  if (!queryInfix(items, at, priority, item.oper == 4, right, depth + 1)) return false;
  if (paren) out += QLatin1String("( ");
  if (!queryInfix(items, at, priority, false, out, depth + 1)) return false;
  switch (item.oper) {
    case 3: out += QLatin1String(" | "); break;
    case 2: out += QLatin1String(" & "); break;
    case 4:
      out += item.distance != 1 ? QStringLiteral(" <%1> ").arg(item.distance) : QStringLiteral(" <-> ");
      break;
    default: return false;
  }
  out += right;
  if (paren) out += QLatin1String(" )");
  return true;
}

std::optional<QString> tsqueryText(const PGCell& cell) {
  Reader r{cell.bytes, cell.bytes + cell.length};
  const std::int32_t count = r.int32();
  if (!r.ok || count < 0 || count > cell.length) return std::nullopt;
  std::vector<QueryItem> items;
  for (std::int32_t i = 0; i < count && r.ok; ++i) {
    QueryItem item;
    item.type = r.byte();
    if (item.type == 1) {
      item.weight = r.byte();
      item.prefix = r.byte();
      int length = 0;
      const char* operand = r.cstring(length);
      if (r.ok) item.operand = QString::fromUtf8(operand, length);
    } else if (item.type == 2) {
      item.oper = r.byte();
      if (item.oper == 4) item.distance = std::int16_t(r.uint16());
    } else {
      return std::nullopt;
    }
    items.push_back(std::move(item));
  }
  if (!r.ok) return std::nullopt;
  if (items.empty()) return QString();
  QString out;
  std::size_t at = 0;
  if (!queryInfix(items, at, -1, false, out, 0) || at != items.size()) return std::nullopt;
  return out;
}

// The text of a range's binary form whose bounds are of `subtype`.
std::optional<QString> rangeText(const PGCell& cell, std::uint32_t subtype, int depth) {
  Reader r{cell.bytes, cell.bytes + cell.length};
  const std::uint8_t flags = r.byte();
  if (!r.ok) return std::nullopt;
  if (flags & 0x01) return QStringLiteral("empty");
  const auto bound = [&](bool infinite) -> std::optional<QString> {
    if (infinite) return QString();
    bool isNull = false;
    const PGCell value = r.value(subtype, cell.types, isNull);
    if (!r.ok || isNull) return std::nullopt;
    return quotedPart(pgText(value, depth + 1), "\"\\()[],", false, false);
  };
  const auto lower = bound(flags & (0x08 | 0x20));
  const auto upper = bound(flags & (0x10 | 0x40));
  if (!lower || !upper || r.p != r.end) return std::nullopt;
  return ((flags & 0x02) ? QLatin1Char('[') : QLatin1Char('(')) + *lower + QLatin1Char(',') + *upper +
         ((flags & 0x04) ? QLatin1Char(']') : QLatin1Char(')'));
}

std::optional<QString> multirangeText(const PGCell& cell, std::uint32_t rangeType, int depth) {
  Reader r{cell.bytes, cell.bytes + cell.length};
  const std::int32_t count = r.int32();
  if (!r.ok || count < 0) return std::nullopt;
  QStringList ranges;
  for (std::int32_t i = 0; i < count; ++i) {
    bool isNull = false;
    const PGCell range = r.value(rangeType, cell.types, isNull);
    if (!r.ok || isNull) return std::nullopt;
    ranges.append(pgText(range, depth + 1));
  }
  if (r.p != r.end) return std::nullopt;
  return QLatin1Char('{') + ranges.join(QLatin1Char(',')) + QLatin1Char('}');
}

// record_send carries each field's type, so an anonymous record reads like a named one.
std::optional<QString> recordText(const PGCell& cell, int depth) {
  Reader r{cell.bytes, cell.bytes + cell.length};
  const std::int32_t count = r.int32();
  if (!r.ok || count < 0) return std::nullopt;
  QStringList fields;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto type = std::uint32_t(r.int32());
    bool isNull = false;
    const PGCell field = r.value(type, cell.types, isNull);
    if (!r.ok) return std::nullopt;
    fields.append(isNull ? QString() : quotedPart(pgText(field, depth + 1), "\"\\(),", false, false));
  }
  if (r.p != r.end) return std::nullopt;
  return QLatin1Char('(') + fields.join(QLatin1Char(',')) + QLatin1Char(')');
}

// array_out, with the bounds written in front when one of them is not 1.
std::optional<QString> pgArrayText(const PGCell& cell, int depth) {
  Reader r{cell.bytes, cell.bytes + cell.length};
  const std::int32_t dimensions = r.int32();
  r.int32();  // flags
  const auto elementType = std::uint32_t(r.int32());
  if (!r.ok || dimensions < 0 || dimensions > 6) return std::nullopt;
  if (dimensions == 0) return QStringLiteral("{}");
  std::vector<std::int64_t> sizes;
  QString bounds;
  bool plainBounds = true;
  std::int64_t total = 1;
  for (int d = 0; d < dimensions; ++d) {
    const std::int32_t size = r.int32();
    const std::int32_t lower = r.int32();
    if (!r.ok || size < 0) return std::nullopt;
    sizes.push_back(size);
    total *= size;
    if (total > 100000) return std::nullopt;
    if (lower != 1) plainBounds = false;
    bounds += QStringLiteral("[%1:%2]").arg(lower).arg(std::int64_t(lower) + size - 1);
  }
  QStringList elements;
  for (std::int64_t i = 0; i < total; ++i) {
    bool isNull = false;
    const PGCell element = r.value(elementType, cell.types, isNull);
    if (!r.ok) return std::nullopt;
    elements.append(isNull ? QStringLiteral("NULL") : quotedPart(pgText(element, depth + 1), "\"\\{},", true, true));
  }
  if (r.p != r.end) return std::nullopt;
  qsizetype next = 0;
  std::function<QString(int)> level = [&](int d) -> QString {
    QStringList items;
    for (std::int64_t i = 0; i < sizes[std::size_t(d)]; ++i) {
      items.append(d + 1 == dimensions ? elements.value(next++) : level(d + 1));
    }
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
  };
  return (plainBounds ? QString() : bounds + QLatin1Char('=')) + level(0);
}

std::optional<QString> unsignedText(const PGCell& cell, int bytes) {
  if (!cell.binary || cell.length != bytes) return std::nullopt;
  return QString::number(bytes == 8 ? be64(cell.bytes) : std::uint64_t(be32(cell.bytes)));
}

// The rules of the types beyond the display table; `ruled` false for the others.
std::optional<QString> ownRule(const PGCell& cell, bool& ruled, int depth) {
  ruled = true;
  switch (cell.type) {
    case Extra::point:
    case Extra::lseg:
    case Extra::path:
    case Extra::box:
    case Extra::polygon:
    case Extra::line:
    case Extra::circle: return geometricText(cell);
    case Extra::pgLsn:
      if (cell.length != 8) return std::nullopt;
      return QStringLiteral("%1/%2")
          .arg(be32(cell.bytes), 0, 16)
          .arg(be32(cell.bytes + 4), 0, 16)
          .toUpper();
    case Extra::tsvector: return tsvectorText(cell);
    case Extra::tsquery: return tsqueryText(cell);
    case Extra::record: return recordText(cell, depth);
    case Extra::tid:
      if (cell.length != 6) return std::nullopt;
      return QStringLiteral("(%1,%2)").arg(be32(cell.bytes)).arg(be16(cell.bytes + 4));
    case Extra::xid:
    case Extra::cid: return unsignedText(cell, 4);
    case Extra::xid8: return unsignedText(cell, 8);
    case Extra::xml:
    case Extra::unknown: return stringFallback(cell);
    default: break;
  }
  if (const BuiltinRange* range = builtinRange(cell.type)) return rangeText(cell, range->subtype, depth);
  if (const BuiltinRange* range = builtinMultirange(cell.type)) return multirangeText(cell, range->range, depth);
  if (const PGTypeEntry* entry = cell.types ? cell.types->find(cell.type) : nullptr) {
    switch (entry->kind) {
      case PGTypeEntry::Kind::enumeration: return stringFallback(cell);  // the label
      case PGTypeEntry::Kind::composite: return recordText(cell, depth);
      case PGTypeEntry::Kind::range: return rangeText(cell, entry->target, depth);
      case PGTypeEntry::Kind::multirange: return multirangeText(cell, entry->target, depth);
      case PGTypeEntry::Kind::array: return pgArrayText(cell, depth);
      case PGTypeEntry::Kind::domain:
      case PGTypeEntry::Kind::other: break;
    }
  }
  ruled = false;
  return std::nullopt;
}

// PostgreSQL's own text of a binary value inside another one.
QString pgText(const PGCell& input, int depth) {
  const PGCell cell = resolvedDomain(input);
  if (depth > kMaxNesting) return stringFallback(cell);
  std::optional<QString> text;
  switch (cell.type) {
    case Oid::int2:
    case Oid::int4:
    case Oid::int8:
      if (const auto v = decodeInt(cell, 64)) text = QString::number(*v);
      break;
    case Oid::oid: text = unsignedText(cell, 4); break;
    case Oid::float4:
      if (cell.length == 4) {
        if (const auto v = decodeFloat4(cell)) text = serverFloatText(*v);
      }
      break;
    case Oid::float8:
      if (const auto v = decodeFloat8(cell)) text = serverFloatText(*v);
      break;
    case Oid::numeric: text = numericText(cell, true); break;
    case Oid::boolean:
      if (const auto v = decodeBool(cell)) text = *v ? QStringLiteral("t") : QStringLiteral("f");
      break;
    case Oid::uuid:
      if (cell.length == 16) {
        char buf[36];
        uuidChars(cell.bytes, buf);
        text = latin(buf, 36).toLower();
      }
      break;
    case Oid::date: text = pgDateText(cell); break;
    case Oid::timestamp: text = pgTimestampText(cell, false); break;
    case Oid::timestamptz: text = pgTimestampText(cell, true); break;
    case Oid::time: text = timeText(cell); break;
    case Oid::timetz: text = pgTimetzText(cell); break;
    case Oid::interval: text = pgIntervalText(cell); break;
    case Oid::bytea: text = hexForm(cell); break;
    case Oid::inet:
    case Oid::cidr: text = networkText(cell); break;
    case Oid::macaddr: text = macText(cell, 6); break;
    case Oid::macaddr8: text = macText(cell, 8); break;
    case Oid::money: text = moneyText(cell); break;
    case Oid::bit:
    case Oid::varbit: text = bitText(cell); break;
    default: {
      bool ruled = false;
      text = ownRule(cell, ruled, depth);
      if (!ruled && (builtinArrayElement(cell.type) != 0)) text = pgArrayText(cell, depth);
      break;
    }
  }
  return text ? *text : stringFallback(cell);
}

// ---- Server text read back into the display form --------------------------------------------

bool digitsAt(const char* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}
int numberAt(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// An ISO date-and-time text as the server writes it ("2024-03-01", "2024-03-01 12:00:00.25",
// "…+05:30", "… BC") in seconds and microseconds since 1970, UTC; none for other texts.
bool parseISOMoment(const char* p, int n, bool& dateOnly, std::int64_t& seconds, std::int64_t& micros) {
  int i = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
  if (i < 4 || i > 9 || i + 6 > n || p[i] != '-' || p[i + 3] != '-' || !digitsAt(p + i + 1, 2) ||
      !digitsAt(p + i + 4, 2)) {
    return false;
  }
  std::int64_t year = 0;
  for (int k = 0; k < i; ++k) year = year * 10 + (p[k] - '0');
  const int month = numberAt(p + i + 1, 2), day = numberAt(p + i + 4, 2);
  i += 6;
  std::int64_t secondOfDay = 0;
  micros = 0;
  dateOnly = true;
  if (i + 9 <= n && p[i] == ' ' && p[i + 3] == ':' && p[i + 6] == ':' && digitsAt(p + i + 1, 2) &&
      digitsAt(p + i + 4, 2) && digitsAt(p + i + 7, 2)) {
    dateOnly = false;
    secondOfDay = numberAt(p + i + 1, 2) * 3600 + numberAt(p + i + 4, 2) * 60 + numberAt(p + i + 7, 2);
    i += 9;
    if (i < n && p[i] == '.') {
      int digits = 0;
      ++i;
      while (i < n && p[i] >= '0' && p[i] <= '9' && digits < 6) {
        micros = micros * 10 + (p[i++] - '0');
        ++digits;
      }
      if (digits == 0) return false;
      while (digits++ < 6) micros *= 10;
    }
    if (i < n && (p[i] == '+' || p[i] == '-')) {
      const int sign = p[i] == '-' ? -1 : 1;
      ++i;
      std::int64_t offset = 0;
      for (int field = 0; field < 3; ++field) {
        if (field > 0) {
          if (i >= n || p[i] != ':') break;
          ++i;
        }
        if (i + 2 > n || !digitsAt(p + i, 2)) return false;
        offset += numberAt(p + i, 2) * (field == 0 ? 3600 : field == 1 ? 60 : 1);
        i += 2;
      }
      secondOfDay -= sign * offset;
    }
  }
  if (i + 3 == n && std::memcmp(p + i, " BC", 3) == 0) {
    year = 1 - year;
    i += 3;
  }
  if (i != n || month < 1 || month > 12 || day < 1 || day > 31) return false;
  seconds = daysFromCivil(year, month, day) * 86400 + secondOfDay;
  return true;
}

}  // namespace

PGCell resolvedDomain(const PGCell& cell) {
  // Built-in types have OIDs below 10000 and none of them is a domain: most cells pass here
  // without a look-up.
  if (!cell.types || cell.type < 10000) return cell;
  PGCell resolved = cell;
  for (int hops = 0; resolved.types && hops < kMaxNesting; ++hops) {
    const PGTypeEntry* entry = resolved.types->find(resolved.type);
    if (!entry || entry->kind != PGTypeEntry::Kind::domain) break;
    resolved.type = entry->target;
  }
  return resolved;
}

std::optional<QString> extendedRule(const PGCell& cell, bool& ruled, int depth) {
  if (!cell.binary) {
    ruled = false;
    return std::nullopt;
  }
  return ownRule(cell, ruled, depth);
}

std::optional<QString> displayFromServerText(const PGCell& cell) {
  switch (cell.type) {
    case Oid::numeric: {
      // The display drops the zeros the scale keeps.
      std::string text(cell.bytes, std::size_t(cell.length));
      const std::size_t dot = text.find('.');
      if (dot == std::string::npos || text.find_first_not_of("+-0123456789.") != std::string::npos) {
        return std::nullopt;
      }
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
      return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    case Oid::timestamp:
    case Oid::timestamptz:
    case Oid::date: {
      bool dateOnly = false;
      std::int64_t seconds = 0, micros = 0;
      if (!parseISOMoment(cell.bytes, cell.length, dateOnly, seconds, micros)) return std::nullopt;
      if (dateOnly != (cell.type == Oid::date)) return std::nullopt;
      char buf[kCalendarCharsMax];
      return QString::fromLatin1(buf, calendarChars(buf, seconds, micros));
    }
    default: return std::nullopt;
  }
}

std::optional<DuckDecimal> decimalFromText(const char* p, int n, int scale) {
  int i = 0;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  __int128 value = 0;
  int digits = 0, fraction = -1;
  for (; i < n; ++i) {
    if (p[i] == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (p[i] < '0' || p[i] > '9') return std::nullopt;
    if (fraction >= 0) {
      if (fraction == scale) {
        if (p[i] != '0') return std::nullopt;
        continue;
      }
      ++fraction;
    }
    value = value * 10 + (p[i] - '0');
    if (value != 0 && ++digits > 38) return std::nullopt;
  }
  for (int k = std::max(fraction, 0); k < scale; ++k) {
    value *= 10;
    if (value != 0 && ++digits > 38) return std::nullopt;
  }
  if (i == 0 || n == 0) return std::nullopt;
  return DuckDecimal{negative ? -value : value, scale};
}

}  // namespace detail

bool decodesBinary(std::uint32_t type, const PGTypeCatalog* types) {
  using namespace detail;
  for (int depth = 0; depth < kMaxNesting; ++depth) {
    if (isDecodedScalar(type)) return true;
    if (type == Oid::money || type == Extra::record) return false;
    if (const BuiltinRange* range = builtinRange(type)) return decodesBinary(range->subtype, types);
    if (const BuiltinRange* range = builtinMultirange(type)) return decodesBinary(range->subtype, types);
    if (const std::uint32_t element = builtinArrayElement(type)) {
      type = element;
      continue;
    }
    const PGTypeEntry* entry = types ? types->find(type) : nullptr;
    if (!entry) return false;
    switch (entry->kind) {
      case PGTypeEntry::Kind::enumeration: return true;
      case PGTypeEntry::Kind::composite:
        return std::all_of(entry->fields.begin(), entry->fields.end(),
                           [&](std::uint32_t field) { return decodesBinary(field, types); });
      case PGTypeEntry::Kind::domain:
      case PGTypeEntry::Kind::range:
      case PGTypeEntry::Kind::multirange:
      case PGTypeEntry::Kind::array: type = entry->target; continue;
      case PGTypeEntry::Kind::other: return false;
    }
  }
  return false;
}

std::vector<std::uint32_t> typesToLearn(const std::vector<std::uint32_t>& types, const PGTypeCatalog& known) {
  std::vector<std::uint32_t> unknown;
  for (const std::uint32_t type : types) {
    if (type == 0 || detail::isBuiltinKnown(type) || known.contains(type)) continue;
    if (std::find(unknown.begin(), unknown.end(), type) == unknown.end()) unknown.push_back(type);
  }
  return unknown;
}

}  // namespace Wendrift::PostgresValues
