#pragma once

#include <QLabel>
#include <QSet>
#include <QString>
#include <QWidget>

#include <vector>

#include "settings/ReleaseNotesLoader.h"

class QMovie;
class QVBoxLayout;

namespace Wendrift {

// An animated image file played on a label; the movie exists only while the view does, so a
// closed preview costs nothing. Main thread only.
class GIFView final : public QLabel {
  Q_OBJECT
 public:
  explicit GIFView(const QString& path, QWidget* parent = nullptr);  // a file or resource path

 private:
  QMovie* m_movie;
};

// The release notes, newest first: one card per release (version, a CURRENT badge, date,
// features, fixes). A feature with media opens and closes its preview; previews are keyed by the
// feature's title, so two features of one title open together. Main thread only.
class WhatsNewView final : public QWidget {
  Q_OBJECT
 public:
  explicit WhatsNewView(std::vector<ReleaseNote> notes, QWidget* parent = nullptr);
  void toggleExpanded(const QString& title);

 private:
  void rebuild();
  std::vector<ReleaseNote> m_notes;
  QSet<QString> m_expanded;
  QVBoxLayout* m_layout;
  bool m_queued = false;
};

}  // namespace Wendrift
