#pragma once
#include <QEasingCurve>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/Binding.h"

class QLabel;
class QVariantAnimation;

namespace Wendrift {

class CharCountBadge;
class OpacityFade;
class PlainInputField;
class SymbolButton;
class ThemedInputField;

// What the line under a validated field shows, in this order of precedence.
enum class ValidatedFieldLine { error, counter, help, nothing };
ValidatedFieldLine validatedFieldLine(bool hasError, bool showCount, bool isFocused, bool hasInfo, bool showInfo);

// A form field: an optional caption with an info button, the framed input (always in the
// unfocused chrome; outlined in `error` at 0.55 while an error is set), and one line under it:
// the error, else the character counter while editing with `showCount`, else the revealed help
// text. The owner decides what is valid and passes the message through setError(). The field's
// height follows the line as it comes and goes: 0.15 s for an error, 0.14 s for the help text.
// A field with `showCount` always keeps the counter line's room, so focus and typing never move
// what lies below it; only a taller error or help text grows it.
// Main thread only.
class ValidatedField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> label;
    int limit = 1000;
    bool mono = false;
    bool isSecure = false;
    QString placeholder;
    std::optional<QString> info;
    bool showCount = false;
    double fieldHeight = 32;
    std::function<void()> onEdited;
    std::function<void(int count, bool editing)> onCharState;
    std::function<void()> onBlur;
  };
  ValidatedField(Binding<QString> text, Options options, QWidget* parent = nullptr);

  // The validation message to show; none means valid.
  void setError(const std::optional<QString>& error);
  // Reveals or hides the help text, as the info button does.
  void setShowInfo(bool show);
  bool showInfo() const { return m_showInfo; }
  bool isFocused() const { return m_isFocused; }
  ValidatedFieldLine line() const;

  PlainInputField* input() const { return m_input; }
  SymbolButton* infoButton() const { return m_infoButton; }
  QWidget* headerRow() const { return m_header; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void charState(int count, bool editing);
  // Shows the line due now; a change of the field's height moves over `heightMs` (at once for 0).
  void refresh(int heightMs = 0, QEasingCurve::Type heightCurve = QEasingCurve::Linear);
  // The height of the box under the input once the fades have ended.
  int linesHeight() const;
  void restyle();
  Options m_options;
  std::optional<QString> m_error;
  bool m_showInfo = false;
  bool m_isFocused = false;
  int m_count = 0;
  QWidget* m_header = nullptr;
  QLabel* m_label = nullptr;
  SymbolButton* m_infoButton = nullptr;
  PlainInputField* m_input;
  ThemedInputField* m_chrome;
  QWidget* m_lines;
  QVariantAnimation* m_linesMotion;
  QLabel* m_errorText;
  CharCountBadge* m_counter;
  QLabel* m_helpText;
  OpacityFade* m_errorFade;
  OpacityFade* m_counterFade;
  OpacityFade* m_helpFade;
};

}  // namespace Wendrift
