#pragma once
// Ports for the standard dialogs and the desktop shell. Controllers take them
// as references, so they stay free of Qt: the program passes the Qt ones
// (qt_dialogs.h), tests the recording fakes (tests/support/ui/dialog_fakes.h).
// Every call is made on the main thread and may block while the user answers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmaro {

struct TFileDialogOptions {
    std::string Title;
    // Pairs of description and patterns separated by "|", patterns by ";":
    // "Playlist Files (*.lst)|*.lst|Playlist Files (*.m3u)|*.m3u".
    std::string Filter;
    int FilterIndex = 1;  // 1-based
    std::string InitialDir;
    std::string FileName;
    // Save: added to a name typed without an extension ("eq", no dot).
    std::string DefaultExt;
    bool OverwritePrompt = false;  // save: ask before replacing a file
};

struct TFileDialogResult {
    std::string FileName;
    int FilterIndex = 1;  // the filter chosen, 1-based
};

class DialogPort {
public:
    virtual ~DialogPort() = default;
    // nullopt when the user cancels.
    virtual std::optional<TFileDialogResult> OpenFile(const TFileDialogOptions& o) = 0;
    virtual std::optional<TFileDialogResult> SaveFile(const TFileDialogOptions& o) = 0;
    // A one-line text box; cancelling returns value unchanged.
    virtual std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& value) = 0;
    // The same box for callers that must tell a cancel from an unchanged
    // answer: nullopt when cancelled.
    virtual std::optional<std::string> InputQuery(const std::string& caption, const std::string& prompt,
                                                  const std::string& value) = 0;
    // A colour (red in the low byte); nullopt when cancelled.
    virtual std::optional<int32_t> PickColor(int32_t initial) = 0;
};

class ShellPort {
public:
    virtual ~ShellPort() = default;
    // Opens a URL or a local document with the desktop's handler.
    virtual bool Open(const std::string& urlOrPath) = 0;
};

// Splits a dialog filter into its (description, patterns) pairs; a pair
// without patterns is dropped.
inline std::vector<std::pair<std::string, std::vector<std::string>>> SplitDialogFilter(const std::string& filter) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : filter) {
        if (c == '|') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::vector<std::string> patterns;
        std::string p;
        for (char c : parts[i + 1] + ";") {
            if (c == ';') {
                if (!p.empty()) patterns.push_back(p);
                p.clear();
            } else if (c != ' ') {
                p += c;
            }
        }
        if (!patterns.empty()) out.emplace_back(parts[i], std::move(patterns));
    }
    return out;
}

}  // namespace velmaro
