// The files the event editor's "保存文件" writes as one set: the event pair
// and the dialogue pair, in this order, through the several-file writer, so
// that after a kill at any moment the next open gives both pairs of the old
// save or both of the new one. Every reader and writer of either pair settles
// an interrupted save of the set first, with the same names in the same order.
#pragma once

#include "events/eventmodel.h"
#include "head/records.h"
#include "platform/safewrite.h"

#include <QList>
#include <QString>

#include <vector>

struct TEventSetFiles {
    QString kdefIdx, kdefGrp, talkIdx, talkGrp;
};
// The set of the game folder: the configuration's kdefidx, kdefgrp, talkidx
// and talkgrp there.
TEventSetFiles GameEventSetFiles();
std::vector<QString> EventSetPaths(const TEventSetFiles &files);

// Settles an interrupted save of the set (and of either pair saved alone);
// with hold the set's locks stay with the reader.
SaveResult RecoverEventSet(const TEventSetFiles &files);
SaveResult RecoverEventSet(const TEventSetFiles &files, SafeReadLock &hold);
// The same for the game folder's set when (idx, grp) is its event or dialogue
// pair; nothing to do for any other pair.
SaveResult RecoverEventSetOf(const QString &idx, const QString &grp, SafeReadLock &hold);
SaveResult RecoverEventSetOf(const QString &idx, const QString &grp);

// Writes both pairs as one set. unkept: as WriteTalkPair gives it.
SaveResult WriteEventSet(const TEventSetFiles &files, const std::vector<TEventData> &events,
                         const std::vector<TTalkStr> &talks, QList<int> *unkept = nullptr);
