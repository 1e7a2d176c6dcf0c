// The in-memory form of the game's record files and the record layouts that
// the configuration file defines for them. Plain value types: copying a record
// copies everything (std::vector and QByteArray), so no copy shares state that
// a later change could alter.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

// One stored value: its kind, its length in the file and its bytes.
struct TRdatasingle {
    int16_t datatype = 0;  // 0 number, 1 text, anything else neither
    int32_t datalen = 0;   // bytes in the file, never negative once built
    QByteArray data;       // exactly datalen bytes
};

// One repetition of a group.
struct TRarray {
    int16_t incnum = 0;
    std::vector<TRdatasingle> dataarray;
};

// One group of a record: its repetitions.
struct TRdataline {
    int16_t len = 0;
    std::vector<TRarray> Rarray;
};

// One record: its groups in layout order.
struct TRdata {
    int16_t num = 0;
    std::vector<TRdataline> Rdataline;
};

// One record type of an R file (or the single type of the battle file).
struct TRtype {
    int32_t datanum = 0;
    int32_t namepos = -1;  // group holding the record's name, -1 none
    int32_t mappos = -1;   // group holding a map number (battle file), -1 none
    std::vector<TRdata> Rdata;
};

// One whole R file.
struct TRFile {
    int32_t typenumber = 0;
    std::vector<TRtype> Rtype;
};

// The battle file: one record type.
struct TWfile {
    TRtype Wtype;
};

// One line of an R record layout.
struct TRtermini {
    int16_t datanum = 0;  // > 0 opens a group of datanum repetitions
    int16_t incnum = 0;   // members of the group, opening line included
    int16_t datalen = 0;  // bytes of this member (negative counts as 0)
    int16_t isstr = 0;    // 1 text, 0 number
    int16_t isname = 0;   // 1: the group of this line holds the record's name
    int16_t quote = -1;   // record type whose record number this value holds, -1 none
    QString name;
    QString note;
};

// The layout of one R record type.
struct TRini {
    std::vector<TRtermini> Rterm;
};

// One line of the battle-file layout.
struct TWtermini {
    int16_t datanum = 0;
    int16_t incnum = 0;
    int16_t datalen = 0;
    int16_t isstr = 0;
    int16_t isname = 0;
    int16_t quote = -1;
    QString name;
    QString note;
    int16_t ismapnum = 0;   // 1: the group of this line holds the battle's map number
    int16_t labeltype = 0;  // 1 player side, 2 enemy side
    int16_t labelnum = 0;   // which unit field this member is (see the battle engine)
};

// The battle-file layout.
struct TWini {
    std::vector<TWtermini> Wterm;
};

// Names of the fields of a scene event.
struct TDini {
    int32_t num = 0;
    QStringList attrib;
};

// The 200 events of one scene, 11 values each.
struct Tmapevent {
    std::array<std::array<int16_t, 11>, 200> data{};
};

// The scene events of one save slot.
struct TDfile {
    int32_t mapnum = 0;
    std::vector<Tmapevent> mapevent;
};

// Known memory addresses with their names.
struct T50memorylist {
    int32_t num = 0;
    std::vector<uint32_t> addr;
    QStringList note;
};

// Named index ranges of one picture archive; endnum -2 means through the last picture.
struct TGRPlistSection {
    int32_t num = 0;
    QStringList tag;
    std::vector<int32_t> beginnum;
    std::vector<int32_t> endnum;
};

// One shown row of the R editor.
struct Tselect {
    int16_t pos1 = 0;  // group
    int16_t pos2 = 0;  // repetition
    int16_t pos3 = 0;  // member
    QString name;
    int16_t quote = -1;
    QString note;
};

// One shown row of the battle-data editor.
struct TWselect {
    int16_t pos1 = 0;
    int16_t pos2 = 0;
    int16_t pos3 = 0;
    QString name;
    int16_t quote = -1;
    QString note;
    int16_t ismap = 0;
    int16_t labeltype = 0;
    int16_t labelnum = 0;
    int16_t labelcount = 0;
};

// A unit placed on a battle map; a map cell or a pair of depth keys.
struct TWarpos {
    int32_t personnum = 0;
    int32_t x = 0;
    int32_t y = 0;
};
struct Tposition {
    int32_t x = 0;
    int32_t y = 0;
};

// One dialogue or name text as stored bytes.
struct TTalkStr {
    int32_t len = 0;
    QByteArray str;
};
