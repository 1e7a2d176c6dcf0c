/*
 * Passes copied pictures to other instances and takes in what they send. Onmymessage sorts a
 * payload by kind: an archive picture goes into the globals grpclip and grpclipsize, an IMZ
 * picture to the registered store, a file path to OpenHandedOverFile. Dropped addresses are first
 * turned into file names, and the first of these ends in OpenHandedOverFile as well.
 */
#include "shell/messages.h"

#include "head/globals.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/registry.h"
#include "shell/startup.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <sys/stat.h>

namespace {

// Built on first use, so registering a store does not depend on the order of static
// initialisation; it stays empty until SetImzPictureStore fills it.
TImzPictureStore &ImzStore()
{
    static TImzPictureStore store;
    return store;
}

void RestoreAndRaise(QWidget *window)
{
    if (!window)
        return;
    // showNormal would also undo a maximised window, so it is called only when minimised.
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

int SendArchivePictureToOthers(QByteArrayView picture)
{
    const QByteArray payload = EncodeArchivePicture(picture);
    return SendCopyDataToOthers(uint32_t(payload.size()), payload);
}

int SendImzPictureToOthers(const TImzPictureMessage &picture)
{
    const QByteArray payload = EncodeImzPicture(picture);
    return SendCopyDataToOthers(uint32_t(payload.size()), payload);
}

void SetImzPictureStore(TImzPictureStore store)
{
    ImzStore() = std::move(store);
}

TMessageOutcome Onmymessage(const TCopyData &message, QWidget *mainWindow)
{
    const QByteArray &payload = message.data;
    switch (PayloadKind(payload)) {
    case TPayloadKind::ArchivePicture: {
        QByteArray picture;
        // Parsed into a local, so a payload that fails leaves the previous grpclip untouched.
        if (!ParseArchivePicture(payload, picture)) {
            TestTrace(QStringLiteral("dropped archive picture"));
            return TMessageOutcome::Dropped;
        }
        // The size has to be read before the move empties the local picture.
        grpclipsize = int32_t(picture.size());
        grpclip = std::move(picture);
        TestTrace(QStringLiteral("received archive picture %1").arg(grpclipsize));
        return TMessageOutcome::Stored;
    }
    case TPayloadKind::ImzPicture: {
        const int flag = EditorFlagIndex(SlotImzEditor);
        QWidget *editor = EditorWindow(SlotImzEditor);
        // The negative check must come first because flag is used as an index. These tests precede
        // the parse, so without an editor or a store even a malformed payload yields Ignored.
        if (flag < 0 || EditorMayCreate[size_t(flag)] || !editor || !ImzStore())
            return TMessageOutcome::Ignored;
        TImzPictureMessage picture;
        if (!ParseImzPicture(payload, picture))
            return TMessageOutcome::Dropped;
        ImzStore()(editor, picture);
        return TMessageOutcome::Stored;
    }
    case TPayloadKind::FilePath:
        break;
    }
    QString path;
    if (!ParseFilePath(payload, path)) {
        TestTrace(QStringLiteral("dropped file path"));
        return TMessageOutcome::Dropped;
    }
    // The sender's folder is not ours: only a whole path names the sender's file.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isFile())
        return TMessageOutcome::Ignored;
    TestTrace(QStringLiteral("received file ") + path);
    // Done only after the path has passed its checks, so a useless message does not bring the
    // window forward.
    RestoreAndRaise(mainWindow);
    switch (OpenHandedOverFile(path)) {
    case THandOverResult::Opened:
        return TMessageOutcome::Opened;
    case THandOverResult::Waiting:
        return TMessageOutcome::Waiting;
    case THandOverResult::NotOpened:
    case THandOverResult::UnknownKind:
        break;
    }
    return TMessageOutcome::Ignored;
}

void HandleDroppedFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const QString &first = paths.first();
    if (QFileInfo(first).isFile())
        OpenHandedOverFile(first);
}

void HandleDroppedUrls(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // A file on another host keeps the form Qt gives it; a local one is
        // named by its address's bytes, which Qt's own text would lose.
        if (!url.host().isEmpty()) {
            paths << url.toLocalFile();
            continue;
        }
        // The fully encoded path is pure ASCII, so toLatin1 loses nothing; "%FF" comes out as the
        // single byte FF.
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        QString name;
        // An empty list means this is the first local file, the only one that would be opened.
        // stat takes the raw bytes, since the converted name cannot reach the file.
        if (!FileNameFromBytes(bytes, name) && paths.isEmpty()) {
            struct stat st;
            if (::stat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                ShowMessage(UnusableFileNameText(name));
                return;
            }
        }
        // Added even when the conversion failed, so an unusable folder in front keeps its place
        // and no later file opens instead.
        paths << name;
    }
    HandleDroppedFiles(paths);
}
