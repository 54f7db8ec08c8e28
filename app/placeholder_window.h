#pragma once
// An empty stand-in for the main player window, shown until the player's
// own window takes its place.
#include <QWidget>

namespace velmaro {

class TPlaceholderWindow final : public QWidget {
public:
    explicit TPlaceholderWindow(QWidget* parent = nullptr);
};

}  // namespace velmaro
