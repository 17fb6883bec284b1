// Where the input controller records correction failures and samples: the error log and its
// reports. Kept as a small interface so the controller is tested without files or a network.
#pragma once

#include <string>

namespace sorim {

class CorrectionLog {
 public:
  virtual ~CorrectionLog() = default;
  // A failure of one correction: its kind ("spell"), the engine's raw name, the model ("-" when
  // none) and the problem shown to the user.
  virtual void record(std::string type, std::string engine, std::string model,
                      std::string problem) = 0;
  // A recent correction, kept in memory only, for a problem report the user chooses to send.
  virtual void addSample(std::string original, std::string corrected) = 0;
};

}  // namespace sorim
