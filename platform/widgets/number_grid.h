#pragma once
// A numbered grid of LED cells (the CD player's tracks): cells numbered from
// 1, laid out in rows, each lit or dark; a dark cell glows faintly in the
// grid's colour. Each cell may carry a hint (a track's title).
#include <QColor>
#include <QStringList>
#include <QWidget>
#include <cstdint>

namespace velmaro {

class NumberGrid : public QWidget {
    Q_OBJECT
public:
    explicit NumberGrid(int cells, int columns, QWidget* parent = nullptr);
    int cellCount() const { return cells_; }
    // Bit i lights cell i (numbered i + 1).
    void setLit(uint32_t mask);
    uint32_t lit() const { return lit_; }
    bool cellLit(int i) const { return i >= 0 && i < cells_ && (lit_ >> i & 1u) != 0; }
    void setColors(const QColor& led, const QColor& background);
    QColor color() const { return led_; }
    void setHints(const QStringList& hints);
    QRect cellRect(int i) const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    int cells_, columns_;
    uint32_t lit_ = 0;
    QColor led_{0, 255, 255}, background_{Qt::black};
    QStringList hints_;
};

}  // namespace velmaro
