// The event file pair: an index of little-endian int32 END offsets, one per
// event, beside a data file of the events' bytes back to back. Reading checks
// every offset against the bytes present before anything is allocated; writing
// goes through the safe pair writer, so a failed save leaves the old pair whole.
#pragma once

#include "core/problems.h"
#include "events/eventmodel.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The most bytes an index may claim beyond the end of its data file. A data file
// cut short reads with its missing bytes as zeros, but an index pointing far past
// the data is damage, not a short file, and is refused before allocating: the
// reader never holds more than the data file's bytes and this much.
constexpr qint64 MaxMissingEventBytes = 64 * 1024;

inline QString EventFileMissingText()
{
    return QStringLiteral("事件文件不存在！");
}
inline QString EventFileReadFailedText()
{
    return QStringLiteral("读取事件文件失败！");
}

// The heading of what reading found in an event or dialogue pair that does not fit its index.
inline QString EventReadProblemsText()
{
    return QStringLiteral("读取事件文件和对话文件时发现以下问题：");
}

// Splits the pair's bytes into events. False with the system's message on damage.
// problems (when given) get what the pair holds beyond or short of its index:
// the events a short data file leaves short read as zero, bytes past the last
// event or the last whole index entry are not read (and so not saved).
bool ParseEventPair(const QByteArray &idx, const QByteArray &grp, std::vector<TEventData> &events,
                    QString &error, ConfigProblems *problems = nullptr, const QString &idxName = QStringLiteral("idx"),
                    const QString &grpName = QStringLiteral("grp"));
// readkdef: reads the named pair; false with "事件文件不存在！" or "读取事件文件失败！".
// The list is changed only on success.
bool readkdef(const QString &idxPath, const QString &grpPath, std::vector<TEventData> &events,
              QString &error, ConfigProblems *problems = nullptr);
// The pair named by the configuration keys kdefidx and kdefgrp in the game folder.
bool readkdef(std::vector<TEventData> &events, QString &error);

// The bytes of both files: the running totals and the events back to back. False
// when the events do not fit 32-bit offsets.
bool EventPairBytes(const std::vector<TEventData> &events, QByteArray &idx, QByteArray &grp);
SaveResult WriteEventFile(const QString &idxPath, const QString &grpPath,
                          const std::vector<TEventData> &events);
SaveResult WriteEventFile(const std::vector<TEventData> &events);
