#include "store/ProfileRow.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

ProfileRow ProfileRow::make(const Profile& profile, const std::optional<QString>& activeTabID,
                            std::int64_t position, std::optional<double> deletedAt) {
  ProfileRow row;
  row.id = profile.id;
  row.name = WendriftKit::clippedToUTF16Count(kNameLimit, profile.name);
  row.accentHex = profile.accentHex;
  row.defaultConnection = profile.defaultConnection;
  row.activeTabID = activeTabID;
  row.position = position;
  row.deletedAt = deletedAt;
  if (profile.lastOpenedAt) row.lastOpenedAt = secondsSince1970(*profile.lastOpenedAt);
  return row;
}

Profile ProfileRow::profile() const {
  Profile profile;
  profile.id = id;
  profile.name = name;
  profile.accentHex = static_cast<std::uint32_t>(accentHex);
  profile.defaultConnection = defaultConnection;
  if (lastOpenedAt) profile.lastOpenedAt = dateFromSecondsSince1970(*lastOpenedAt);
  return profile;
}

}  // namespace Wendrift
