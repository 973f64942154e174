#include "sidebar/ProfileSheetPresenter.h"

#include "model/AppModel.h"

namespace Wendrift {

ProfileSheetPresenter::ProfileSheetPresenter(AppModel& model, WindowState& window, QWidget* root)
    : SheetPresenter(model, window, root,
                     Hooks{[&model]() -> std::optional<QString> {
                             const auto& sheet = model.profileSheet.get();
                             return sheet ? std::optional<QString>(sheet->id) : std::nullopt;
                           },
                           [&model] { model.profileSheet.set(std::nullopt); }, [this] { return build(); },
                           [](QWidget* view) { return static_cast<ProfileModal*>(view)->holdsEdits(); }}) {
  model.profileSheet.subscribe(this, [this] { update(); });
}

QWidget* ProfileSheetPresenter::build() {
  const std::optional<ProfileSheet>& sheet = m_model.profileSheet.get();
  AppModel* model = &m_model;
  const std::optional<QString> id = sheet->existing ? std::optional<QString>(sheet->existing->id) : std::nullopt;
  return new ProfileModal(
      m_model, sheet->existing,
      [model, id](const QString& name, std::uint32_t accent, const std::optional<QString>& connection) {
        model->saveProfile(id, name, accent, connection);
      },
      [model] { model->profileSheet.set(std::nullopt); });
}

}  // namespace Wendrift
