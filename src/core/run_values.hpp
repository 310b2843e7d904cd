#pragma once
// Values that live for one run of the program and are made once, on first
// use, by the module that owns their type: the services of a run carry them
// without having to name every module's types (a module above the seam owns
// its own). Each set of services has its own, so no two tests share one.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace morvane::core {

class RunValues {
 public:
  // The run's T, default-constructed by the first caller; callers at the same
  // time get the same one. It lives as long as these values.
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<void>& slot = values_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace morvane::core
