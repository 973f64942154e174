#include "ui/ThemeWatch.h"

#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

void onThemeChange(QObject* context, std::function<void()> restyle) {
  ThemeHolder& theme = ThemeHolder::shared();
  theme.palette.subscribe(context, restyle);
  theme.profileAccentHex.subscribe(context, restyle);
  theme.highlightMode.subscribe(context, restyle);
  theme.highlightHex.subscribe(context, restyle);
  theme.fontScale.subscribe(context, std::move(restyle));
}

}  // namespace Wendrift
