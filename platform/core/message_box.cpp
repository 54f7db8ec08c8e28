/*
 * Keeps one process-wide handler behind a mutex and passes each question to it, or prints the text
 * and picks a default answer.
 */
#include "platform/core/message_box.h"

#include <cstdio>
#include <mutex>

namespace velmaro {
namespace {
std::mutex g_mutex;
MessageBoxHandler g_handler;
}  // namespace

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, unsigned buttons) {
    MessageBoxHandler h;
    {
        std::lock_guard lk(g_mutex);
        // Copied so that the handler runs unlocked and may itself call SetMessageBoxHandler.
        h = g_handler;
    }
    if (h) return h(text, type, buttons);
    std::fprintf(stderr, "%s\n", text.c_str());
    if (buttons & mbOK) return mrOk;
    if (buttons & mbYes) return mrYes;
    return mrCancel;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler h) {
    std::lock_guard lk(g_mutex);
    std::swap(g_handler, h);
    return h;
}

}  // namespace velmaro
