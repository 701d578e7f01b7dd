/*
 * Keeps colours as item data in a combo box and turns its index signals into colour signals. The
 * optional "More..." entry is expected to be the last item, so colorCount() is also the index at
 * which a new colour goes in front of it. An activated index reaches emitActivatedColor, which
 * reads the item's colour or opens the colour dialog and inserts the pick; m_lastActivated holds
 * the latest result for a cancelled dialog to fall back on.
 */
#include "QColorComboBox.h"

#include <QColorDialog>
#include <QEvent>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionComboBox>

QColorComboBox::QColorComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::activated), this, &QColorComboBox::emitActivatedColor);
    connect(this, qOverload<int>(&QComboBox::highlighted), this, &QColorComboBox::emitHighlightedColor);
}

int QColorComboBox::colorCount() const
{
    return m_colorDialog ? count() - 1 : count();
}

QColor QColorComboBox::color(int index) const
{
    // An index out of range, such as the -1 of an empty box, and the "More..." entry both give an
    // invalid colour.
    if (index < 0 || index >= count() || isMoreEntry(index))
        return QColor();
    const QVariant v = itemData(index, Qt::UserRole);
    if (!v.isValid())
        return QColor();
    if (v.metaType() == QMetaType::fromType<QColor>())
        return v.value<QColor>();
    // convert() changes the variant in place, so it works on a copy; a text such as "#ff0000"
    // comes out as red.
    QVariant c = v;
    if (!c.convert(QMetaType::fromType<QColor>()))
        return QColor();
    return c.value<QColor>();
}

QColor QColorComboBox::currentColor() const
{
    return color(currentIndex());
}

void QColorComboBox::setCurrentColor(const QColor& c)
{
    for (int i = 0; i < colorCount(); i++) {
        // Of two equal colours the first is selected; a colour not in the list leaves the
        // selection alone.
        if (color(i) == c) {
            setCurrentIndex(i);
            return;
        }
    }
}

void QColorComboBox::insertColor(int index, const QColor& c, const QString& name)
{
    QPixmap pix(COLOR_COMBO_SWATCH, COLOR_COMBO_SWATCH);
    if (c.isValid()) {
        QPainter p(&pix);
        p.fillRect(pix.rect(), c);
        p.setPen(Qt::gray);
        p.drawRect(0, 0, COLOR_COMBO_SWATCH - 1, COLOR_COMBO_SWATCH - 1);
    }
    insertItem(index, QIcon(pix), name, c);
}

void QColorComboBox::setColorDialogEnabled(bool enabled)
{
    // Without this check a second enable would add another "More..." and a second disable would
    // remove a real colour.
    if (enabled == m_colorDialog)
        return;
    if (enabled) {
        addItem(tr("More..."));
        m_colorDialog = true;
    } else {
        m_colorDialog = false;
        removeItem(count() - 1);
    }
}

void QColorComboBox::setStandardColors()
{
    static const struct
    {
        const char* name;
        Qt::GlobalColor color;
    } k_colors[] = {
        {QT_TR_NOOP("Black"), Qt::black},
        {QT_TR_NOOP("White"), Qt::white},
        {QT_TR_NOOP("Dark red"), Qt::darkRed},
        {QT_TR_NOOP("Green"), Qt::green},
        {QT_TR_NOOP("Dark green"), Qt::darkGreen},
        {QT_TR_NOOP("Blue"), Qt::blue},
        {QT_TR_NOOP("Dark blue"), Qt::darkBlue},
        {QT_TR_NOOP("Cyan"), Qt::cyan},
        {QT_TR_NOOP("Dark cyan"), Qt::darkCyan},
        {QT_TR_NOOP("Magenta"), Qt::magenta},
        {QT_TR_NOOP("Dark magenta"), Qt::darkMagenta},
        {QT_TR_NOOP("Yellow"), Qt::yellow},
        {QT_TR_NOOP("Dark yellow"), Qt::darkYellow},
        {QT_TR_NOOP("Gray"), Qt::gray},
        {QT_TR_NOOP("Dark gray"), Qt::darkGray},
        {QT_TR_NOOP("Light gray"), Qt::lightGray},
    };
    for (const auto& c : k_colors)
        insertColor(colorCount(), QColor(c.color), tr(c.name));
}

void QColorComboBox::emitActivatedColor(int index)
{
    if (isMoreEntry(index)) {
        const QColor picked = QColorDialog::getColor(Qt::white, nullptr, QString());
        if (picked.isValid()) {
            m_userColors++;
            // The pick takes the index of "More..." and pushes that entry down: with 16 colours
            // the pick goes in at 16 and "More..." moves to 17, so index now selects the new
            // colour.
            insertColor(index, picked, tr("User color %1").arg(m_userColors));
            setCurrentIndex(index);
            m_lastActivated = picked;
        } else {
            setCurrentColor(m_lastActivated);
        }
        update();
        emit activated(m_lastActivated);
        return;
    }
    const QColor c = color(index);
    update();
    m_lastActivated = c;
    emit activated(c);
}

void QColorComboBox::emitHighlightedColor(int index)
{
    if (isMoreEntry(index))
        return;
    emit highlighted(color(index));
}

QSize QColorComboBox::sizeHint() const
{
    const QFontMetrics fm(font());
    // Measured from a sample text, so long item names do not widen the hint.
    const QSize content(fm.horizontalAdvance(tr("User Color 99")) + 20, fm.height() + 4);
    QStyleOptionComboBox opt;
    return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, content, this);
}

bool QColorComboBox::event(QEvent* e)
{
    if (e->type() == QEvent::Resize) {
        // Multiplying before dividing keeps the integer result close: a box 150 pixels wide gets a
        // popup of 200.
        if (auto* list = qobject_cast<QListView*>(view()))
            list->window()->setFixedWidth(width() * 4 / 3);
    }
    return QComboBox::event(e);
}
