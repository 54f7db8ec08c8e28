#pragma once
// What every skinned player window shares: a borderless window of fixed size
// that the left button drags by its face, cut to the skin's mask, painted
// with the brushed-metal face and the maker's plate, with captions and keys
// made alike. A window built on it adds only its own layout.
#include <QImage>
#include <QLabel>
#include <QRectF>
#include <QWidget>
#include <vector>

#include "platform/ui/skin_face.h"
#include "platform/widgets/bmp_button.h"
#include "platform/widgets/power_switch.h"
#include "platform/widgets/wheel.h"
#include "platform/widgets/window_drag.h"

namespace velmaro {

class SkinnedWindow : public QWidget {
    Q_OBJECT
public:
    // Cuts away the mask's white pixels, the mask fitted to the window's
    // size (one mask serves windows of slightly different sizes). False, and
    // the window stays rectangular, when mask is null.
    bool setSkinMask(const QImage& mask);

    // The face moves the borderless window.
    WindowDrag* Drag;

    // Keys of one size side by side, each gap pixels right of the one before.
    class KeyRow {
    public:
        // The first key stands gap pixels right of x, unless told otherwise.
        KeyRow(SkinnedWindow& w, int x, int y, QSize keySize, int gap) : w_(w), x_(x), y_(y), size_(keySize), gap_(gap) {}
        BmpButton* add(BmpButton::Glyph g, const char* hint) { return add(g, hint, gap_); }
        BmpButton* add(BmpButton::Glyph g, const char* hint, int gapBefore);
        int gap() const { return gap_; }

    private:
        SkinnedWindow& w_;
        int x_, y_;
        QSize size_;
        int gap_;
    };

protected:
    SkinnedWindow(const QSize& size, const QString& title, Qt::WindowFlags flags, QWidget* parent);

    // A caption on the face in the face's font; the pointer passes through it.
    QLabel* caption(const QString& text, const QRect& r, int px = 8, Qt::Alignment a = Qt::AlignCenter);
    // A key at r; hint may be null.
    BmpButton* key(BmpButton::Glyph g, const char* hint, const QRect& r);
    BmpButton* textKey(const QString& text, const char* hint, const QRect& r);

    // The power switch at the face's upper left with its caption below.
    PowerSwitch* addPowerSwitch();
    // The knob at the face's lower left with its caption below.
    Wheel* addVolumeWheel(const char* hint, const QString& text);

    // The display panel painted on the face; none while its rectangle is empty.
    TSkinPanel& facePanel() { return panel_; }
    const TSkinPanel& facePanel() const { return panel_; }
    // A line of the maker's plate, written in the face's caption colour.
    struct TPlateLine {
        QString text;
        QRectF rect;
        int px;
        qreal letterSpacing;
    };
    void setNamePlate(std::vector<TPlateLine> lines) { plate_ = std::move(lines); }

    void paintEvent(QPaintEvent*) override;

private:
    // Captions beside the display panel, in the plate's colour.
    static void setFaceCaptionColor(QLabel* label);

    TSkinPanel panel_{QRect()};
    std::vector<TPlateLine> plate_;
};

}  // namespace velmaro
