// Encoding and decoding 100,000 record texts (names of persons, items, scenes)
// in each code page the game files use.
#include "head/codecs.h"
#include "head/globals.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <random>
#include <vector>

namespace {

constexpr int TextCount = 100000;
constexpr int FieldLength = 20;

// Names of two to seven characters, mostly common simplified characters with
// now and then a Latin letter or digit, as record names are.
const std::vector<QString> &Texts()
{
    static const std::vector<QString> texts = [] {
        const QString han =
            QStringLiteral("张王李赵刘陈杨黄周吴徐孙马朱胡郭何林高罗郑梁谢宋唐许韩冯邓曹彭曾萧"
                           "田董潘袁蔡蒋余于杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦"
                           "剑刀枪药丹书经山城村庙洞谷门派掌拳龙凤虎鹤云风雪月");
        const QString latin = QStringLiteral("ABCXYZ0123456789");
        // The fixed seed gives the same texts in every run, so figures of different runs compare.
        std::mt19937 random(1234);
        std::vector<QString> out;
        out.reserve(TextCount);
        for (int i = 0; i < TextCount; ++i) {
            // The remainder is 0 to 5, which makes lengths of 2 to 7.
            const int length = 2 + int(random() % 6);
            QString text;
            text.reserve(length);
            for (int c = 0; c < length; ++c)
                text.append(random() % 10 == 0 ? latin[random() % latin.size()] : han[random() % han.size()]);
            out.push_back(text);
        }
        return out;
    }();
    return texts;
}

// Packs the texts into fixed slots: text 3 starts at byte 60. DataCode is global and stays set on
// return; BM_DecodeGameText relies on that, as it does not set the code page itself.
std::vector<char> EncodedFields(int code)
{
    DataCode = code;
    std::vector<char> fields(size_t(TextCount) * FieldLength);
    const std::vector<QString> &texts = Texts();
    for (int i = 0; i < TextCount; ++i)
        EncodeGameText(texts[size_t(i)], fields.data() + size_t(i) * FieldLength, FieldLength);
    return fields;
}

void BM_EncodeGameText(benchmark::State &state)
{
    const int code = int(state.range(0));
    const std::vector<QString> &texts = Texts();
    // Allocated once before the loop, so the iterations overwrite the same slots and time the
    // encoding without the allocation.
    std::vector<char> fields(size_t(TextCount) * FieldLength);
    DataCode = code;
    for (auto _ : state) {
        for (int i = 0; i < TextCount; ++i)
            EncodeGameText(texts[size_t(i)], fields.data() + size_t(i) * FieldLength, FieldLength);
        benchmark::DoNotOptimize(fields.data());
    }
    state.SetItemsProcessed(state.iterations() * TextCount);
}

void BM_DecodeGameText(benchmark::State &state)
{
    const int code = int(state.range(0));
    const std::vector<char> fields = EncodedFields(code);
    for (auto _ : state) {
        // Summing the lengths gives each decoded text a use, so the compiler cannot drop the work.
        qsizetype total = 0;
        for (int i = 0; i < TextCount; ++i)
            total += DecodeGameText(fields.data() + size_t(i) * FieldLength, FieldLength).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * TextCount);
}

// Apply calls this at registration; each code becomes state.range(0) and from there the value of
// DataCode. Both benchmarks share the list, so their rows match code by code.
void CodePages(benchmark::internal::Benchmark *b)
{
    b->ArgName("code");
    for (int code : {0, 1, 2, 3})
        b->Arg(code);
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_EncodeGameText)->Apply(CodePages);
BENCHMARK(BM_DecodeGameText)->Apply(CodePages);
