#include "settings/ReleaseNotesLoader.h"

namespace Wendrift {

QList<ReleaseNote> ReleaseNotesLoader::load(const QString& folder) {
  Q_UNUSED(folder);
  return {};
}

}  // namespace Wendrift
