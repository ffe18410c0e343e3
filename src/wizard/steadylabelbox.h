#pragma once

#include <QSize>
#include <QWidget>

class QLabel;

// Holds one word-wrapped label whose text changes with every report shown (a
// transfer's figures). A label tells its layout of every new text, and the
// whole window is laid out again, every word-wrapped label in it measured;
// the box passes that on only when the label needs another height (or
// another minimum size) at its width, so a new text of the same height costs
// a repaint of the label alone. The label is the box's one child and fills it.
class SteadyLabelBox : public QWidget
{
    Q_OBJECT
public:
    explicit SteadyLabelBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the layout around the box was last told the label needs.
    struct Needs
    {
        int height = -1;
        QSize minimum;
        bool operator==(const Needs& other) const
        {
            return height == other.height && minimum == other.minimum;
        }
    };

    QLabel* label() const;
    Needs needsAt(int width) const;

    Needs m_told;
};
