#pragma once
// The stereo indicator: two lamps, the second lit for stereo; all dark when
// disabled.
#include <QColor>
#include <QWidget>

namespace velmaro {

class LedMode : public QWidget {
    Q_OBJECT
public:
    explicit LedMode(QWidget* parent = nullptr);
    void setStereo(bool stereo);
    bool stereo() const { return stereo_; }
    void setColors(const QColor& led, const QColor& inactive, const QColor& background);
    // Which lamps are lit now: the first for any file, the second for stereo.
    bool lampLit(int i) const;
    QSize sizeHint() const override { return {40, 16}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    bool stereo_ = false;
    QColor led_{255, 0, 0}, inactive_{64, 0, 0}, background_{Qt::black};
};

}  // namespace velmaro
