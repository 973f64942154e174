#pragma once

#include <QWidget>

#include <memory>

#include "connections/ConnectionModal.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QPlainTextEdit;
class QAbstractButton;

namespace Wendrift {

class CharCountBadge;
class GlowDot;
class OverflowText;
class MenuPicker;
class PillButton;
class SQLEditor;
class PlainInputField;
class ValidatedField;

// The connection editor sheet: the modal scaffold with its header, the "Connection" section and
// URI row, "Security & pooling" (TLS mode, root certificate, max connections), the advanced block
// (session defaults and the SQL run on connect) and the footer with the test row and the save.
// Every rule lives in ConnectionModal; this view shows it and hands it the user's edits.
// Main thread only.
class ConnectionModalView : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionModalView(ConnectionModal modal, QWidget* parent = nullptr);
  ~ConnectionModalView() override;

  ConnectionModal& modal() { return *m_modal; }
  // Whether anything differs from what the editor opened with: a stray click must not lose it.
  bool holdsEdits() const;
  // Shows the value's state in every widget.
  void refresh();
  // What a refresh brings up to date, section by section.
  void refreshConnectionSection();
  void refreshSecuritySection();
  void refreshAdvanced();
  void refreshFooter();

  ValidatedField* field(const QString& key) const;
  PlainInputField* passwordInput() const;
  PillButton* saveButton() const { return m_saveButton; }
  QAbstractButton* chooseFileButton() const;
  MenuPicker* sslModePicker() const { return m_sslPicker; }
  SQLEditor* setupSQLEditor() const { return m_setupEditor; }
  // The footer's save error, shown in place of the test row while set.
  OverflowText* saveErrorText() const { return m_saveError; }

 private:
  QWidget* buildHeader();
  QWidget* buildConnectionSection();
  // The connection section's parts.
  void addAddressFields(QVBoxLayout& column, QWidget* card);
  QVBoxLayout* passwordBlock(QWidget* card);
  QWidget* uriRow(QWidget* card);
  QWidget* buildSecuritySection();
  // The security section's parts.
  QHBoxLayout* sslModeRow(QWidget* card);
  QWidget* certificateBlock(QWidget* card);
  QHBoxLayout* poolSizeRow(QWidget* card);
  QWidget* buildAdvanced();
  QWidget* buildFooter();
  void edited();
  void chooseRootCAFile();

  std::unique_ptr<ConnectionModal> m_modal;
  // The editable values the editor opened with, for holdsEdits.
  QStringList m_initialTexts;
  QStringList currentTexts() const;
  QLabel* m_title = nullptr;
  QLabel* m_subtitle = nullptr;
  QHash<QString, ValidatedField*> m_fields;
  PlainInputField* m_secure = nullptr;
  PlainInputField* m_clear = nullptr;
  QAbstractButton* m_eye = nullptr;
  CharCountBadge* m_passwordBadge = nullptr;
  QLabel* m_uri = nullptr;
  MenuPicker* m_sslPicker = nullptr;
  QLabel* m_sslExplanation = nullptr;
  QWidget* m_certificateBlock = nullptr;
  QWidget* m_certificateDivider = nullptr;
  QLabel* m_loadedBadge = nullptr;
  PillButton* m_chooseButton = nullptr;
  PillButton* m_clearButton = nullptr;
  QPlainTextEdit* m_rootCAEditor = nullptr;
  QLabel* m_rootCAPlaceholder = nullptr;
  QLabel* m_rootCAError = nullptr;
  QAbstractButton* m_minus = nullptr;
  QAbstractButton* m_plus = nullptr;
  QLabel* m_poolValue = nullptr;
  QAbstractButton* m_advancedToggle = nullptr;
  QWidget* m_advancedBlock = nullptr;
  QHash<int, ValidatedField*> m_sessionFields;
  SQLEditor* m_setupEditor = nullptr;
  CharCountBadge* m_setupCount = nullptr;
  QWidget* m_statusTest = nullptr;
  QWidget* m_idleDot = nullptr;
  GlowDot* m_glow = nullptr;
  QLabel* m_testText = nullptr;
  OverflowText* m_testFailure = nullptr;
  OverflowText* m_saveError = nullptr;
  PillButton* m_testButton = nullptr;
  PillButton* m_saveButton = nullptr;
  bool m_refreshing = false;
};

}  // namespace Wendrift
