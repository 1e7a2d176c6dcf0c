// First step of the demo folder: the configuration file in code page 936 with
// the [run] settings. Later steps add their own sections through TIniFile.
#include "demo.h"

#include "platform/ini.h"
#include "platform/safewrite.h"

#include <unicode/ucnv.h>

namespace {

// An empty result stands for failure, whether the converter cannot be opened or the conversion
// fails. The caller can rely on that because its text is never empty.
QByteArray ToCp936(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("windows-936-2000", &status);
    if (U_FAILURE(status))
        return QByteArray();
    // Code page 936 takes at most two bytes for a UTF-16 unit, so ten units get 28 bytes here. The
    // spare eight leave room for the terminator.
    QByteArray out(text.size() * 2 + 8, Qt::Uninitialized);
    const int32_t n =
        ucnv_fromUChars(cnv, out.data(), int32_t(out.size()),
                        reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()), &status);
    // Closed before the status is looked at, so that a failed conversion does not leak the
    // converter.
    ucnv_close(cnv);
    if (U_FAILURE(status))
        return QByteArray();
    out.truncate(n);
    return out;
}

bool WriteBaseIni(DemoContext &ctx, QString &error)
{
    const QString text = QStringLiteral("; Tarnix 演示游戏目录的配置文件，由演示生成器写出\r\n"
                                        "[run]\r\n"
                                        "gamepath=%1\r\n"
                                        "datacode=0\r\n"
                                        "talkcode=0\r\n"
                                        "talkinvert=1\r\n"
                                        "firstrun=0\r\n"
                                        "checkupdate=0\r\n")
                             .arg(ctx.folder);
    const QByteArray bytes = ToCp936(text);
    if (bytes.isEmpty()) {
        error = QStringLiteral("code page 936 is not available");
        return false;
    }
    const SaveResult saved = SafeWriteFile(ctx.ini, bytes);
    if (!saved) {
        error = saved.error;
        return false;
    }
    // Read back through the same layer every later step writes with.
    const TIniFile ini(ctx.ini);
    // ICU by default puts a substitute for a character the code page lacks and reports no failure.
    // A folder name with such a character is therefore caught only here, when the path comes back
    // different.
    if (ini.ReadString(QStringLiteral("run"), QStringLiteral("gamepath"), QString()) != ctx.folder) {
        error = QStringLiteral("the written configuration does not read back");
        return false;
    }
    return true;
}

} // namespace

TARNIX_DEMO_STEP(0, WriteBaseIni);
