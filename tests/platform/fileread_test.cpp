// The bounded read of a whole file: what the file holds, or a refusal once it
// holds more than the bound, whose cost follows the file and not the bound
// (the pictures' bound is a gigabyte, and every picture is read under it).
#include "platform/fileread.h"
#include "memory_probe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FileRead, AWholeFileIsReadWithinItsBoundAtTheCostOfItsBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.bin");
    const QByteArray bytes(1000, 'x');
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }

    struct Case {
        qint64 limit;
        bool read;
    } cases[] = {{-1, true}, {1000, true}, {999, false}, {PictureFileMaxBytes, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        QByteArray got("old");
        QString why;
        EXPECT_EQ(ReadFileToEnd(path, got, why, c.limit), c.read);
        EXPECT_EQ(got, c.read ? bytes : QByteArray());
        EXPECT_EQ(why.isEmpty(), c.read) << why.toStdString();
    }

    // A file of no stated size (as /proc gives) is read to its end all the same.
    QByteArray meminfo;
    QString why;
    ASSERT_TRUE(ReadFileToEnd(QStringLiteral("/proc/self/status"), meminfo, why, 1 << 20)) << why.toStdString();
    EXPECT_TRUE(meminfo.contains("VmPeak")) << meminfo.left(200).toStdString();

    // Small files under the gigabyte bound of pictures, read again and again:
    // the memory needed is that of the file, never that of the bound.
    const long kb = PeakGrowthKb([&] {
        for (int i = 0; i < 50; ++i) {
            QByteArray again;
            QString whyNot;
            if (!ReadFileToEnd(path, again, whyNot, PictureFileMaxBytes) || again.size() != bytes.size())
                std::abort();
        }
    });
    ASSERT_GE(kb, 0);
    EXPECT_LT(kb, 64 * 1024);
}
