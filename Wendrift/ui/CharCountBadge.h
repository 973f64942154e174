#pragma once
#include <QLabel>

namespace Wendrift {

// The character counter under a limited field: "count/limit" in plain digits (no grouping), 10 ×
// font scale with monospaced digits, `textFaint2` below the limit and the palette's `error` from
// the limit up (a field exactly full shows the error colour). Main thread only.
class CharCountBadge : public QLabel {
  Q_OBJECT
 public:
  CharCountBadge(int count, int limit, QWidget* parent = nullptr);
  void setCount(int count, int limit);

  static QString counterText(long long count, long long limit);
  static bool atLimit(long long count, long long limit) { return count >= limit; }

 private:
  void restyle();
  int m_count;
  int m_limit;
};

}  // namespace Wendrift
