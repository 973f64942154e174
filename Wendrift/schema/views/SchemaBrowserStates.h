#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace Wendrift {

// The full-area states of the schema browser and the list's no-match state. Each follows the
// theme; every text from the server is shown as plain text. Main thread only.

// "No connection", its hint and "Manage connections" (which runs `openConnections`).
QWidget* makeSchemaNoConnectionState(std::function<void()> openConnections, QWidget* parent = nullptr);
// A plain widget with the size hints of the "No connection" state, which stands in for it in the
// page's stack until the state first shows: the state's labels and button set the page's minimum
// size, and building and measuring them cost every page opened. The sizes are measured once per
// font and scale for the process.
QWidget* makeSchemaNoConnectionStandIn(QWidget* parent);
// An indeterminate indicator 40 points high in `textMuted` over loading dots in `textMuted2`.
QWidget* makeSchemaLoadingState(QWidget* parent = nullptr);

// "Couldn't load schema", the error text (at most 380 points wide) and "Retry".
class SchemaErrorState : public QWidget {
  Q_OBJECT
 public:
  SchemaErrorState(std::function<void()> retry, QWidget* parent = nullptr);
  void setErrorText(const QString& text);
  QString errorText() const;

 private:
  QLabel* m_text;
};

// "No tables match “<filter>”" and "Clear filter".
class SchemaNoMatchState : public QWidget {
  Q_OBJECT
 public:
  SchemaNoMatchState(std::function<void()> clearFilter, QWidget* parent = nullptr);
  void setFilter(const QString& filter);
  QString message() const;

 private:
  QLabel* m_message;
};

// The text of the no-match state for `filter` as typed.
QString noMatchText(const QString& filter);

}  // namespace Wendrift
