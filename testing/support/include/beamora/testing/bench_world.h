#pragma once
// The fixture of a benchmark program: made on first use, ended by Reset
// before main returns (its destructor may need the framework's executors,
// which are gone once static destruction begins). Header-only.

#include <memory>

namespace beamora::testing {

template <typename T>
class BenchWorld {
 public:
  static T& Get() {
    if (!Holder()) Holder() = std::make_unique<T>();
    return *Holder();
  }
  static void Reset() { Holder().reset(); }

 private:
  static std::unique_ptr<T>& Holder() {
    static std::unique_ptr<T> world;
    return world;
  }
};

}  // namespace beamora::testing
