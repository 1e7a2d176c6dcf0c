// The play-script import: runs the user's Lua script (lua.txt in the base
// folder) and calls its global TXTLeadIn, which turns a play-script text into
// events and dialogues through the host functions (byte buffers, code-page
// conversion, record and battle names, file access). The script runs in a
// child process (events/scripthost/scripthost.h), which this side ends
// whenever the run is to stop, so that nothing the script does crashes the
// program or holds it. Files that the script writes are handed back when the
// whole run succeeds and go to disk as one set through the safe writer, so a
// script that stops half-way, and a save that fails, leave every game file as
// it was; the set is written through the game folder held open, so nothing
// lands outside it, whatever another program swaps meanwhile. Reading is
// limited to the game folder, the base folder and the chosen play text,
// writing to the game folder. A run has a cap of memory and one of files.
#pragma once

#include "platform/safewrite.h"

#include <QString>
#include <QStringList>

#include <cstddef>

#include <functional>

class TChildProcess;

// The play-script path taken from the window when "导入" is pressed; gettxtname returns it.
extern QString leadintxtname;

inline QString LuaLoadFailedText()
{
    return QStringLiteral("加载lua出错！");
}
inline QString LuaRegisterFailedText()
{
    return QStringLiteral("注册函数失败！");
}
inline QString HostErrorText(const QString &kind, const QString &message)
{
    return QStringLiteral("Tarnix提示错误信息：") + kind + QStringLiteral(": ") + message;
}

// The run ends without writing: the cap of its memory was reached, or the user stopped it.
inline QString LeadInMemoryText(size_t cap)
{
    return QStringLiteral("lua脚本使用的内存超过了上限（%1 MB），已停止运行，没有修改任何文件。")
        .arg(qulonglong(cap / (1024 * 1024)));
}
inline QString LeadInStoppedText()
{
    return QStringLiteral("剧本导入已停止，没有修改任何文件。");
}
inline QString LeadInNoScriptText(const QString &scriptPath)
{
    return QStringLiteral("没有找到lua脚本：") + scriptPath + QStringLiteral("\n没有导入任何内容。");
}
// A play text or a lua.txt that cannot be read as a regular file: nothing runs.
inline QString LeadInUnreadableText(const QString &what, const QString &path, const QString &why)
{
    return QStringLiteral("无法读取%1：%2\n%3\n没有导入任何内容。").arg(what, path, why);
}
// The script's process ended without saying how the run went, or said it wrongly.
inline QString LeadInCrashedText(const QString &how)
{
    return QStringLiteral("lua脚本的运行意外终止（%1），没有修改任何文件。").arg(how);
}
inline QString LeadInGarbledText()
{
    return QStringLiteral("lua脚本的运行传回了无效的数据，没有修改任何文件。");
}
// The helper program the script runs in is not of this build: it said
// another identity (version: the one it said), or said nothing that is one.
inline QString LeadInWrongHelperText(const QString &program, const QString &version)
{
    const QString said = version.isEmpty() ? QString() : QStringLiteral("（它是%1版）").arg(version);
    return QStringLiteral("运行lua脚本的辅助程序 %1 不是与本程序同一版本的程序%2，请重新安装Tarnix。\n"
                          "没有运行lua脚本，没有修改任何文件。")
        .arg(program, said);
}
// The helper program the script runs in could not be started, or did not
// say which build it is (how: why).
inline QString LeadInHelperBrokenText(const QString &program, const QString &how)
{
    return QStringLiteral("运行lua脚本的辅助程序 %1 缺失或已损坏（%2），请重新安装Tarnix。\n"
                          "没有运行lua脚本，没有修改任何文件。")
        .arg(program, how);
}
// The script would write more files than one run may (most).
inline QString LeadInTooManyFilesText(size_t most)
{
    return QStringLiteral("lua脚本要写入的文件超过了%1个：一次剧本导入最多写入%1个文件"
                          "（受系统允许同时打开的文件数所限）。已停止运行，没有修改任何文件。")
        .arg(qulonglong(most));
}
// A file or folder the run used was swapped by another program while the
// run went on (link: for a link, which may lead outside the folders).
inline QString LeadInSwappedText(const QString &what, bool link)
{
    return (link ? QStringLiteral("剧本导入期间，%1 被换成了符号链接。")
                 : QStringLiteral("剧本导入期间，%1 被移走或换成了别的文件或文件夹。"))
               .arg(what) +
           QStringLiteral("为了不读写游戏目录以外的文件，剧本导入已停止，没有修改任何文件。");
}
// Files the script read are no longer there (removed or moved since): nothing is written.
inline QString LeadInGoneText(const QStringList &files)
{
    return QStringLiteral("lua脚本读过的文件\n%1\n已不存在（已被删除或移走），没有修改任何文件。")
        .arg(files.join(QLatin1Char('\n')));
}
// The user would not overwrite what another program saved since the script read it.
inline QString LeadInKeptText()
{
    return QStringLiteral("剧本导入的结果没有写入，没有修改任何文件。");
}
inline QString LeadInDoneText(const QStringList &written)
{
    if (written.isEmpty())
        return QStringLiteral("剧本导入完成，lua脚本没有修改任何文件。");
    return QStringLiteral("剧本导入完成！已写入：\n") + written.join(QLatin1Char('\n'));
}

