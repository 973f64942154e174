#pragma once
#include <QLabel>
#include <QLocale>

namespace Wendrift {

class ClipNoticeState;

// The trimmed-text notice: "Trimmed to the 1,000-character limit" (the limit in the user's
// locale, with grouping), 10 × font scale, `textFaint2`. Shown while its ClipNoticeState is
// visible, with a short fade. Main thread only.
class ClipNoticeLabel : public QLabel {
  Q_OBJECT
 public:
  ClipNoticeLabel(int limit, ClipNoticeState* state = nullptr, QWidget* parent = nullptr);

  static QString noticeText(long long limit, const QLocale& locale = QLocale());

 private:
  void restyle();
  int m_limit;
};

}  // namespace Wendrift
