#pragma once
// The image description that every image parameter block carries (taken from the description
// memo mmo3), and the captions of the download, read-back and delete buttons, which follow the
// two image-number lists.
#include <QByteArray>
#include <QString>

constexpr int kImageDescriptionMax = 200;  // bytes of gBurnFileName

// mmo3Change: the memo's text without its CR LF pairs and full-width blanks, trimmed; with
// CheckBox18 checked " 烧录文件名:" and the data file name are added. The result is in the
// system code page, cut to at most 200 bytes on a character boundary; its size is
// gBurnFileNameLength.
QByteArray BuildImageDescription(const QString &memoText, bool showFileName,
                                 const QString &dataFileName);

// ImageNumCbbChange: caption of btnSTARTDOWN for the list text "<n>号镜像".
QString DownloadButtonCaption(const QString &imageListText);
// ImageNumCbb2Change: captions of btn16 (read-back) and DelImageBtn1 (delete).
QString ReadBackButtonCaption(const QString &imageListText);
QString DeleteButtonCaption(const QString &imageListText);
// The entries of the image lists: "<n>号镜像" for n = 1..200; the second list adds "全部镜像".
QString ImageListEntry(int index);
