// Where the guard's reading of a statement ends each comment, string and dollar-quoted body, set
// beside where PostgreSQL ends them, over random statements that mix carriage returns, line
// feeds, quotes, backslashes, dollar tags (non-ASCII ones too) and U& forms with and without
// UESCAPE. Each statement is SELECT length(<literal>) [AS <U& name>], …: the server's answer (how
// many columns, each literal's length, each column's name) shows where it ended each literal,
// and the toolkit's tokens must end them at the same offsets.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QString>

#include <random>
#include <vector>

#include <WendriftKit/SQLText.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftTest/ServerSession.h>

#include "assistant/ReadOnlyQueryGuard.h"

namespace Wendrift {
namespace {

using WendriftSQL::SQLToken;

struct Generated {
  QString sql;
  std::vector<WendriftSQL::SQLRange> strings;   // every string token, quotes (and E, $tag$) included
  std::vector<WendriftSQL::SQLRange> comments;
  std::vector<int> lengths;                     // the value length of each length() column
  std::vector<QString> names;                   // each column's name, empty for "length"
};

class Generator {
 public:
  explicit Generator(unsigned seed) : m_random(seed) {}

  Generated statement() {
    Generated g;
    g.sql = QStringLiteral("SELECT");
    const int items = pick(1, 5);
    for (int i = 0; i < items; ++i) {
      if (i > 0) g.sql += u',';
      gap(g);
      g.sql += QStringLiteral("length(");
      gap(g);
      g.lengths.push_back(literal(g));
      gap(g);
      g.sql += u')';
      if (pick(0, 2) == 0) {
        g.sql += QStringLiteral(" AS ");
        g.names.push_back(unicodeName(g));
      } else {
        g.names.push_back(QStringLiteral("length"));
      }
    }
    gap(g);
    return g;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  template <class T>
  const T& any(const std::vector<T>& items) { return items[std::size_t(pick(0, int(items.size()) - 1))]; }

  // Characters that open or close something somewhere: quotes, backslashes, dollars, comment
  // markers, both line ends, and units beyond ASCII.
  QString character() {
    static const std::vector<QString> alphabet{"a", "Z", "'", "\\", "\"", "$", "-", "*", "/", "\r", "\n",
                                               " ", "€", "😀", ";", "&", "U", "x"};
    return any(alphabet);
  }

  void gap(Generated& g) {
    const int kind = pick(0, 6);
    static const std::vector<QString> blanks{" ", "\n", "\r", "\t", "\r\n", "  "};
    g.sql += any(blanks);
    if (kind == 0 || kind == 1) {
      const qsizetype start = g.sql.size();
      g.sql += QStringLiteral("--");
      for (int i = pick(0, 6); i > 0; --i) {
        QString c = character();
        if (c == u"\r" || c == u"\n") c = QStringLiteral("'");
        g.sql += c;
      }
      g.comments.push_back({start, g.sql.size()});
      g.sql += kind == 0 ? u'\r' : u'\n';
    } else if (kind == 2) {
      const qsizetype start = g.sql.size();
      g.sql += QStringLiteral("/*");
      for (int i = pick(0, 6); i > 0; --i) {
        QString c = character();
        if (c == u"*" || c == u"/") c = QStringLiteral("$");
        g.sql += c;
      }
      if (pick(0, 1)) g.sql += QStringLiteral("/* inner ' */");
      g.sql += QStringLiteral("*/");
      g.comments.push_back({start, g.sql.size()});
    }
    g.sql += any(blanks);
  }

  // Appends one literal and returns the length of its value.
  int literal(Generated& g) {
    const qsizetype start = g.sql.size();
    int length = 0;
    switch (pick(0, 4)) {
      case 0: {  // '…'
        g.sql += u'\'';
        for (int i = pick(0, 8); i > 0; --i) {
          const QString c = character();
          g.sql += c == u"'" ? QStringLiteral("''") : c;
          ++length;
        }
        g.sql += u'\'';
        break;
      }
      case 1: {  // E'…'
        g.sql += QStringLiteral("E'");
        for (int i = pick(0, 8); i > 0; --i) {
          const QString c = character();
          if (c == u"'") g.sql += pick(0, 1) ? QStringLiteral("\\'") : QStringLiteral("''");
          else if (c == u"\\") g.sql += QStringLiteral("\\\\");
          else if (c == u"x") g.sql += QStringLiteral("\\n");
          else g.sql += c;
          ++length;
        }
        g.sql += u'\'';
        break;
      }
      case 2: {  // $tag$…$tag$
        static const std::vector<QString> tags{"", "a", "€", "t_1", "😀", "é"};
        const QString tag = u'$' + any(tags) + u'$';
        g.sql += tag;
        QString body;
        for (int i = pick(0, 8); i > 0; --i) {
          const QString c = character();
          if ((body + c).contains(tag)) continue;
          body += c;
          ++length;
        }
        // The body's end and the closing tag must not spell the tag sooner.
        while ((body + tag).indexOf(tag) < body.size()) {
          body.chop(body.size() >= 2 && body.at(body.size() - 1).isLowSurrogate() ? 2 : 1);
          --length;
        }
        g.sql += body + tag;
        break;
      }
      default: {  // U&'…' [UESCAPE '!']
        const bool custom = pick(0, 1);
        const QChar escape = custom ? u'!' : u'\\';
        g.sql += QStringLiteral("U&");
        const qsizetype quote = g.sql.size();
        g.sql += u'\'';
        for (int i = pick(0, 8); i > 0; --i) {
          QString c = character();
          if (c == u"'") c = QStringLiteral("''");
          else if (c == QString(escape)) c = QString(escape) + escape;
          else if (c == u"a") c = QString(escape) + QStringLiteral("0061");
          else if (c == u"😀") c = QString(escape) + QStringLiteral("+01F600");
          else if (custom && c == u"\\") c = QStringLiteral("\\");
          g.sql += c;
          ++length;
        }
        g.sql += u'\'';
        g.strings.push_back({quote, g.sql.size()});
        if (custom) {
          g.sql += QStringLiteral(" UESCAPE ");
          const qsizetype at = g.sql.size();
          g.sql += QStringLiteral("'!'");
          g.strings.push_back({at, g.sql.size()});
        }
        return length;
      }
    }
    g.strings.push_back({start, g.sql.size()});
    return length;
  }

  QString unicodeName(Generated& g) {
    const bool custom = pick(0, 1);
    const QString escape = custom ? QStringLiteral("!") : QStringLiteral("\\");
    QString written = QStringLiteral("U&\"");
    QString name;
    static const std::vector<QString> parts{"a", "B", "\"", "é", "€", " ", "😀", "-", "x"};
    for (int i = pick(1, 6); i > 0; --i) {
      const QString part = any(parts);
      if (part == u"\"") written += QStringLiteral("\"\"");
      else if (part == u"a") written += escape + QStringLiteral("0061");
      else if (part == u"😀") written += escape + QStringLiteral("+01F600");
      else written += part;
      name += part;
    }
    written += u'"';
    if (custom) {
      written += QStringLiteral(" UESCAPE ");
      g.sql += written;
      const qsizetype at = g.sql.size();
      g.sql += QStringLiteral("'!'");
      g.strings.push_back({at, g.sql.size()});
    } else {
      g.sql += written;
    }
    return name;
  }

  std::mt19937 m_random;
};

TEST(GuardLexing, TheToolkitEndsEveryLiteralAndCommentWhereTheServerDoes) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  WendriftTest::ServerSession pg(server);
  ASSERT_TRUE(pg.connected());
  pg.exec("SET standard_conforming_strings = on");
  Generator generator(20261217);
  for (int n = 0; n < 400; ++n) {
    const Generated g = generator.statement();
    SCOPED_TRACE(g.sql.toStdString());

    // The server's answer.
    PGresult* result = PQexec(pg.get(), g.sql.toStdString().c_str());
    ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(pg.get());
    ASSERT_EQ(PQnfields(result), int(g.lengths.size()));
    for (int c = 0; c < PQnfields(result); ++c) {
      EXPECT_EQ(std::atoi(PQgetvalue(result, 0, c)), g.lengths[std::size_t(c)]) << "column " << c;
      EXPECT_EQ(QString::fromUtf8(PQfname(result, c)), g.names[std::size_t(c)]) << "column " << c;
    }
    PQclear(result);

    // The toolkit's.
    std::vector<WendriftSQL::SQLRange> strings;
    std::vector<WendriftSQL::SQLRange> comments;
    for (const SQLToken& token : WendriftSQL::SQLStatementScanner::tokenize(WendriftKit::sqlView(g.sql))) {
      EXPECT_FALSE(token.unterminated);
      if (token.kind == SQLToken::Kind::string) strings.push_back(token.range);
      if (token.kind == SQLToken::Kind::comment) comments.push_back(token.range);
    }
    EXPECT_EQ(strings, g.strings);
    EXPECT_EQ(comments, g.comments);
    // The guard reads each U& column name as the server named the column.
    for (const QString& name : g.names) {
      if (name == u"length") continue;
      EXPECT_EQ(ReadOnlyQueryGuard::referencedKnownTables(g.sql, {name}), QSet<QString>{name}) << name.toStdString();
    }
  }
}

}  // namespace
}  // namespace Wendrift
