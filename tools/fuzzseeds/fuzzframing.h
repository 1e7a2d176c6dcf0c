// How the fuzz targets whose readers take more than one file find their parts
// in one input, shared by the targets and the seed generator so that the seeds
// always have the targets' shape.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// ---- configuration ----
// The configuration target reads its input as the configuration file over a
// small game folder of its own with these files. The game folder is named by
// a [run] gamepath line that the target puts before the input's first line,
// so that no input reaches into other folders.
namespace configfuzz {
inline const QString RIdx = QStringLiteral("r0.idx"), RGrp = QStringLiteral("r0.grp");
inline const QString War = QStringLiteral("war.sta"), Palette = QStringLiteral("mmap.col");

// The configuration's bytes with the game folder's line first, in the file's
// own form (UTF-16LE or UTF-8 after their marks, else single bytes).
inline QByteArray WithGameFolder(const QByteArray &input, const QString &gameFolder)
{
    const QString line = QStringLiteral("[run]\r\ngamepath=%1\r\n").arg(gameFolder);
    if (input.startsWith("\xFF\xFE")) {
        QByteArray utf16(reinterpret_cast<const char *>(line.utf16()), line.size() * 2);
        return input.first(2) + utf16 + input.sliced(2);
    }
    if (input.startsWith("\xEF\xBB\xBF"))
        return input.first(3) + line.toUtf8() + input.sliced(3);
    return line.toUtf8() + input;
}
} // namespace configfuzz

// ---- xlsx ----
// An input that starts with "PK" is a whole workbook. Any other input is the
// workbook's parts separated by zero bytes, in this order; parts beyond the
// list are further sheets (sheet3.xml, ...). The target stores them in a zip.
namespace xlsxfuzz {
inline QStringList PartNames(int parts)
{
    QStringList names = {QStringLiteral("_rels/.rels"), QStringLiteral("xl/_rels/workbook.xml.rels"),
                         QStringLiteral("xl/workbook.xml"), QStringLiteral("xl/sharedStrings.xml")};
    for (int sheet = 1; names.size() < parts; ++sheet)
        names << QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet);
    return names.mid(0, parts);
}
} // namespace xlsxfuzz
