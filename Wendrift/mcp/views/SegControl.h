#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "records/ConnectionPermissions.h"

class QPainter;

namespace Wendrift {

// The colour of a permission level: auto `onlineDot`, ask `amber`, deny `error`; no level of its
// own `textMuted`.
QColor permissionLevelColor(const std::optional<ToolPermission>& level);

// The segmented level control of the permissions page: one segment per option (an empty option is
// the choice of no level of its own), the selected one on a tinted rounded highlight in its
// level's colour. Its geometry and painting are plain functions, so the table list's delegate
// draws the same control without a widget per row. Main thread only.
class SegControl : public QWidget {
 public:
  using Options = QList<std::optional<ToolPermission>>;
  struct Look {
    Options options;
    QString nilLabel;
    // Labels in place of "Auto", "Ask", "Deny".
    QMap<ToolPermission, QString> overrides;
  };

  SegControl(Look look, std::function<void(std::optional<ToolPermission>)> onPick, QWidget* parent = nullptr);

  void setCurrent(std::optional<ToolPermission> current);
  std::optional<ToolPermission> current() const { return m_current; }
  QSize sizeHint() const override;

  // Geometry: the strip's size and each segment's rectangle, from the strip's top left corner.
  static QStringList labels(const Look& look);
  static QList<QRect> segmentRects(const QStringList& labels, const QFont& font);
  static QSize stripSize(const QStringList& labels, const QFont& font);
  // Paints the strip with its top left corner at `origin`.
  static void paint(QPainter& painter, QPoint origin, const Look& look, const std::optional<ToolPermission>& selected,
                    const QFont& font);
  // The option under `point` (relative to the strip), or -1.
  static int hit(const QStringList& labels, const QFont& font, QPoint point);
  static QFont segmentFont();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Look m_look;
  std::function<void(std::optional<ToolPermission>)> m_onPick;
  std::optional<ToolPermission> m_current;
};

}  // namespace Wendrift