// The memory a run may hold at most (the Lua state and the files staged for writing).
constexpr size_t LeadInDefaultMemoryLimit = size_t(1) << 30;

enum class LeadInStatus {
    NoScript,       // lua.txt does not exist: nothing happens
    Unreadable,     // the play text or lua.txt is no regular file that can be read: nothing runs
    LoadFailed,     // the interpreter or a standard library could not be set up
    RegisterFailed, // a host function could not be registered
    HostError,      // a host function raised an error (strtoint on a text that is no integer)
    LuaError,       // syntax error, run-time error or no TXTLeadIn: nothing written
    MemoryLimit,    // the run reached its memory cap: nothing written
    Stopped,        // the user stopped the run: nothing written
    Crashed,        // the script's process died or handed back nonsense: nothing written
    WrongHelper,    // the script's process is not of this build: nothing run, nothing written
    HelperBroken,   // the script's process did not start or say its build: nothing run, nothing written
    TooManyFiles,   // the script would write more files than a run may: nothing written
    Swapped,        // a folder or file the run used was swapped meanwhile: nothing written
    Kept,           // files changed since the script read them, and the user kept them: nothing written
    WriteFailed,    // the run succeeded but a file could not be written
    Ok,
};

struct LeadInOutcome {
    LeadInStatus status = LeadInStatus::NoScript;
    QString message;     // what the window shows at the end; empty when nothing is to be said
    QStringList written; // files written at the end of the run
    QStringList refused; // file names the script asked for outside the allowed folders
};

struct LeadInHooks {
    // showmessage / showinteger: a modal box in the middle of the run.
    std::function<void(const QString &text)> showMessage;
    // Called every pollMs while the script runs, so that the window stays painted
    // and can offer to stop; false ends the run at once (nothing is written).
    std::function<bool()> keepGoing;
    int pollMs = 20;
    size_t memoryLimit = LeadInDefaultMemoryLimit;
    // The program the script runs in; empty: LeadInChildProgram() (tests give others).
    QString childProgram;
    // A child of that program started ahead of need (the window starts one
    // when it opens and after each run); the run takes it while it still
    // runs, else it starts its own. Either is ended by the run.
    TChildProcess *readyChild = nullptr;
    // How long the child may take to say which build it is before it is
    // taken for a damaged one.
    int helloWaitMs = 10000;
    // The most files a run may write; 0: LeadInStagedFilesLimit().
    size_t maxStagedFiles = 0;
    // Files the script staged that another program changed since the run
    // read them (by name): true to overwrite them. None given: they are kept.
    std::function<bool(const QStringList &files)> mayOverwrite;
};

// The most files a run writes at most, and the most the system lets one
// run write (each is held open until the commit).
constexpr size_t LeadInMaxStagedFiles = 10000;
size_t LeadInStagedFilesLimit();

// One whole import run with the script at scriptPath.
LeadInOutcome RunLeadInScript(const QString &scriptPath, const LeadInHooks &hooks);

// The script that "导入" runs: lua.txt in the base folder, the folder of the
// configuration file.
QString LeadInScriptPath();

// The program the script runs in: tarnix_leadin beside the running program
// (beside where it was started from, also once an update has replaced it).
// Never anywhere else: a program at another path could be anyone's.
QString LeadInChildProgram();

// The Lua names of the host functions, in the order they are registered (38 names).
const QStringList &LeadInHostFunctionNames();

// The help text of the import window: the play-script format and the host functions.
QString LeadInHelpText();
