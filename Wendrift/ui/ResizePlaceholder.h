#pragma once
#include <QString>
#include <QWidget>

namespace Wendrift {

// The kinds of pane that freeze during resizes; each has its placeholder symbol.
enum class ResizePane { query, notebook, assistant, activity };
// "curlybraces", "note.text", "sparkles", "bolt.horizontal".
QString resizePaneSymbol(ResizePane pane);

// What a frozen pane shows: the palette's `panelBg` over all of it and the pane's symbol at 30
// points, light, `textMuted2`, centred (not scaled by the font scale). Lets the pointer through.
// Main thread only.
class ResizePlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit ResizePlaceholder(ResizePane pane, QWidget* parent = nullptr);
  ResizePane pane() const { return m_pane; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ResizePane m_pane;
};

}  // namespace Wendrift
