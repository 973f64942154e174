#include "WendriftKit/UserFacingError.h"

#include <utility>

namespace WendriftKit {

UserFacingError::UserFacingError(std::optional<QString> description)
    : m_description(std::move(description)),
      m_what((m_description ? *m_description : genericDescription()).toUtf8()) {}

const char* UserFacingError::what() const noexcept { return m_what.constData(); }

QString UserFacingError::genericDescription() { return QStringLiteral("The operation couldn’t be completed."); }

}  // namespace WendriftKit
