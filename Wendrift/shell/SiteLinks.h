#pragma once

#include <QUrl>

namespace Wendrift {

// The product website's pages. The base address is a build setting (https only); an empty or
// refused base hides the links.
struct SiteLinks {
  static QUrl base();
  static bool isAvailable() { return base().isValid(); }
  static QUrl website() { return base(); }
  static QUrl docs() { return page("/docs"); }
  static QUrl support() { return page("/support"); }
  static QUrl issue() { return page("/issue"); }
  static QUrl review() { return page("/review"); }
  // The base of a build value: none unless an https URL with a host.
  static QUrl parseBase(const QString& value);

 private:
  static QUrl page(const char* path);
};

}  // namespace Wendrift
