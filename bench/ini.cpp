// The configuration file with a record layout of 5,000 lines: opening it
// (one parse) and reading every key, as the layout reader does at start-up.
#include "platform/ini.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <vector>

namespace {

constexpr int LayoutTypes = 10;
constexpr int LinesPerType = 500;

QByteArray Cp936(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("windows-936-2000", &status);
    QByteArray out(text.size() * 2 + 8, Qt::Uninitialized);
    const int32_t n =
        ucnv_fromUChars(cnv, out.data(), int32_t(out.size()),
                        reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()), &status);
    ucnv_close(cnv);
    out.truncate(n);
    return out;
}

// A configuration of real size: [run], [file] and an R layout section with
// 10 types of 500 lines each, Chinese member names, CRLF, code page 936.
struct LayoutIni {
    QTemporaryDir dir;
    QString path;
    std::vector<QString> keys;

    LayoutIni()
    {
        path = dir.filePath("Tarnix.ini");
        QString text = QStringLiteral("; 基准测试用配置\r\n[run]\r\ngamepath=/games/demo/\r\ndatacode=0\r\n"
                                      "[file]\r\ngrplist=hdgrp,smp,wmp,mmap\r\n[R_Modify]\r\n");
        text.reserve(300000);
        for (int t = 0; t < LayoutTypes; ++t) {
            text += QStringLiteral("typename%1=类型%1\r\ntypedataitem%1=%2\r\n").arg(t).arg(LinesPerType);
            keys.push_back(QStringLiteral("typename%1").arg(t));
            keys.push_back(QStringLiteral("typedataitem%1").arg(t));
            for (int j = 0; j < LinesPerType; ++j) {
                const QString key = QStringLiteral("data(%1,%2)").arg(t).arg(j);
                text += key + QStringLiteral("=1 2 0 成员%1 0 0 0 -1\r\n").arg(j);
                keys.push_back(key);
            }
        }
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(Cp936(text));
    }
};

LayoutIni &Fixture()
{
    static LayoutIni ini;
    return ini;
}

void BM_IniOpenAndReadLayout(benchmark::State &state)
{
    LayoutIni &fx = Fixture();
    for (auto _ : state) {
        const TIniFile ini(fx.path);
        qsizetype total = 0;
        for (const QString &key : fx.keys)
            total += ini.ReadString(QStringLiteral("R_Modify"), key, QString()).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(fx.keys.size()));
}
BENCHMARK(BM_IniOpenAndReadLayout)->Unit(benchmark::kMillisecond);

void BM_IniReadLayoutKeys(benchmark::State &state)
{
    LayoutIni &fx = Fixture();
    const TIniFile ini(fx.path);
    for (auto _ : state) {
        int64_t total = 0;
        for (const QString &key : fx.keys)
            total += ini.ReadInteger(QStringLiteral("r_modify"), key, 0);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(fx.keys.size()));
}
BENCHMARK(BM_IniReadLayoutKeys)->Unit(benchmark::kMicrosecond);

// One setting written into the large file: the whole file goes through the safe writer.
void BM_IniWriteOneKey(benchmark::State &state)
{
    LayoutIni &fx = Fixture();
    TIniFile ini(fx.path);
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ini.WriteInteger(QStringLiteral("run"), QStringLiteral("datacode"), ++n & 1));
}
BENCHMARK(BM_IniWriteOneKey)->Unit(benchmark::kMillisecond);

} // namespace
