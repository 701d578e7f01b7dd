#pragma once
// A combo box of colours: each item a swatch and a name carrying its QColor, optionally ended
// by a "More..." entry that lets the operator pick any colour. Index signals are re-emitted
// with the colour.
#include <QColor>
#include <QComboBox>

#define COLOR_COMBO_SWATCH 12           // px, square icon of each colour item

class QColorComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit QColorComboBox(QWidget* parent = nullptr);

    int colorCount() const;
    QColor color(int index) const;
    QColor currentColor() const;
    void setCurrentColor(const QColor& color);
    void insertColor(int index, const QColor& color, const QString& name);
    bool isColorDialogEnabled() const { return m_colorDialog; }
    void setColorDialogEnabled(bool enabled = true);
    void setStandardColors();
    QSize sizeHint() const override;

signals:
    void activated(QColor color);
    void highlighted(QColor color);

public slots:
    void emitActivatedColor(int index);
    void emitHighlightedColor(int index);

protected:
    bool event(QEvent* event) override;

private:
    bool isMoreEntry(int index) const { return m_colorDialog && index == count() - 1; }

    QColor m_lastActivated;
    int m_userColors = 0;
    bool m_colorDialog = false;
};
