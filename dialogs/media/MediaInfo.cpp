/*
 * Fills a form with the facts of one playing stream. Each setter writes its own fields, so they
 * may be called in any order and again when the stream changes. Codec ids index name tables, and a
 * size, sample rate or channel count that is not positive leaves its field as it stood.
 */
#include "MediaInfo.h"

#include <QByteArray>

#include "ui_MediaInfo.h"
#include "url_util.h"

MediaInfo::MediaInfo(QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags)
    , ui(new Ui::MediaInfo)
{
    ui->setupUi(this);
    connect(ui->btnClose, &QPushButton::clicked, this, &MediaInfo::slotClose);
}

MediaInfo::~MediaInfo()
{
    delete ui;
}

void MediaInfo::setUrl(const QString& url)
{
    // The dialog may be shown to anyone at the desk: never the camera's login.
    const QByteArray in = url.toUtf8();
    // One byte more than the UTF-8 address, so a result as long as the input still has room for
    // its terminator.
    QByteArray out(in.size() + 1, '\0');
    if (url_strip_userinfo(in.constData(), out.data(), out.size()))
        ui->editUrl->setText(QString::fromUtf8(out.constData()));
    else
        ui->editUrl->clear();
}

void MediaInfo::setVideoInfo(int codec, int width, int height, int frameRate)
{
    // The position is the codec id, so the order must not change: 4 gives H265, while 5 or -1
    // falls to the unknown text.
    static const char* const names[] = {"N/A", "H264", "MP4", "MJPEG", "H265"};
    if (codec >= 0 && codec < int(sizeof(names) / sizeof(names[0])))
        ui->editVideoCodec->setText(QString::fromLatin1(names[codec]));
    else
        ui->editVideoCodec->setText(tr("Unknow"));
    if (width >= 1 && height >= 1)
        ui->editResolution->setText(QStringLiteral("%1 x %2").arg(width).arg(height));
    if (frameRate > 1)
        ui->editFrameRate->setText(QStringLiteral("%1").arg(frameRate));
}

void MediaInfo::setAudioInfo(int codec, int sampleRate, int channels)
{
    static const char* const names[] = {"N/A", "G711A", "G711U", "G726", "AAC", "G722", "OPUS"};
    if (codec >= 0 && codec < int(sizeof(names) / sizeof(names[0])))
        ui->editAudioCodec->setText(QString::fromLatin1(names[codec]));
    else
        ui->editAudioCodec->setText(tr("Unknow"));
    if (sampleRate > 0)
        ui->editSampleRate->setText(QStringLiteral("%1 Hz").arg(sampleRate));
    if (channels == 1)
        ui->editChannel->setText(tr("Mono"));
    else if (channels == 2)
        ui->editChannel->setText(tr("Stereo"));
    else if (channels >= 3)
        ui->editChannel->setText(QStringLiteral("%1").arg(channels));
}

void MediaInfo::slotClose()
{
    close();
}
