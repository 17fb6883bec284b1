// The desktop around the input method: opening a file in the user's default application and
// naming an application by its identifier.
// Example: workspace.applicationName("org.gnome.TextEditor") == "텍스트 편집기".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorim::platform {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens the file in the default application for it; false when that could not be started.
  virtual bool open(const std::filesystem::path& file) = 0;
  // The display name of the application with this identifier; none when no application is
  // known by it.
  virtual std::optional<std::string> applicationName(const std::string& identifier) = 0;
};

// xdg-open (started directly, never through a shell) and the desktop entries of installed
// applications.
class DesktopWorkspace : public Workspace {
 public:
  bool open(const std::filesystem::path& file) override;
  std::optional<std::string> applicationName(const std::string& identifier) override;
};

}  // namespace sorim::platform
