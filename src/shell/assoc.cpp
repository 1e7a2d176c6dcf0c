/*
 * Makes the program the opener of a file extension, first in the registry store and then for the
 * desktop through WriteXdgAssociation. RegisterFileAssociation takes its steps in order and
 * returns at the first that fails, with the reason. The change hook runs after all of them have
 * succeeded, and its outcome does not alter the result.
 */
#include "shell/assoc.h"

#include "head/globals.h"
#include "platform/registrystore.h"
#include "shell/assocxdg.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

// The hook can be replaced, and an empty one is skipped.
std::function<void()> AssociationsChangedHook = NotifyAssociationsChanged;

QString AssocProgId(const QString &ext)
{
    // The extension abc gives abcQVfile, the key that holds the type's title, icon and open
    // command.
    return ext + QStringLiteral("QVfile");
}

namespace {

// An extension becomes key names and file names; anything but letters and digits
// could reach other keys or folders.
bool PlainExtension(const QString &ext)
{
    // A dot is refused like other punctuation, so the extension is passed without it: abc, not
    // .abc.
    if (ext.isEmpty() || ext.size() > 16)
        return false;
    for (QChar c : ext) {
        if (!(c.isDigit() || (c.unicode() < 0x80 && c.isLetter())))
            return false;
    }
    return true;
}

// Opens (creating) key and writes its default value; false with the store's reason.
bool WriteDefault(TRegistryStore &store, const QString &key, const QString &value, QString &error)
{
    // An empty value name means the key's default value. The write is not tried when the key
    // cannot be opened, and the error is taken before CloseKey so that it belongs to the failed
    // step.
    const bool ok = store.OpenKey(key, true) && store.WriteString(QString(), value);
    if (!ok)
        error = store.LastError();
    store.CloseKey();
    return ok;
}

void RunIfInstalled(const QString &program, const QStringList &arguments)
{
    // A missing tool is passed over silently, as the association does not depend on it.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(path, arguments);
    // The caller is blocked meanwhile, up to 5 s for the start and 30 s for the run. A process
    // still running after that is killed when QProcess is destroyed.
    if (process.waitForStarted(5000))
        process.waitForFinished(30000);
}

} // namespace

void NotifyAssociationsChanged()
{
    const QString data = XdgDataHome();
    RunIfInstalled(QStringLiteral("update-mime-database"), {data + QStringLiteral("/mime")});
    RunIfInstalled(QStringLiteral("update-desktop-database"), {data + QStringLiteral("/applications")});
}

bool RegisterFileAssociation(const QString &ext, const QString &programPath, int32_t iconIndex,
                             QString *error)
{
    QString reason;
    // Hands the reason to a caller that asked for it and gives the false to return.
    auto fail = [&]() {
        if (error)
            *error = reason;
        return false;
    };
    if (!PlainExtension(ext)) {
        reason = QStringLiteral("扩展名无效：%1").arg(ext);
        return fail();
    }
    const QString progId = AssocProgId(ext);
    // Key and default value of each entry, relative to the classes root. For /opt/app with icon 0
    // the icon value is /opt/app,0, and a negative index leaves the bare path. The command quotes
    // both the program and %1, so paths with spaces stay one argument each.
    const QString values[5][2] = {
        {QStringLiteral(".") + ext, progId},
        {progId, ext + QStringLiteral(" - ") + ProgramTitle + QStringLiteral("文件")},
        {progId + QStringLiteral("\\DefaultIcon"),
         iconIndex < 0 ? programPath : programPath + QLatin1Char(',') + QString::number(iconIndex)},
        {progId + QStringLiteral("\\shell\\open\\command"),
         QLatin1Char('"') + programPath + QStringLiteral("\" \"%1\"")},
        {progId + QStringLiteral("\\shell\\open"),
         QStringLiteral("使用") + ProgramTitle + QStringLiteral("打开")},
    };

    TRegistryStore store(RegistryStorePath());
    if (!store.Usable()) {
        reason = store.LastError();
        return fail();
    }
    store.SetRootKey(TRootKey::HKEY_CLASSES_ROOT);
    for (const auto &[key, value] : values) {
        if (!WriteDefault(store, key, value, reason))
            return fail();
    }

    store.SetRootKey(TRootKey::HKEY_CURRENT_USER);
    // The user's own choice of handler would override the association; a missing one is fine.
    const QString userChoice =
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.") + ext +
        QStringLiteral("\\UserChoice");
    if (store.KeyExists(userChoice) && !store.DeleteKey(userChoice)) {
        reason = store.LastError();
        return fail();
    }
    // The same five entries again for the current user, whose classes take precedence over the
    // machine-wide ones on Windows.
    for (const auto &[key, value] : values) {
        if (!WriteDefault(store, QStringLiteral("Software\\Classes\\") + key, value, reason))
            return fail();
    }

    if (!WriteXdgAssociation(store, ext, programPath, reason))
        return fail();
    if (AssociationsChangedHook)
        AssociationsChangedHook();
    return true;
}
