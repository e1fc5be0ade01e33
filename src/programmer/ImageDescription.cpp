#include "ImageDescription.h"

#include "CodePage.h"

QByteArray BuildImageDescription(const QString &memoText, bool showFileName,
                                 const QString &dataFileName)
{
    QString text = memoText;
    // Line breaks of every kind (the window's memo gives LF) are removed, as CR LF always was.
    text.remove(QStringLiteral("\r\n"));
    for (QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
        text.remove(c);
    // The full-width blank (A1 A1 in the code page) goes as a whole character; other characters
    // whose code-page bytes contain 0xA1 (小, 。, 、...) stay intact.
    text.remove(QChar(0x3000));
    // Trim blanks and control characters at both ends.
    int begin = 0, end = int(text.size());
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    text = text.mid(begin, end - begin);
    if (showFileName)
        text += QStringLiteral(" 烧录文件名:") + dataFileName;
    return platform::codepage::fromUnicodeCut(text, kImageDescriptionMax);
}

QString DownloadButtonCaption(const QString &imageListText)
{
    return QStringLiteral("将数据下载到") + imageListText + QStringLiteral("位置");
}

QString ReadBackButtonCaption(const QString &imageListText)
{
    return QStringLiteral("读取编程器") + imageListText + QStringLiteral("配置参数");
}

QString DeleteButtonCaption(const QString &imageListText)
{
    return QStringLiteral("删除") + imageListText + QStringLiteral("数据");
}

QString ImageListEntry(int index)
{
    if (index == 200)
        return QStringLiteral("全部镜像");
    return QString::number(index + 1) + QStringLiteral("号镜像");
}
