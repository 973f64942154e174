#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace Wendrift {

// One release's notes as the What's New section shows them.
struct ReleaseNote {
  struct Feature {
    QString title;
    QString description;
    std::optional<QUrl> mediaURL;  // an animated image file
    bool hasMedia() const { return mediaURL.has_value(); }
    bool operator==(const Feature&) const = default;
  };
  QString version;
  QString date;  // shown as stored
  bool isCurrent = false;
  QList<Feature> features;
  QList<QString> fixes;
  bool operator==(const ReleaseNote&) const = default;
};

// The release notes that ship with the application. This is the least form the settings page
// needs: the records and a loader over one folder, which reads nothing yet (the notes' file
// format comes with the onboarding work). Main thread or any thread; no failure.
struct ReleaseNotesLoader {
  // The notes of the "md" files in `folder`, newest first; empty when the folder is missing.
  static QList<ReleaseNote> load(const QString& folder);
};

}  // namespace Wendrift
