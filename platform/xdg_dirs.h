#pragma once
// The per-user base folders of the XDG base-directory rules, and our folders inside them.
// A variable that is unset, empty or relative is ignored (the rules say so) and the default under
// $HOME is used. Example: with XDG_DATA_HOME unset and HOME=/home/a, dataFolder() is
// /home/a/.local/share/sorim.

#include <filesystem>

namespace sorim::xdg {

std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache

// Our folders: <dataHome>/sorim (user dictionary, error log), <configHome>/sorim (settings).
std::filesystem::path dataFolder();
std::filesystem::path configFolder();

}  // namespace sorim::xdg
