#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Wendrift {

// One release's note: what the settings' "What's New" section lists. Identity is `version`.
struct ReleaseNote {
  // One feature of a release. Identity is `title`.
  struct Feature {
    QString title;
    QString description;
    // The media file named by the feature's last image line, when that file exists: a resource
    // path (":/ReleaseNotes/…") for the bundled notes, a file path for a folder on disk.
    std::optional<QString> mediaURL;
    bool hasMedia() const { return mediaURL.has_value(); }
    bool operator==(const Feature&) const = default;
  };
  QString version;
  QString date;  // as written; never parsed
  bool isCurrent = false;
  std::vector<Feature> features;
  QStringList fixes;
  bool operator==(const ReleaseNote&) const = default;
};

// Reads the release notes: one Markdown file per version ("*.md", directly in the folder), each
// with an optional front matter block ("version", "date", "current") and a body of "## "
// sections, "### " features, image lines and "- " fixes. Stateless, writes nothing; any thread.
// Failures only shorten the list: an unreadable or non-UTF-8 file is skipped, a missing folder
// gives no notes.
class ReleaseNotesLoader {
 public:
  // The notes compiled into the application (":/ReleaseNotes"), newest first.
  static std::vector<ReleaseNote> loadBundled();
  // The notes of `folder` (a directory path or a resource path), newest first.
  static std::vector<ReleaseNote> load(const QString& folder);
  // One note file; media paths resolve against `folder`. None when the file cannot be read as
  // UTF-8 text.
  static std::optional<ReleaseNote> parse(const QString& filePath, const QString& folder);
  // The note of `text`, as read from a file named `fileName` in `folder`.
  static ReleaseNote parseText(const QString& text, const QString& fileName, const QString& folder);
  // Versions compared naturally: digit runs by their value, everything else by code unit.
  // Negative, zero or positive as `a` sorts before, with or after `b` in ascending order.
  static int compareVersions(const QString& a, const QString& b);

  static constexpr const char* kBundledFolder = ":/ReleaseNotes";
};

}  // namespace Wendrift
