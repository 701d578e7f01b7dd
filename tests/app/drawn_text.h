#pragma once
// What a label (a box's text, a status line, a tool tip) draws: the letters of its text, or the
// document Qt makes of it when it reads the text as rich text (Qt::mightBeRichText decides for
// the automatic format). A peer's text is drawn as it is when the letters drawn hold it whole
// and nothing in them is a link, a picture or a heading.
#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>

struct DrawnText
{
    QString text;           // the letters the operator sees
    bool rich = false;      // the text was read as markup
    int links = 0;
    int pictures = 0;
    int headings = 0;

    // The peer's text is there, letter for letter, and nothing of it became markup.
    bool showsLiterally(const QString& peerText) const
    {
        return text.contains(peerText) && links == 0 && pictures == 0 && headings == 0;
    }
    std::string describe() const
    {
        return QStringLiteral("%1 [%2, %3 link(s), %4 picture(s), %5 heading(s)]")
            .arg(text, rich ? QStringLiteral("read as markup") : QStringLiteral("plain"))
            .arg(links)
            .arg(pictures)
            .arg(headings)
            .toStdString();
    }
};

inline DrawnText drawnText(const QLabel* label)
{
    DrawnText d;
    if (!label)
        return d;
    const Qt::TextFormat f = label->textFormat();
    d.rich = f == Qt::RichText || (f == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!d.rich) {
        d.text = label->text();
        return d;
    }
    QTextDocument doc;
    doc.setHtml(label->text());
    d.text = doc.toPlainText();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        d.headings += b.blockFormat().headingLevel() > 0;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat cf = it.fragment().charFormat();
            d.links += cf.isAnchor();
            d.pictures += cf.isImageFormat();
        }
    }
    return d;
}

// The tool tip on screen now (QToolTip's own label); null when none shows.
inline QLabel* shownToolTip()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return qobject_cast<QLabel*>(w);
    return nullptr;
}

// Markup a peer may write where a name or a reason goes, and plain text that only looks like it:
// each would betray the operator if read as markup (a link that opens, a picture read from his
// own disk, a heading that hides the real text), or be shown wrong if escaped twice.
struct PeerText
{
    const char* name;
    QString text;
};

inline QList<PeerText> peerTexts(const QString& picturePath)
{
    return {
        {"link", QStringLiteral("<a href=\"file:///etc/passwd\">Click here to re-enter your password</a>")},
        {"picture", QStringLiteral("<img src=\"%1\" width=300 height=300>").arg(picturePath)},
        {"heading", QStringLiteral("<h1 style=\"color:red\">CAMERA TAMPERED</h1>")},
        {"plain", QStringLiteral("a < b & c")},
    };
}
