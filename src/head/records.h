// The in-memory form of the game's record files and the record layouts that
// the configuration file defines for them. Copying a record copies its bytes
// (only its shape, which never changes, is shared), so no copy shares state
// that a later change could alter.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

// One stored value seen in place inside its record: its kind, its length in
// the file and its bytes. A view is only valid while its record keeps its
// bytes (until the record is assigned, reshaped or destroyed). TRdatasingle
// may change the bytes, TRconstsingle only reads them.
template <class Byte> struct TRvalue {
    int16_t datatype = 0; // 0 number, 1 text, anything else neither
    int32_t datalen = 0;  // bytes in the file, never negative
    std::span<Byte> data; // the value's bytes, datalen of them inside a record

    // A changeable view can always be read.
    operator TRvalue<const char>() const requires(!std::is_const_v<Byte>)
    {
        return {datatype, datalen, data};
    }
    // A copy of the bytes (to compare before and after an edit).
    QByteArray bytes() const { return QByteArray(data.data(), qsizetype(data.size())); }
};
using TRdatasingle = TRvalue<char>;
using TRconstsingle = TRvalue<const char>;

// A value of its own, outside any record: a single parameter, a test's value.
struct TRsinglevalue {
    int16_t datatype = 0;
    QByteArray bytes; // the value's bytes; datalen is their count

    TRdatasingle view() { return {datatype, int32_t(bytes.size()), {bytes.data(), size_t(bytes.size())}}; }
    TRconstsingle view() const
    {
        return {datatype, int32_t(bytes.size()), {bytes.constData(), size_t(bytes.size())}};
    }
};

// The shape of a record: its groups in order, each a number of repetitions of
// the same members, with the offset of every value in the record's bytes. A
// shape is built once per layout and shared, never changed, by every record
// that has it.
class TRshape {
  public:
    struct Member {
        int16_t datatype = 0;
        int32_t datalen = 0; // never negative
        int32_t offset = 0;  // from the start of its repetition
        bool operator==(const Member &) const = default;
    };
    struct Group {
        int16_t len = 0;    // repetitions
        int16_t incnum = 0; // members of one repetition
        int32_t first = 0;  // index of its first member in members(), the members of the groups before it
        int64_t width = 0;  // bytes of one repetition
        int64_t offset = 0; // from the start of the record
        bool operator==(const Group &) const = default;
    };

    // Appends a group of len repetitions (negative counts 0) of the members (negative lengths count 0).
    void AddGroup(int len, const std::vector<Member> &members);

    const std::vector<Group> &groups() const { return groups_; }
    const std::vector<Member> &members() const { return members_; }
    int64_t size() const { return size_; }     // bytes of a record
    int64_t values() const { return values_; } // values of a record, every repetition counted
    bool operator==(const TRshape &) const = default;

  private:
    std::vector<Group> groups_;
    std::vector<Member> members_;
    int64_t size_ = 0;
    int64_t values_ = 0;
};

// One record: its values in one block laid out as in the file (for each group,
// for each repetition, for each member), and the shape that says where each
// value lies. Copying a record copies its bytes; the shape is shared.
class TRdata {
  public:
    TRdata();
    // A record of that shape, all bytes zero.
    explicit TRdata(std::shared_ptr<const TRshape> shape);
    // A record of that shape filled from bytes; bytes short of the record's size leave the rest zero.
    TRdata(std::shared_ptr<const TRshape> shape, const char *bytes, int64_t count);
    TRdata(const TRdata &) = default;
    TRdata &operator=(const TRdata &) = default;
    // A record moved away from is left empty (no groups), never without a shape.
    TRdata(TRdata &&other) noexcept;
    TRdata &operator=(TRdata &&other) noexcept;

