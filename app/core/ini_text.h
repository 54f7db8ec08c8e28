#pragma once
// A read-only reader of Windows profile text ("[section]" lines, "key=value"
// lines): the whole file is read once. Section and key names are matched
// without regard to (ASCII) case; names and values are trimmed of blanks;
// lines beginning with ";" are comments; of a key given twice the first
// counts. Text is UTF-8; a line that is not UTF-8 is read as Latin-1, so an
// old file written in a Windows code page still shows its accents.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/utf8_text.h"

namespace velmaro {

class TIniText {
public:
    TIniText() = default;
    static TIniText FromText(std::string_view text);
    // A missing or unreadable file reads as an empty one.
    static TIniText FromFile(const std::filesystem::path& path);

    // The default for a missing section or key.
    std::string ReadString(std::string_view section, std::string_view key, const std::string& def) const;
    // The default also for a value that is not a decimal int32.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    bool HasSection(std::string_view section) const;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace velmaro
