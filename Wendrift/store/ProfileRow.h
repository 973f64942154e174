#pragma once

#include <optional>

#include "records/Profile.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "profile" (the table's columns come in this order too). `name` holds at most
// 128 characters (CHECK); the two times are seconds since 1970, `deletedAt` present only while
// the profile is in the trash. The primary key is ON CONFLICT REPLACE.
struct ProfileRow {
#define WENDRIFT_PROFILE_ROW_FIELDS(FIELD)         \
  FIELD(name, QString)                             \
  FIELD(accentHex, std::int64_t)                   \
  FIELD(defaultConnection, std::optional<QString>) \
  FIELD(activeTabID, std::optional<QString>)       \
  FIELD(position, std::int64_t)                    \
  FIELD(deletedAt, std::optional<double>)          \
  FIELD(lastOpenedAt, std::optional<double>)
  WENDRIFT_BUILDER_TABLE(ProfileRow, "profile", WENDRIFT_PROFILE_ROW_FIELDS)
#undef WENDRIFT_PROFILE_ROW_FIELDS

  static constexpr qsizetype kNameLimit = 128;

  // The row of a profile at `position` of the list: the name cut to kNameLimit UTF-16 units on
  // whole characters, the last-opened time in seconds; `activeTabID` and `deletedAt` as given.
  static ProfileRow make(const Profile& profile, const std::optional<QString>& activeTabID,
                         std::int64_t position, std::optional<double> deletedAt);

  // The profile the row holds; the accent keeps the low 32 bits.
  Profile profile() const;
};

}  // namespace Wendrift
