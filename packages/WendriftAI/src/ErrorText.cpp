#include "WendriftAI/ErrorText.h"


#include "WendriftKit/TextUtilities.h"
#include "WendriftKit/UserFacingError.h"

namespace WendriftAI {

using WendriftKit::UserFacingError;

QString userMessage(const std::exception& error) {
  if (const auto* userFacing = dynamic_cast<const UserFacingError*>(&error)) {
    if (const auto& description = userFacing->errorDescription()) return *description;
    return UserFacingError::genericDescription();
  }
  const QString what = QString::fromUtf8(error.what());
  return what.isEmpty() ? UserFacingError::genericDescription() : what;
}

QString userMessage(std::exception_ptr error) {
  if (!error) return UserFacingError::genericDescription();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return userMessage(caught);
  } catch (...) {
    return UserFacingError::genericDescription();
  }
}

namespace {

bool isBreak(QStringView character) {
  return character == u" " || character == u"\t" || character == u"\r" || character == u"\n" ||
         character == u"\r\n";
}

}  // namespace

QString cleanProviderMessage(const QString& message) {
  constexpr std::size_t kMaxCharacters = 300;
  QString text = WendriftKit::trimmedWhiteSpaceAndNewlines(message);
  {
    const auto characters = WendriftKit::graphemeClusters(text);
    if (characters.size() > 1 && characters.front() == u"\"" && characters.back() == u"\"") {
      text = WendriftKit::trimmedWhiteSpaceAndNewlines(QStringView(text).sliced(1, text.size() - 2));
    }
  }
  // Split at spaces, tabs and line breaks (whole characters, so a space carrying a combining mark
  // is not a break), drop the empty pieces, and join with single spaces.
  QString joined;
  joined.reserve(text.size());
  bool pendingSpace = false;
  for (QStringView character : WendriftKit::graphemeClusters(text)) {
    if (isBreak(character)) {
      pendingSpace = !joined.isEmpty();
      continue;
    }
    if (pendingSpace) joined += u' ';
    pendingSpace = false;
    joined += character;
  }
  if (joined.isEmpty()) return joined;
  const QString first = WendriftKit::graphemePrefix(joined, 1);
  const QString result = WendriftKit::uppercased(first) + joined.sliced(first.size());
  const auto characters = WendriftKit::graphemeClusters(result);
  if (characters.size() <= kMaxCharacters) return result;
  const QStringView last = characters[kMaxCharacters - 1];
  const qsizetype keptLength = (last.data() - result.constData()) + last.size();
  return WendriftKit::trimmedHorizontalWhiteSpace(QStringView(result).first(keptLength)) + u'…';
}

}  // namespace WendriftAI
