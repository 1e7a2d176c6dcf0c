// Shared state for the text tests: a small R file of save slot 0 (persons,
// items, scenes, martial arts), a battle file, dialogue and name lists in code
// page 936, and the demo instruction configuration loaded from a written ini.
#pragma once

#include "events/kdef.h"
#include "events/talkfile.h"
#include "fixtures/events_fixture.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "platform/ini.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A record of one text member of len bytes that holds text.
inline TRdata TextRecord(const QString &text, int len = 20)
{
    auto shape = std::make_shared<TRshape>();
    shape->AddGroup(1, {{1, len}});
    TRdata record(shape);
    EncodeGameText(text, record.bytes(), len);
    return record;
}

inline TRtype NamedType(const QStringList &names, int namepos = 0)
{
    TRtype t;
    t.namepos = namepos;
    t.datanum = int32_t(names.size());
    for (const QString &n : names)
        t.Rdata.push_back(TextRecord(n));
    return t;
}

inline TTalkStr Talk(const QString &text)
{
    return EncodeTalkText(text);
}

class TextStateTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        DataCode = 0;
        TalkCode = 0;
        TalkInvert = 1;
        BaseRFile = TRFile{};
        BaseRFile.Rtype.push_back(NamedType({QStringLiteral("背包")}, -1));
        BaseRFile.Rtype.push_back(
            NamedType({QStringLiteral("胡斐"), QStringLiteral("程灵素"), QStringLiteral("苗人凤")}));
        BaseRFile.Rtype.push_back(NamedType({QStringLiteral("银两"), QStringLiteral("金创药")}));
        BaseRFile.Rtype.push_back(NamedType({QStringLiteral("河洛客栈"), QStringLiteral("雪山")}));
        BaseRFile.Rtype.push_back(NamedType({QStringLiteral("野球拳"), QStringLiteral("苗家剑法")}));
        BaseRFile.typenumber = int32_t(BaseRFile.Rtype.size());
        BaseWFile.Wtype = NamedType({QStringLiteral("客栈之战"), QStringLiteral("雪山之战")});
        TalkList = {Talk(QStringLiteral("你好，客官")), Talk(QStringLiteral("在下胡斐")),
                    Talk(QStringLiteral("请*多*指教"))};
        NameList = {Talk(QStringLiteral("店小二")), Talk(QStringLiteral("神秘人"))};

        // The demo configuration is written once: each write goes to the file at once.
        static QTemporaryDir iniDir;
        static const bool written = [] {
            TIniFile ini(iniDir.path() + QStringLiteral("/Tarnix.ini"));
            QString error;
            return WriteDemoKdefIni(ini, error);
        }();
        ASSERT_TRUE(written);
        BaseDir = iniDir.path() + '/';
        const KdefReadResult r = readkdefini();
        ASSERT_TRUE(r.ok);
        ASSERT_TRUE(r.problems.isEmpty());
    }
    void TearDown() override
    {
        ResetGlobals();
        TalkList.clear();
        NameList.clear();
    }
};
