#pragma once
#include <QWidget>

#include <functional>

class QScrollArea;

namespace Wendrift {

class RoundedCard;

// The height of a modal scaffold's scroll area for an available height `available`, the header,
// footer and padded body heights measured so far (0 while unmeasured) and the default title bar
// height: the body is shown whole up to 80 % of the available height (at least 120), never below
// 80 points. 0 means "not measured yet, leave the height free".
double modalScrollAreaHeight(double available, double headerHeight, double footerHeight, double contentHeight,
                             double titleBarHeight = 52);

// The frame of every modal sheet: a card `width` points wide centred in the widget (which covers
// what is available to it, the window under a modal panel), with a header (the default title bar
// unless one is given), a hairline, the scrolling body padded 20 on every side, a hairline and the
// footer. Header and footer never scroll; the card grows with the body up to the rule of
// modalScrollAreaHeight. The scaffold binds no keys and handles no clicks outside the card.
// It takes ownership of the widgets it is given. Main thread only.
class ModalScaffold : public QWidget {
  Q_OBJECT
 public:
  ModalScaffold(const QString& title, double width, std::function<void()> onClose, QWidget* content, QWidget* footer,
                QWidget* header = nullptr, QWidget* parent = nullptr);

  static constexpr double kTitleBarHeight = 52;

  RoundedCard* card() const { return m_card; }
  QScrollArea* scrollArea() const { return m_scroll; }
  // The current scroll area height rule's inputs, as measured at the last layout.
  double headerHeight() const { return m_headerHeight; }
  double footerHeight() const { return m_footerHeight; }
  double contentHeight() const { return m_contentHeight; }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void relayout();
  double m_width;
  RoundedCard* m_card;
  QWidget* m_header;
  QWidget* m_body;
  QWidget* m_footer;
  QScrollArea* m_scroll;
  double m_headerHeight = 0;
  double m_footerHeight = 0;
  double m_contentHeight = 0;
};

}  // namespace Wendrift
