#pragma once
// A file a test writes for the code under test to find.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace testsupport {

// Writes data to the file at path; a test failure when the file can not be opened.
inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

} // namespace testsupport
