#include <gtest/gtest.h>

#include "records/DatabaseInfo.h"

namespace Wendrift {
namespace {

DatabaseInfo fullInfo() {
  DatabaseInfo info;
  info.kind = "PostgreSQL";
  info.version = "15.4 (Debian 15.4-1)";
  info.extensions = {{"pgcrypto", "1.3"}, {"plpgsql", ""}};
  info.sizeBytes = 7654321;
  info.role = "app";
  info.roleSuper = false;
  info.readOnly = true;
  info.functions = QList<DatabaseInfo::DBFunction>{{"lower", "text", "text", "f"}};
  return info;
}

TEST(DatabaseInfo, WritesEveryKeyInFieldOrderAndReadsBackEqual) {
  const auto info = fullInfo();
  EXPECT_EQ(info.jsonString(),
            R"j({"kind":"PostgreSQL","version":"15.4 (Debian 15.4-1)","extensions":[{"name":"pgcrypto","version":"1.3"},)j"
            R"j({"name":"plpgsql","version":""}],"sizeBytes":7654321,"role":"app","roleSuper":false,"readOnly":true,)j"
            R"j("functions":[{"name":"lower","args":"text","returns":"text","kind":"f"}]})j");
  EXPECT_EQ(DatabaseInfo::fromJSON(info.jsonString()), info);
}

TEST(DatabaseInfo, AbsentOptionalsAreLeftOutAndMayBeNullWhenRead) {
  DatabaseInfo bare;
  bare.kind = "PostgreSQL";
  bare.version = "16.1";
  EXPECT_EQ(bare.jsonString(), R"j({"kind":"PostgreSQL","version":"16.1","extensions":[],"sizeBytes":0})j");
  EXPECT_EQ(DatabaseInfo::fromJSON(bare.jsonString()), bare);
  EXPECT_EQ(DatabaseInfo::fromJSON(R"j({"kind":"PostgreSQL","version":"16.1","extensions":[],"sizeBytes":0,)j"
                                   R"j("role":null,"roleSuper":null,"readOnly":null,"functions":null})j"),
            bare);
}

TEST(DatabaseInfo, TextsThatDoNotReadGiveNone) {
  struct Case {
    const char* name;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{
           {"not JSON", "dbinfo"},
           {"an array", "[]"},
           {"no sizeBytes", R"({"kind":"PostgreSQL","version":"16","extensions":[]})"},
           {"no kind", R"({"version":"16","extensions":[],"sizeBytes":1})"},
           {"sizeBytes as text", R"({"kind":"PostgreSQL","version":"16","extensions":[],"sizeBytes":"1"})"},
           {"extension without version", R"({"kind":"P","version":"16","extensions":[{"name":"x"}],"sizeBytes":1})"},
           {"role of another type", R"({"kind":"P","version":"16","extensions":[],"sizeBytes":1,"role":3})"},
           {"flag as text", R"({"kind":"P","version":"16","extensions":[],"sizeBytes":1,"readOnly":"true"})"},
           {"function missing kind",
            R"({"kind":"P","version":"16","extensions":[],"sizeBytes":1,"functions":[{"name":"f","args":"","returns":""}]})"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DatabaseInfo::fromJSON(QString::fromUtf8(c.text)).has_value());
  }
}

}  // namespace
}  // namespace Wendrift
