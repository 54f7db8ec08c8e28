#pragma once
// The program's help: a short HTML page per window under the assets' "help"
// folder, opened in the desktop's browser. A page that is missing does nothing.
#include <filesystem>
#include <string>

#include "platform/ui/dialog_ports.h"

namespace velmaro {

inline constexpr char kMainWindowHelp[] = "main-window.html";
inline constexpr char kCompactPanelHelp[] = "compact-panel.html";
inline constexpr char kEqualizerHelp[] = "equalizer.html";
inline constexpr char kPlaylistEditorHelp[] = "playlist-editor.html";
inline constexpr char kPreferencesHelp[] = "preferences.html";

// Opens helpFolder / page through the shell; false when there is no such
// file or the shell refused it.
bool OpenHelpPage(ShellPort& shell, const std::filesystem::path& helpFolder, const std::string& page);

}  // namespace velmaro
