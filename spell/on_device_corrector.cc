#include "spell/on_device_corrector.h"

namespace sorim::OnDeviceCorrector {

bool isAvailable() { return false; }

EngineResult correct(std::string_view) {
  return SpellError::unavailable("기기 내 모델을 쓸 수 없습니다");
}

}  // namespace sorim::OnDeviceCorrector
