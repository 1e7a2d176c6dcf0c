#include "platform/ui/editordocument.h"

#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QDir>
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
        QStringList shown;
        for (const QString &file : files)
            shown << QDir::toNativeSeparators(file);
        return name + QStringLiteral("读取的文件已被改写：\n") + shown.join(QLatin1Char('\n')) +
               QStringLiteral("\n重新读取将丢弃尚未保存的修改。是否重新读取？\n"
                              "（取消则保留窗口中的修改，保存时将先询问是否覆盖改写后的文件。）");
    }
    }
    return QString();
}

QString OverwriteQuestion(const QStringList &files)
{
    QStringList shown;
    for (const QString &file : files)
        shown << QDir::toNativeSeparators(file);
    return QStringLiteral("文件\n") + shown.join(QLatin1Char('\n')) +
           QStringLiteral("\n已被其他程序修改，是否覆盖？");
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
                       DiscardQuestionCaption(reason, caption));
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
