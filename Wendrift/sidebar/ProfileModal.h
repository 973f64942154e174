#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "records/Profile.h"
#include "ui/theme/ThemeHolder.h"

class QLabel;
class QAbstractButton;

namespace Wendrift {

class AppModel;
class PillButton;
class PlainInputField;

// The profile editor: name (24 characters), one of eight accent swatches and the default
// connection (a saved connection or the app default). It hands the values to `onSave`; the
// owner saves them through the model. Main thread only.
class ProfileModal : public QWidget {
  Q_OBJECT
 public:
  static constexpr const std::array<std::uint32_t, 8>& kSwatches = kAvatarColors;
  ProfileModal(AppModel& model, std::optional<Profile> existing,
               std::function<void(const QString&, std::uint32_t, const std::optional<QString>&)> onSave,
               std::function<void()> onClose, QWidget* parent = nullptr);

  QString name() const { return m_name; }
  std::optional<QString> defaultConnection() const { return m_defaultConnection; }
  void setDefaultConnection(const std::optional<QString>& connectionID);
  void selectSwatch(std::uint32_t hex);
  QString connectionLabel() const;
  bool holdsEdits() const;
  // The default connection's searchable popup: the app default (while nothing is searched), then
  // the connections whose name matches.
  void showConnectionPicker();
  QWidget* connectionPicker() const { return m_connectionPicker; }
  void save();
  PlainInputField* nameField() const { return m_field; }
  QLabel* counter() const { return m_counter; }

 private:
  void refresh();
  AppModel& m_model;
  std::optional<Profile> m_existing;
  std::function<void(const QString&, std::uint32_t, const std::optional<QString>&)> m_onSave;
  std::function<void()> m_onClose;
  QString m_name;
  std::uint32_t m_selectedHex;
  std::optional<QString> m_defaultConnection;
  PlainInputField* m_field = nullptr;
  QLabel* m_counter = nullptr;
  QAbstractButton* m_connectionButton = nullptr;
  QPointer<QWidget> m_connectionPicker;
  PillButton* m_primary = nullptr;
  QList<QAbstractButton*> m_swatches;
};

}  // namespace Wendrift
