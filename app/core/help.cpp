/*
 * Finds a help page on disk and asks the desktop to open it, reporting only a refusal by the
 * shell.
 */
#include "app/core/help.h"

#include <system_error>

namespace velmaro {

bool OpenHelpPage(ShellPort& shell, const std::filesystem::path& helpFolder, const std::string& page,
                  const std::function<void(const std::string&)>& report) {
    if (helpFolder.empty() || page.empty()) return false;
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(helpFolder / page, ec);
    // Both calls use the error code, so a bad path gives false instead of an exception; a folder
    // is turned down too.
    if (ec || !std::filesystem::is_regular_file(file, ec)) return false;
    if (shell.Open(file.string())) return true;
    if (report) report(HelpViewerMissingText(file.string()));
    return false;
}

std::string HelpViewerMissingText(const std::string& where) {
    return "The help page \"" + where + "\" cannot be shown: no program to open it was found.";
}

}  // namespace velmaro
