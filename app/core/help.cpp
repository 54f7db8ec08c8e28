#include "app/core/help.h"

#include <system_error>

namespace velmaro {

bool OpenHelpPage(ShellPort& shell, const std::filesystem::path& helpFolder, const std::string& page) {
    if (helpFolder.empty() || page.empty()) return false;
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(helpFolder / page, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) return false;
    return shell.Open(file.string());
}

}  // namespace velmaro
