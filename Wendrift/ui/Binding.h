#pragma once
#include <functional>
#include <utility>

#include <WendriftKit/Observable.h>

namespace Wendrift {

// A two-way binding to a value its owner keeps: the view reads it with get() and writes the
// user's changes back with set(). Cheap to copy; the owner must outlive every copy.
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(const T&)> set;

  // A binding to an observable the owner keeps.
  static Binding to(WendriftKit::Observable<T>& value) {
    return Binding{[&value] { return value.get(); }, [&value](const T& v) { value.set(v); }};
  }
  // A binding to a plain variable.
  static Binding to(T& value) {
    return Binding{[&value] { return value; }, [&value](const T& v) { value = v; }};
  }
};

}  // namespace Wendrift
