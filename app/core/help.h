#pragma once
// The program's help: a short HTML page per window under the assets' "help"
// folder, opened in the desktop's browser. A page that is missing does
// nothing; a page that no program of the desktop can show is said in a box.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/dialog_ports.h"

namespace velmaro {

inline constexpr char kMainWindowHelp[] = "main-window.html";
inline constexpr char kCompactPanelHelp[] = "compact-panel.html";
inline constexpr char kEqualizerHelp[] = "equalizer.html";
inline constexpr char kPlaylistEditorHelp[] = "playlist-editor.html";
inline constexpr char kPreferencesHelp[] = "preferences.html";

// Opens helpFolder / page through the shell; false when there is no such
// file or the shell refused it. A refusal (the page is there, but the desktop
// has nothing to show it with) goes to report with its text.
bool OpenHelpPage(ShellPort& shell, const std::filesystem::path& helpFolder, const std::string& page,
                  const std::function<void(const std::string&)>& report = nullptr);

// What the box says when the shell refused to show the help page at where.
std::string HelpViewerMissingText(const std::string& where);

}  // namespace velmaro
