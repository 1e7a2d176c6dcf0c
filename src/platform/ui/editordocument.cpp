#include "platform/ui/editordocument.h"

#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

std::vector<TEditorDocument *> &Documents()
{
    static std::vector<TEditorDocument *> documents;
    return documents;
}

bool Open(TEditorDocument *document)
{
    const auto &all = Documents();
    return std::find(all.begin(), all.end(), document) != all.end();
}

bool checking = false;
bool recheckQueued = false;

// A check waits while a modal dialog is up (platform/ui/modalwait.h): a parameter
// dialog or a message box may be working on the very data a reload would replace.
void CheckLater()
{
    if (recheckQueued)
        return;
    recheckQueued = true;
    QTimer::singleShot(200, FileChangeNotifier(), [] {
        recheckQueued = false;
        CheckHeldFiles();
    });
}

void Connect()
{
    static bool connected = false;
    if (connected)
        return;
    connected = true;
    TFileChangeNotifier *notifier = FileChangeNotifier();
    QObject::connect(notifier, &TFileChangeNotifier::filesWritten, notifier, [] { CheckHeldFiles(); });
    QObject::connect(notifier, &TFileChangeNotifier::filesChangedOnDisk, notifier, [] { CheckHeldFiles(); });
    QObject::connect(notifier, &TFileChangeNotifier::gameFolderChanged, notifier, [] {
        // Everyone was asked before the change; the old folder's data goes.
        for (TEditorDocument *document : OpenDocuments())
            if (Open(document))
                document->ReloadFiles();
    });
}

// Files named in a question, as the user reads them: those still there (changed)
// and those no longer there (deleted, or their folder moved away), with the
// folders a save would make again for the latter.
struct TFilesByPresence {
    QStringList changed, gone;
    QString folders; // said when the folder of a gone file is gone too: the save cannot make it
    explicit TFilesByPresence(const QStringList &files)
    {
        QStringList missing;
        for (const QString &file : files) {
            const QFileInfo info(file);
            (info.exists() || info.isSymLink() ? changed : gone) << QDir::toNativeSeparators(file);
            const QString folder = QDir::toNativeSeparators(info.absolutePath());
            if (!info.exists() && !QFileInfo::exists(info.absolutePath()) && !missing.contains(folder))
                missing << folder;
        }
        if (!missing.isEmpty())
            folders = QStringLiteral("（其所在的文件夹 %1 也已不存在，须先恢复该文件夹才能保存）")
                          .arg(missing.join(QStringLiteral("、")));
    }
};

QString CaptionOf(TEditorDocument *document)
{
    QWidget *window = document->DocumentWindow();
    return window ? window->windowTitle() : QString();
}

} // namespace

TEditorDocument::TEditorDocument()
{
    Connect();
    Documents().push_back(this);
}

