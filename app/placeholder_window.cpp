/*
 * Builds a fixed 400 by 120 window around one centred label; label and layout are children of the
 * window, so Qt deletes them with it.
 */
#include "app/placeholder_window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmaro {

TPlaceholderWindow::TPlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Zozev Uzir"));
    setFixedSize(400, 120);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Velmaro"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}  // namespace velmaro
