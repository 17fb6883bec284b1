// The windows the input menu opens. A front end with a window toolkit implements these; without
// one they may do nothing but say so in the log.
#pragma once

namespace sorim {

class AppWindows {
 public:
  virtual ~AppWindows() = default;
  virtual void showAISettings() = 0;
  virtual void runProblemReport() = 0;
  virtual void showAbout() = 0;
};

}  // namespace sorim
