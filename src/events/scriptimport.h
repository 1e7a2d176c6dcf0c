// The play-script import: runs the user's Lua script (lua.txt in the base
// folder) and calls its global TXTLeadIn, which turns a play-script text into
// events and dialogues through the host functions registered here (byte
// buffers, code-page conversion, record and battle names, file access). Files
// that the script writes are kept in memory during the run and go to disk
// through the safe writer only when the whole run succeeds, so a script that
// stops half-way leaves every game file as it was. File access is limited to
// the game folder, the base folder and (for reading) the chosen play text.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct lua_State;

// The play-script path taken from the window when "导入" is pressed; gettxtname returns it.
extern QString leadintxtname;
// The Lua state of the running import; null outside a run.
extern lua_State *leadinluastate;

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

enum class LeadInStatus {
    NoScript,       // lua.txt does not exist: nothing happens
    LoadFailed,     // the interpreter or a standard library could not be set up
    RegisterFailed, // a host function could not be registered
    HostError,      // a host function raised an error (strtoint on a text that is no integer)
    LuaError,       // syntax error, run-time error or no TXTLeadIn: nothing written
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
};

// One whole import run with the script at scriptPath.
LeadInOutcome RunLeadInScript(const QString &scriptPath, const LeadInHooks &hooks);

// The Lua names of the host functions, in the order they are registered (38 names).
const QStringList &LeadInHostFunctionNames();

// The help text of the import window: the play-script format and the host functions.
QString LeadInHelpText();
