#include "shell/messages.h"

#include "head/globals.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/registry.h"
#include "shell/startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QtEndian>

#include <sys/stat.h>

namespace {

constexpr char imzSignature[4] = {'\x49', '\x4D', '\x5A', '\xFF'};

TImzPictureStore &ImzStore()
{
    static TImzPictureStore store;
    return store;
}

int32_t ReadInt32(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<int32_t>(bytes.data() + at);
}

void AppendInt32(QByteArray &out, int32_t value)
{
    char b[4];
    qToLittleEndian<int32_t>(value, b);
    out.append(b, 4);
}

void AppendInt16(QByteArray &out, int16_t value)
{
    char b[2];
    qToLittleEndian<int16_t>(value, b);
    out.append(b, 2);
}

void RestoreAndRaise(QWidget *window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

TPayloadKind PayloadKind(QByteArrayView payload)
{
    if (!payload.isEmpty() && payload[0] == 1)
        return TPayloadKind::ArchivePicture;
    if (payload.size() >= 4 && memcmp(payload.data(), imzSignature, 4) == 0)
        return TPayloadKind::ImzPicture;
    return TPayloadKind::FilePath;
}

bool ParseArchivePicture(QByteArrayView payload, QByteArray &picture)
{
    if (payload.size() < 5 || payload[0] != 1)
        return false;
    const int32_t n = ReadInt32(payload, 1);
    if (n < 0 || payload.size() - 5 != qsizetype(n))
        return false;
    picture = payload.sliced(5).toByteArray();
    return true;
}

bool ParseImzPicture(QByteArrayView payload, TImzPictureMessage &picture)
{
    if (payload.size() < 16 || memcmp(payload.data(), imzSignature, 4) != 0)
        return false;
    TImzPictureMessage p;
    p.len = ReadInt32(payload, 4);
    p.x = qFromLittleEndian<int16_t>(payload.data() + 8);
    p.y = qFromLittleEndian<int16_t>(payload.data() + 10);
    p.frame = std::max<int32_t>(ReadInt32(payload, 12), 0);
    // Each frame record takes at least its 4-byte length: a count that cannot
    // fit is refused before anything is sized by it.
    if (qsizetype(p.frame) > (payload.size() - 16) / 4)
        return false;
    p.framelen.reserve(size_t(p.frame));
    p.framedata.reserve(size_t(p.frame));
    qsizetype at = 16;
    for (int32_t i = 0; i < p.frame; ++i) {
        if (payload.size() - at < 4)
            return false;
        const int32_t len = std::max<int32_t>(ReadInt32(payload, at), 0);
        at += 4;
        if (payload.size() - at < qsizetype(len))
            return false;
        p.framelen.push_back(len);
        p.framedata.push_back(payload.sliced(at, len).toByteArray());
        at += len;
    }
    if (at != payload.size())
        return false;
    picture = std::move(p);
    return true;
}

bool ParseFilePath(QByteArrayView payload, QString &path)
{
    const qsizetype end = payload.indexOf('\0');
    if (end < 0)
        return false;
    QString name;
    if (!FileNameFromBytes(payload.first(end).toByteArray(), name))
        return false;
    path = std::move(name);
    return true;
}

QByteArray EncodeArchivePicture(QByteArrayView picture)
{
    QByteArray out;
    out.reserve(5 + picture.size());
    out.append('\x01');
    AppendInt32(out, int32_t(picture.size()));
    out.append(picture.data(), picture.size());
    return out;
}

QByteArray EncodeImzPicture(const TImzPictureMessage &picture)
{
    QByteArray out(imzSignature, 4);
    AppendInt32(out, picture.len);
    AppendInt16(out, picture.x);
    AppendInt16(out, picture.y);
    const int32_t frames = std::max<int32_t>(picture.frame, 0);
    AppendInt32(out, frames);
    for (int32_t i = 0; i < frames; ++i) {
        const QByteArray data =
            size_t(i) < picture.framedata.size() ? picture.framedata[size_t(i)] : QByteArray();
        AppendInt32(out, int32_t(data.size()));
        out.append(data);
    }
    return out;
}

QByteArray EncodeFilePath(const QString &path)
{
    QByteArray out = QFile::encodeName(path);
    out.append('\0');
    return out;
}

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
        if (!ParseArchivePicture(payload, picture)) {
            TestTrace(QStringLiteral("dropped archive picture"));
            return TMessageOutcome::Dropped;
        }
        grpclipsize = int32_t(picture.size());
        grpclip = std::move(picture);
        TestTrace(QStringLiteral("received archive picture %1").arg(grpclipsize));
        return TMessageOutcome::Stored;
    }
    case TPayloadKind::ImzPicture: {
        const int flag = EditorFlagIndex(SlotImzEditor);
        QWidget *editor = EditorWindow(SlotImzEditor);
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
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        QString name;
        if (!FileNameFromBytes(bytes, name) && paths.isEmpty()) {
            struct stat st;
            if (::stat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                ShowMessage(UnusableFileNameText(name));
                return;
            }
        }
        paths << name;
    }
    HandleDroppedFiles(paths);
}