    int16_t num() const { return int16_t(shape_->groups().size()); }           // groups
    int16_t len(int g) const { return shape_->groups()[size_t(g)].len; }       // repetitions of group g
    int16_t incnum(int g) const { return shape_->groups()[size_t(g)].incnum; } // members of one repetition
    bool has(int g, int r, int m) const
    {
        return g >= 0 && g < num() && r >= 0 && r < len(g) && m >= 0 && m < incnum(g);
    }
    // The value of member m of repetition r of group g, which has() says exists.
    TRdatasingle value(int g, int r, int m) { return view<char>(bytes_.data(), g, r, m); }
    TRconstsingle value(int g, int r, int m) const { return view<const char>(bytes_.data(), g, r, m); }
    // The same, or nothing when the record has no such member.
    std::optional<TRdatasingle> find(int g, int r, int m)
    {
        return has(g, r, m) ? std::optional<TRdatasingle>(value(g, r, m)) : std::nullopt;
    }
    std::optional<TRconstsingle> find(int g, int r, int m) const
    {
        return has(g, r, m) ? std::optional<TRconstsingle>(value(g, r, m)) : std::nullopt;
    }

    // Every value in file order: fn(group, repetition, member, value).
    template <class Fn> void forEachValue(Fn &&fn) { walk<char>(bytes_.data(), fn); }
    template <class Fn> void forEachValue(Fn &&fn) const { walk<const char>(bytes_.data(), fn); }

    int64_t size() const { return int64_t(bytes_.size()); } // bytes of the record
    const char *bytes() const { return bytes_.data(); }
    char *bytes() { return bytes_.data(); }
    const TRshape &shape() const { return *shape_; }
    const std::shared_ptr<const TRshape> &sharedShape() const { return shape_; }

  private:
    template <class Byte> TRvalue<Byte> view(Byte *base, int g, int r, int m) const
    {
        const TRshape::Group &group = shape_->groups()[size_t(g)];
        const TRshape::Member &member = shape_->members()[size_t(group.first + m)];
        Byte *at = base + group.offset + int64_t(r) * group.width + member.offset;
        return {member.datatype, member.datalen, std::span<Byte>(at, size_t(member.datalen))};
    }
    template <class Byte, class Fn> void walk(Byte *base, Fn &fn) const
    {
        const TRshape &shape = *shape_;
        for (size_t g = 0; g < shape.groups().size(); ++g) {
            const TRshape::Group &group = shape.groups()[g];
            Byte *rep = base + group.offset;
            for (int r = 0; r < group.len; ++r, rep += group.width) {
                for (int m = 0; m < group.incnum; ++m) {
                    const TRshape::Member &member = shape.members()[size_t(group.first + m)];
                    fn(int(g), r, m,
                       TRvalue<Byte>{member.datatype, member.datalen,
                                     std::span<Byte>(rep + member.offset, size_t(member.datalen))});
                }
            }
        }
    }

    std::shared_ptr<const TRshape> shape_;
    std::vector<char> bytes_;
};

// One record type of an R file (or the single type of the battle file).
struct TRtype {
    int32_t datanum = 0;
    int32_t namepos = -1; // group holding the record's name, -1 none
    int32_t mappos = -1;  // group holding a map number (battle file), -1 none
    std::vector<TRdata> Rdata;
    // Bytes of the type's span in the file after its last whole record (fewer than
    // a record): not shown, written back after the records as they were read.
    QByteArray rest;
};

// One whole R file.
struct TRFile {
    int32_t typenumber = 0;
    std::vector<TRtype> Rtype;
    // What the file pair holds beyond the types the layout knows, written back as it
    // was read: the data file's bytes past the last type's end, and the index's bytes
    // past the last type's entry (the end offsets of types another program keeps
    // there, which move with those bytes when the types before them change size).
    QByteArray tail;
    QByteArray idxTail;
    int64_t tailAt = 0; // the last type's end as read: where the tail stood
};

// The battle file: one record type.
struct TWfile {
    TRtype Wtype;
};

// One line of an R record layout.
struct TRtermini {
    int16_t datanum = 0; // > 0 opens a group of datanum repetitions
    int16_t incnum = 0;  // members of the group, opening line included
    int16_t datalen = 0; // bytes of this member (negative counts as 0)
    int16_t isstr = 0;   // 1 text, 0 number
    int16_t isname = 0;  // 1: the group of this line holds the record's name
    int16_t quote = -1;  // record type whose record number this value holds, -1 none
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
    int16_t ismapnum = 0;  // 1: the group of this line holds the battle's map number
    int16_t labeltype = 0; // 1 player side, 2 enemy side
    int16_t labelnum = 0;  // which unit field this member is (see the battle engine)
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
    int16_t pos1 = 0; // group
    int16_t pos2 = 0; // repetition
    int16_t pos3 = 0; // member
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
