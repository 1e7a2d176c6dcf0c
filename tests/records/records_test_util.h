// Helpers of the record-editor tests: a game folder shaped like the demo one
// (the fixture layouts, four save slots of which slot 2 has a longer item bag,
// a battle file and a palette) loaded through the program's own configuration
// loader, the Qt application, and a dialog hook that records every box.
#pragma once

#include "core/config.h"
#include "core/rfile.h"
#include "core/wfile.h"
#include "fixtures/records_fixture.h"
#include "head/globals.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"
#include "test_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace recordstest {

// One line of a record layout.
inline TRtermini Line(int16_t datanum, int16_t incnum, int16_t len, int16_t isstr, const char *name,
                      int16_t quote = -1)
{
    TRtermini l;
    l.datanum = datanum;
    l.incnum = incnum;
    l.datalen = len;
    l.isstr = isstr;
    l.name = QString::fromUtf8(name);
    l.quote = quote;
    return l;
}

constexpr int SlotCount = 4;
constexpr int SlotBags[SlotCount] = {200, 200, 300, 200};

// Runs statements on the database as the sqlite3 shell does (through the
// library where the shell is missing).
inline void Sql(const QString &db, const QString &sql)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (!shell.isEmpty()) {
        QProcess p;
        p.start(shell, {QStringLiteral("-bail"), db, sql});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return;
    }
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &handle), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Writes the demo-like folder into dir and loads it as the program does at start-up.
inline void MakeGameFolder(const QTemporaryDir &dir)
{
    ResetGlobals();
    ResetRDefinitions();
    const QString folder = dir.path() + '/';
    QStringList idx, grp;
    for (int k = 0; k < SlotCount; ++k) {
        idx << QStringLiteral("save\\R%1.IDX").arg(k);
        grp << QStringLiteral("save\\R%1.GRP").arg(k);
    }
    const QString ini = QStringLiteral("[run]\r\ngamepath=%1\r\ndatacode=0\r\ntalkcode=0\r\nfirstrun=0\r\n"
                                       "[file]\r\npalette=mmap.col\r\nWarDefine=War.sta\r\n"
                                       "RIDX=%2\r\nRGRP=%3\r\nSIDX=%4\r\nSGRP=%4\r\nDIDX=%4\r\nDGRP=%4\r\n"
                                       "RecordNote=新游戏,进度一,进度二,进度三\r\n")
                            .arg(folder, idx.join(','), grp.join(','), QStringLiteral("s0,s1,s2,s3")) +
                        IniText(RecordsLayoutKeys());
    {
        QFile f(folder + "Tarnix.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\xEF\xBB\xBF") + ini.toUtf8());
    }
    BaseDir = folder;
    DataCode = 0;
    ASSERT_TRUE(ReadRini().ok);
    ASSERT_TRUE(ReadWini().ok);
    ASSERT_TRUE(QDir().mkpath(folder + "save"));
    for (int k = 0; k < SlotCount; ++k) {
        RecordsFixtureSize size = DemoRecordsSize();
        size.bag = SlotBags[k];
        // Lower-case names: the configuration's names find them without regard to case.
        ASSERT_TRUE(WriteRFile(folder + QStringLiteral("save/r%1.idx").arg(k),
                               folder + QStringLiteral("save/r%1.grp").arg(k), MakeRecordsFile(size, k))
                        .ok);
    }
    ASSERT_TRUE(WriteWFile(folder + "war.sta", MakeBattleFile(DemoRecordsSize(), 1)).ok);
    {
        QFile f(folder + "mmap.col");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(768, '\x10'));
    }
    ResetGlobals();
    ResetRDefinitions();
    BaseDir = folder;
    const ConfigLoadResult loaded = LoadFixedConfiguration();
    ASSERT_TRUE(loaded.rfile.ok) << loaded.messages.join('\n').toStdString();
    ASSERT_EQ(RSectionCount, SlotCount);
    ASSERT_EQ(RTypeCount, 6);
}

inline QString SlotIdx(const QTemporaryDir &dir, int k)
{
    return dir.path() + QStringLiteral("/save/r%1.idx").arg(k);
}
inline QString SlotGrp(const QTemporaryDir &dir, int k)
{
    return dir.path() + QStringLiteral("/save/r%1.grp").arg(k);
}

// Answers every box through answer and keeps what was asked.
struct DialogRecorder {
    std::vector<DialogRequest> asked;
    std::function<bool(const DialogRequest &, QString &)> answer = [](const DialogRequest &, QString &) {
        return true;
    };
    DialogRecorder()
    {
        DialogAnswerHook = [this](const DialogRequest &request, QString &text) {
            asked.push_back(request);
            return answer(request, text);
        };
    }
    ~DialogRecorder() { DialogAnswerHook = nullptr; }
    QStringList Texts() const
    {
        QStringList texts;
        for (const DialogRequest &r : asked)
            texts << r.text;
        return texts;
    }
};

} // namespace recordstest
