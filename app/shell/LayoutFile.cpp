/*
 * Turns a wall layout into an XML document and back. Writing sends the grid size and one element
 * per zone into a temporary file that takes the target's place only on commit. Reading parses into
 * a local layout, drops zones that do not fit the grid or the cells already taken, and hands the
 * result over only after the whole document has parsed.
 */
#include "LayoutFile.h"

#include <QFile>
#include <QSaveFile>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "QtUrl.h"

namespace LayoutFile {

bool write(const QString& path, const VideoLayout& layout)
{
    // Each return before commit() discards the temporary file together with this object, so the
    // early exits need no cleanup.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Layout"));
    xml.writeAttribute(QStringLiteral("rows"), QString::number(layout.rows));
    xml.writeAttribute(QStringLiteral("cols"), QString::number(layout.cols));
    for (const LayoutZone& z : layout.zones) {
        xml.writeStartElement(QStringLiteral("zone"));
        xml.writeAttribute(QStringLiteral("left"), QString::number(z.left));
        xml.writeAttribute(QStringLiteral("right"), QString::number(z.right));
        xml.writeAttribute(QStringLiteral("top"), QString::number(z.top));
        xml.writeAttribute(QStringLiteral("bottom"), QString::number(z.bottom));
        xml.writeAttribute(QStringLiteral("url"), z.url.isEmpty() ? QString() : QtUrl::stripUserInfo(z.url));
        xml.writeAttribute(QStringLiteral("acct"), QString());
        xml.writeAttribute(QStringLiteral("pass"), QString());
        xml.writeAttribute(QStringLiteral("ip"), z.ip);
        xml.writeAttribute(QStringLiteral("port"), QString::number(z.port));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // The writer calls report nothing themselves; a failed write shows up only here and must be
    // looked at before commit() replaces the old file.
    if (xml.hasError())
        return false;
    return file.commit();
}

// A missing or non-numeric attribute reads as 0. For "rows" or "cols" that fails the size check in
// read(), while for "left" it simply means the first column.
static int intAttr(const QXmlStreamAttributes& a, const char* name)
{
    bool ok = false;
    const int v = a.value(QLatin1String(name)).toInt(&ok);
    return ok ? v : 0;
}

ReadResult read(const QString& path, VideoLayout* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return ReadOpenFailed;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement())
        return ReadOpenFailed;
    if (xml.name() != QLatin1String("Layout"))
        return ReadBadFormat;
    VideoLayout layout;
    layout.rows = intAttr(xml.attributes(), "rows");
    layout.cols = intAttr(xml.attributes(), "cols");
    // Bounds the cell table allocated below: 64 by 64 gives at most 4096 flags, so the product
    // cannot overflow either.
    if (layout.rows < 1 || layout.cols < 1 || layout.rows > LAYOUT_FILE_MAX_CELLS ||
        layout.cols > LAYOUT_FILE_MAX_CELLS)
        return ReadBadFormat;

    // One flag per cell: a zone overlapping an earlier one is dropped, so a file never makes
    // more tiles than the grid has cells.
    QVector<bool> used(layout.rows * layout.cols, false);
    // Goes from child to child of the root and ends at its closing tag or at an error. Each turn
    // must consume its element with skipCurrentElement(), or the next call would descend into it.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("zone")) {
            xml.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes a = xml.attributes();
        LayoutZone z(intAttr(a, "left"), intAttr(a, "right"), intAttr(a, "top"), intAttr(a, "bottom"));
        xml.skipCurrentElement();
        // Edges are inclusive and counted from 0: with 2 columns, left 0 and right 1 spans the
        // grid, while right 2 is dropped. This has to come before the cell table is indexed.
        if (z.left < 0 || z.left > z.right || z.right >= layout.cols || z.top < 0 || z.top > z.bottom ||
            z.bottom >= layout.rows)
            continue;
        bool free = true;
        // Cells are numbered row by row: with 4 columns, row 1 column 2 is cell 6. The first taken
        // cell ends both loops.
        for (int r = z.top; r <= z.bottom && free; r++)
            for (int c = z.left; c <= z.right && free; c++)
                free = !used[r * layout.cols + c];
        if (!free)
            continue;
        for (int r = z.top; r <= z.bottom; r++)
            for (int c = z.left; c <= z.right; c++)
                used[r * layout.cols + c] = true;
        const QString url = a.value(QLatin1String("url")).toString().trimmed();
        // The login comes from the device list, never from the file.
        z.url = url.isEmpty() ? QString() : QtUrl::stripUserInfo(url);
        z.ip = a.value(QLatin1String("ip")).toString().trimmed();
        z.port = intAttr(a, "port");
        // A port out of range costs the zone only its port, not its place in the layout.
        if (z.port < 0 || z.port > 65535)
            z.port = 0;
        layout.zones.append(z);
    }
    // A broken or cut file is not applied in part.
    if (xml.hasError())
        return ReadBadFormat;
    *out = layout;
    return ReadOk;
}

} // namespace LayoutFile
