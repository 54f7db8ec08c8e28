#pragma once
// The transport buttons of the skinned windows: a dark key with a glyph in
// LED colours, lighter while hovered, pressed in while held, dim while
// disabled. The glyphs are drawn, so they stay sharp at any size.
#include <QAbstractButton>
#include <QColor>

namespace velmaro {

class BmpButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { Play, Pause, Stop, Previous, Next, Open, Playlist, Eject, Power, Text };
    explicit BmpButton(Glyph glyph, QWidget* parent = nullptr);
    void setGlyph(Glyph g);
    Glyph glyph() const { return glyph_; }
    void setGlyphColor(const QColor& c);
    QSize sizeHint() const override { return {34, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Glyph glyph_;
    QColor glyphColor_{0, 255, 255};
    bool hover_ = false;
};

}  // namespace velmaro
