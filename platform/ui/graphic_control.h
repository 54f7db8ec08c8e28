#pragma once
// The control bases of the displays.
//
// A control keeps its whole picture in an image of its own size. It composes
// that picture outside paint events: `Paint` runs when the picture is out of
// date (after Invalidate, when the next paint event or a reader asks for it),
// and `DrawNow` draws at once on the picture from a data update, the way the
// displays draw straight onto the screen. The paint event itself only copies
// the picture, so painting never recomputes a display.
//
// Everything here runs on the main thread.
#include <functional>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include "platform/core/component.h"
#include "platform/ui/bevel.h"
#include "platform/ui/colors.h"
#include "platform/ui/dib_canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/screen_writer.h"

namespace velmaro {

enum TMouseButton { mbLeft, mbRight, mbMiddle };

class TMMGraphicControl : public QWidget, public TComponent, public IScreenSource {
public:
    explicit TMMGraphicControl(QWidget* parent = nullptr);
    ~TMMGraphicControl() override;

    // Bounds in the parent's coordinates. Descendants override SetBounds to
    // enforce a minimum size or relayout; every size change goes through it,
    // including those a Qt layout makes.
    virtual void SetBounds(int left, int top, int width, int height);
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetWidth(int w) { SetBounds(Left(), Top(), w, Height()); }
    void SetHeight(int h) { SetBounds(Left(), Top(), Width(), h); }
    TRect ClientRect() const { return {0, 0, Width(), Height()}; }

    TColor Color() const { return color_; }
    void SetColor(TColor c);
    // The colour of the parent control or window (scale areas are filled with it).
    TColor ParentColor() const;

    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    // The control's own visibility flag: a control not yet shown, or whose
    // window is not shown, still counts as visible until it is hidden.
    bool Visible() const;

    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v) { showHint_ = v; }

    QFont& Font() { return font_; }
    TColor FontColor() const { return fontColor_; }
    void SetFontColor(TColor c) { fontColor_ = c; }

    // The picture is out of date: it is composed again before it is shown.
    void Invalidate();
    // Composes the picture now.
    void Repaint();
    // The control's picture, composed first when out of date.
    const QImage& Picture();
    TColor PicturePixel(int x, int y) { return PixelToColor(Picture().pixel(x, y)); }


    // Mouse events in client coordinates.
    virtual void MouseDown(TMouseButton /*button*/, Qt::KeyboardModifiers /*shift*/, int /*x*/, int /*y*/) {}
    virtual void MouseMove(Qt::KeyboardModifiers /*shift*/, int /*x*/, int /*y*/) {}
    virtual void MouseUp(TMouseButton /*button*/, Qt::KeyboardModifiers /*shift*/, int /*x*/, int /*y*/) {}
    // Where the mouse was last seen, in client coordinates.
    TPoint CursorPos() const { return cursorPos_; }
    // Keeps the mouse inside r (client coordinates) while a button is held;
    // an empty rectangle frees it. Qt grabs the mouse for the pressed widget,
    // so only the rectangle is kept, for the handlers that clamp to it.
    void ClipCursor(const TRect& r) { cursorClip_ = r; }
    const TRect& CursorClip() const { return cursorClip_; }

protected:
    // Composes the whole picture. p paints on the picture.
    virtual void Paint(QPainter& p);
    // Draws on the picture at once (outside Paint) and schedules the copy to
    // the screen; inside Paint, fn gets Paint's own painter.
    void DrawNow(const std::function<void(QPainter&)>& fn);
    // Copies img onto the picture at (left, top), as DrawNow would draw it,
    // without a painter when none is active (the displays do it every tick).
    // With part, only that part of img is copied, to the place it has in the
    // whole image.
    void CopyToPicture(const QImage& img, int left, int top);
    void CopyToPicture(const QImage& img, int left, int top, const QRect& part);
    // The same, when only the pixels in changed (img coordinates) differ from
    // what the screen shows: the whole part goes to the picture, only
    // changed to the screen.
    void CopyToPicture(const QImage& img, int left, int top, const QRect& part, const QRegion& changed);
    // As CopyToPicture, but only the rectangle around the pixels that differ
    // from the picture is copied and shown (a meter's bar moves a few spots
    // per update); nothing when img is already there.
    void CopyChangesToPicture(const QImage& img, int left, int top);
    // Has the screen move the part r of an up-to-date picture dy rows down,
    // as a display that scrolls its history does, so only the rows drawn
    // anew travel to the display server. The picture itself is not moved:
    // r is owed, and the copies the caller makes to the picture pay off what
    // they cover. What is still owed is settled (settle copies all of r from
    // where the caller keeps it) before anything reads the picture there,
    // paints it or draws on it. Returns false, moving nothing, while the
    // picture waits for a full composition (the caller then copies it whole).
    bool ScrollPicture(const QRect& r, int dy, std::function<void()> settle);
    // The colour change notification; repaints by default.
    virtual void ColorChanged() { Invalidate(); }

