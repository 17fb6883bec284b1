/*
 * Builds an alert with one button and no form fields.
 */
#include "app/windows/alert.h"

namespace sorim {

Alert notice(std::string message, std::string informativeText) {
  return {std::move(message), std::move(informativeText), {"확인"}, {}};
}

}  // namespace sorim
