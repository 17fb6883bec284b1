// A settings file store that counts its checks of the file for other processes' changes (one
// stat each), for tests and benchmarks of how often the key path looks at the file.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/defaults_store.h"

namespace sorim::testing {

class CountingDefaults : public platform::FileDefaultsStore {
 public:
  using FileDefaultsStore::FileDefaultsStore;
  mutable std::atomic<int64_t> checks = 0;

 protected:
  platform::FileStamp stampNow() const override {
    ++checks;
    return FileDefaultsStore::stampNow();
  }
};

}  // namespace sorim::testing