    void paintEvent(QPaintEvent* e) override;
    // The picture, for the copies that go straight to the window.
    const QImage& ScreenFace(const QRect& part) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Copies the part of img to the picture without a painter; the part it
    // copied, in control coordinates, empty when none.
    QRect CopyPixelsToPicture(const QImage& img, int left, int top, const QRect& part);
    void EnsurePictureSize();
    void Compose();
    // Runs the pending settle, if part of the picture is owed.
    void SettlePicture();

    QImage picture_;
    QRegion owed_;
    std::function<void()> settle_;
    QPainter* activePainter_ = nullptr;
    bool dirty_ = true;
    QSize knownSize_;
    TColor color_ = clBtnFace;
    bool enabled_ = true;
    bool showHint_ = false;
    QFont font_;
    TColor fontColor_ = clBlack;
    TPoint cursorPos_;
    TRect cursorClip_;
};

// A graphic control with a bevel and an off-screen DIB canvas of the size of
// its drawing area.
class TMMDIBGraphicControl : public TMMGraphicControl {
public:
    explicit TMMDIBGraphicControl(QWidget* parent = nullptr);

    TMMBevel& Bevel() { return bevel_; }
    const TMMBevel& Bevel() const { return bevel_; }
    int BevelExtend() const { return bevel_.BevelExtend(); }

    TMMDIBCanvas& DIBCanvas() { return dib_; }
    const TMMDIBCanvas& DIBCanvas() const { return dib_; }

    // Colour depth of the canvases: 8 or 24; others raise EMMDIBError.
    int BitsPerPixel() const { return dib_.BitsPerPixel(); }
    virtual void SetBitsPerPixel(int bits);

    // A picture drawn as the background instead of Color.
    const QImage& BackGroundDIB() const { return background_; }
    void SetBackGroundDIB(const QImage& img);
    bool UseBackGroundDIB() const { return useBackground_; }
    void SetUseBackGroundDIB(bool v);

protected:
    // The bounds or the bevel changed: recompute the layout. The default
    // repaints.
    virtual void BoundsChanged() { Invalidate(); }
    // Fills the DIB canvas with the background picture when one is used,
    // else with Color.
    void DIBClearBackground();
    // Copies the DIB canvas to dst (control coordinates) on the picture;
    // with part, only that part of the canvas.
    void CopyDIBToPicture(int left, int top);
    void CopyDIBToPicture(int left, int top, const QRect& part);
    void CopyDIBToPicture(int left, int top, const QRect& part, const QRegion& changed);
    void CopyDIBChangesToPicture(int left, int top) { CopyChangesToPicture(DIBCanvas().Image(), left, top); }

private:
    TMMBevel bevel_;
    TMMDIBCanvas dib_;
    QImage background_;
    bool useBackground_ = false;
};

}  // namespace velmaro