TEditorDocument::~TEditorDocument()
{
    auto &all = Documents();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

QWidget *TEditorDocument::DocumentWindow() const
{
    return dynamic_cast<QWidget *>(const_cast<TEditorDocument *>(this));
}

void TEditorDocument::FilesRewritten(const QStringList &changed)
{
    if (MayDiscardEdits(this, DiscardReason::Rewritten, changed))
        ReloadFiles();
    else
        HeldFiles().MarkSeen(); // the user keeps this copy: no more news of it, the save still asks
}

bool TEditorDocument::SaveOverHeldFiles(const QStringList &targets, const std::function<void()> &save)
{
    SafeExpectedFiles expected;
    for (const auto &[path, stamp] : held_.ReadStamps(targets))
        expected.Expect(path, stamp);
    // What the user agrees to overwrite is what the question named: a change
    // after it is another change, and asks again.
    auto mayOverwrite = [&](const std::vector<SafeExpectedFiles::TFound> &found) {
        QStringList files;
        for (const SafeExpectedFiles::TFound &f : found)
            files << f.path;
        if (!AskYesNo(DocumentWindow(), OverwriteQuestion(files), CaptionOf(this)))
            return false;
        for (const SafeExpectedFiles::TFound &f : found) {
            expected.Expect(f.path, f.stamp);
            held_.TakeAsRead(f.path, f.stamp);
        }
        return true;
    };
    saved_.clear();
    std::vector<SafeExpectedFiles::TFound> known;
    for (const QString &path : held_.ChangedSinceRead(targets))
        known.push_back({path, TFileStamp::WithContent(path)});
    if (!known.empty() && !mayOverwrite(known))
        return false;
    for (;;) {
        {
            const SafeExpectedScope scope(&expected);
            save();
        }
        saved_ = expected.Stamps();
        if (expected.Found().empty())
            return true;
        const std::vector<SafeExpectedFiles::TFound> found = expected.Found();
        expected.AcceptFound(); // the next try starts without what this one met
        if (!mayOverwrite(found))
            return false;
    }
}

QString DiscardQuestion(DiscardReason reason, const QString &caption, const QStringList &files)
{
    const QString name = QStringLiteral("「") + caption + QStringLiteral("」");
    switch (reason) {
    case DiscardReason::Close:
        return name + QStringLiteral("有尚未保存的修改，关闭窗口将丢弃这些修改。是否关闭？");
    case DiscardReason::Exit:
        return name + QStringLiteral("有尚未保存的修改，退出程序将丢弃这些修改。是否退出？");
    case DiscardReason::GameFolder:
        return name + QStringLiteral("有尚未保存的修改，更换游戏路径后窗口将从新路径重新读取文件，"
                                     "丢弃这些修改。是否更换游戏路径？");
    case DiscardReason::OpenOther:
        return name + QStringLiteral("有尚未保存的修改，打开\n") +
               (files.isEmpty() ? QString() : QDir::toNativeSeparators(files.constFirst())) +
               QStringLiteral("\n将丢弃这些修改。是否打开？");
    case DiscardReason::Rewritten: {
        const TFilesByPresence split(files);
        QString text = name;
        if (!split.changed.isEmpty())
            text += QStringLiteral("读取的文件已被改写：\n") + split.changed.join(QLatin1Char('\n')) +
                    QLatin1Char('\n');
        if (!split.gone.isEmpty())
            text += QStringLiteral("读取的文件已不存在（已被删除或移走）：\n") +
                    split.gone.join(QLatin1Char('\n')) + QLatin1Char('\n');
        text += QStringLiteral("重新读取将丢弃尚未保存的修改。是否重新读取？\n（取消则保留窗口中的修改");
        if (!split.changed.isEmpty())
            text += QStringLiteral("，保存时将先询问是否覆盖改写后的文件");
        if (!split.gone.isEmpty())
            text += QStringLiteral("，保存时将把已不存在的文件重新写到原位置") + split.folders;
        return text + QStringLiteral("。）");
    }
    }
    return QString();
}

QString OverwriteQuestion(const QStringList &files)
{
    const TFilesByPresence split(files);
    if (split.gone.isEmpty())
        return QStringLiteral("文件\n") + split.changed.join(QLatin1Char('\n')) +
               QStringLiteral("\n已被其他程序修改，是否覆盖？");
    QString text;
    if (!split.changed.isEmpty())
        text = QStringLiteral("文件\n") + split.changed.join(QLatin1Char('\n')) +
               QStringLiteral("\n已被其他程序修改；\n");
    text += QStringLiteral("文件\n") + split.gone.join(QLatin1Char('\n')) +
            QStringLiteral("\n已不存在（已被删除或移走），保存将把它重新写到上面的原位置") + split.folders +
            QStringLiteral("。");
    return text + (split.changed.isEmpty() ? QStringLiteral("是否保存？") : QStringLiteral("是否覆盖并保存？"));
}

TDefaultButton DiscardQuestionDefault(DiscardReason reason)
{
    // A question the user did not ask for keeps the edits on Enter.
    return reason == DiscardReason::Rewritten ? TDefaultButton::Reject : TDefaultButton::Accept;
}

QString DiscardQuestionCaption(DiscardReason reason, const QString &caption)
{
    switch (reason) {
    case DiscardReason::Exit:
        return QStringLiteral("退出");
    case DiscardReason::GameFolder:
        return QStringLiteral("设置游戏路径");
    default:
        return caption;
    }
}

bool MayDiscardEdits(TEditorDocument *document, DiscardReason reason, const QStringList &files)
{
    if (!document || !document->HasUnsavedEdits())
        return true;
    const QString caption = CaptionOf(document);
    return AskOkCancel(document->DocumentWindow(), DiscardQuestion(reason, caption, files),
                       DiscardQuestionCaption(reason, caption), DiscardQuestionDefault(reason));
}

bool MayDiscardAllEdits(DiscardReason reason)
{
    for (TEditorDocument *document : OpenDocuments())
        if (Open(document) && !MayDiscardEdits(document, reason))
            return false;
    return true;
}

bool ChangeGameFolderWithEditors(const std::function<bool()> &change)
{
    if (!MayDiscardAllEdits(DiscardReason::GameFolder))
        return false;
    if (!change())
        return false;
    AnnounceGameFolderChanged();
    return true;
}

std::vector<TEditorDocument *> OpenDocuments()
{
    return Documents();
}

void CheckHeldFiles()
{
    Connect();
    if (checking || ModalDialogOpen()) {
        CheckLater();
        return;
    }
    checking = true;
    // A reload or a question may open or close windows: go by a copy of the list.
    for (TEditorDocument *document : OpenDocuments()) {
        if (!Open(document))
            continue;
        const QStringList changed = document->HeldFiles().Changed();
        if (changed.isEmpty())
            continue;
        document->FilesRewritten(changed);
    }
    checking = false;
}
