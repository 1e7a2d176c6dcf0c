#include "platform/ui/dialogs.h"

#include "head/rdata.h"
#include "platform/sharedstate.h"
#include "platform/ui/modalwait.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLayout>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

DialogAnswerFn DialogAnswerHook;
ModalDialogFn ModalDialogHook;

namespace {

QString Title(const QString &caption)
{
    if (!caption.isEmpty())
        return caption;
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Tarnix") : name;
}

bool Headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// True when the box is answered without showing; result then holds the answer.
bool AnsweredWithoutShowing(const DialogRequest &request, QString &answer, bool &result)
{
    if (DialogAnswerHook) {
        result = DialogAnswerHook(request, answer);
        return true;
    }
    if (Headless()) {
        answer = request.kind == DialogKind::Input ? request.def : QString();
        result = request.kind == DialogKind::Message || request.kind == DialogKind::ConversionError;
        return true;
    }
    return false;
}

// The room a box's caption needs, as an item of the box's own layout: Qt's
// message box takes its width from its layout's minimum each time it lays
// itself out (as it shows, and again whenever its layout or font changes),
// so only a width its layout holds stays.
class TCaptionRoom : public QSpacerItem {
  public:
    TCaptionRoom() : QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum) {}
};

// The visible window a box stands over: its owner's, else the active window,
// else the program's first visible main window; none centres it on the screen.
QWidget *BoxAnchor(const QWidget *box)
{
    const QWidget *owner = box->parentWidget();
    if (owner && owner->window()->isVisible())
        return owner->window();
    const auto shownWindow = [box](QWidget *w) {
        return w && w != box && w->isVisible() && w->windowType() != Qt::Popup &&
               w->windowType() != Qt::ToolTip;
    };
    if (QWidget *active = QApplication::activeWindow(); shownWindow(active))
        return active;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (shownWindow(w) && w->inherits("QMainWindow"))
            return w;
    return nullptr;
}

// Qt's message box, laid out at least as wide as its caption needs and
// standing in the middle of the window it is shown over.
class ProgramMessageBox : public QMessageBox {
  public:
    ProgramMessageBox(QMessageBox::Icon icon, const QString &caption, const QString &text, QWidget *owner)
        : QMessageBox(icon, caption, text, QMessageBox::NoButton, owner)
    {
    }

  protected:
    void showEvent(QShowEvent *event) override
    {
        keepCaptionRoom();
        QMessageBox::showEvent(event); // sizes the box from its layout
        if (!event->spontaneous())
            standOver(BoxAnchor(this));
    }

  private:
    // In the middle of `anchor` (of the screen without one), whole on the screen.
    // Qt's own placement takes the window's geometry as it stands, which is the
    // one before the window manager's while a window has just been shown: a
    // maximised window stands on the whole desk already.
    void standOver(const QWidget *anchor)
    {
        const QScreen *shownOn = anchor ? anchor->screen() : screen();
        if (!shownOn)
            return;
        const QRect desk = shownOn->availableGeometry();
        const bool wholeDesk = !anchor || anchor->isMaximized() || anchor->isFullScreen();
        const QRect over = wholeDesk ? desk : anchor->frameGeometry();
        // The box gets a frame as its window has (none known before the window manager's first).
        const QSize frame = anchor ? anchor->frameGeometry().size() - anchor->geometry().size() : QSize();
        const QSize outer = size() + frame.expandedTo(QSize(0, 0));
        QPoint at = over.center() - QPoint(outer.width() / 2, outer.height() / 2);
        at.setX(std::clamp(at.x(), desk.left(), std::max(desk.left(), desk.right() + 1 - outer.width())));
        at.setY(std::clamp(at.y(), desk.top(), std::max(desk.top(), desk.bottom() + 1 - outer.height())));
        move(at);
    }

    // The caption's room across the button row of the box's grid (the box
    // builds its layout anew when its parts change, so it is looked for each time).
    void keepCaptionRoom()
    {
        auto *grid = qobject_cast<QGridLayout *>(layout());
        auto *buttons = findChild<QDialogButtonBox *>();
        if (!grid || !buttons)
            return;
        TCaptionRoom *room = nullptr;
        for (int i = 0; i < grid->count() && !room; ++i)
            room = dynamic_cast<TCaptionRoom *>(grid->itemAt(i));
        if (!room) {
            int row = 0, column = 0, rows = 1, columns = 1;
            const int at = grid->indexOf(buttons);
            if (at < 0)
                return;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            room = new TCaptionRoom;
            grid->addItem(room, row, column, rows, columns);
        }
        int wanted = CaptionRoom(windowTitle(), this);
        if (const QScreen *shownOn = screen())
            wanted = std::min(wanted, shownOn->availableGeometry().width());
        const QMargins margins = grid->contentsMargins();
        room->changeSize(std::max(0, wanted - margins.left() - margins.right()), 0, QSizePolicy::Fixed,
                         QSizePolicy::Minimum);
        grid->invalidate();
    }
};

// The Chinese captions of the standard buttons, whatever Qt translation is loaded.
bool AskBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text, bool yesNo,
            TDefaultButton def)
{
    ProgramMessageBox box(icon, Title(caption), text, owner);
    QPushButton *accept = box.addButton(yesNo ? QStringLiteral("是(&Y)") : QStringLiteral("确定"),
                                        yesNo ? QMessageBox::YesRole : QMessageBox::AcceptRole);
    QPushButton *reject = box.addButton(yesNo ? QStringLiteral("否(&N)") : QStringLiteral("取消"),
                                        yesNo ? QMessageBox::NoRole : QMessageBox::RejectRole);
    box.setDefaultButton(def == TDefaultButton::Accept ? accept : reject);
    box.setEscapeButton(reject);
    box.exec();
    return box.clickedButton() == accept;
}

std::unique_ptr<QMessageBox> NewOkBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption,
                                      const QString &text)
{
    auto box = std::make_unique<ProgramMessageBox>(icon, Title(caption), text, owner);
    QPushButton *ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    return box;
}

void OkBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    NewOkBox(owner, icon, caption, text)->exec();
}

} // namespace

int CaptionRoom(const QString &caption, const QWidget *window)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    if (window) {
        QFont own = window->font();
        own.setBold(true);
        if (QFontMetrics(own).height() > QFontMetrics(font).height())
            font = own;
    }
    const QFontMetrics metrics(font);
    const QStyle *style = window ? window->style() : QApplication::style();
    // The bar as high as the taller of the style's title bar and 1.75 lines of its font.
    const int bar = std::max(style->pixelMetric(QStyle::PM_TitleBarHeight), metrics.height() * 7 / 4);
    const int margin = metrics.averageCharWidth() * 2;
    return metrics.horizontalAdvance(caption) + 4 * bar + 2 * margin;
}

std::unique_ptr<QMessageBox> MakeOkBox(const QString &text, const QString &caption, QWidget *owner)
{
    return NewOkBox(owner, QMessageBox::NoIcon, caption, text);
}

void ShowMessage(const QString &text, QWidget *owner)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Message, Title(QString()), text, QString()}, answer, result))
        return;
    OkBox(owner, QMessageBox::NoIcon, QString(), text);
}

void ShowMessageBox(QWidget *owner, const QString &text, const QString &caption, MessageIcon icon)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Message, Title(caption), text, QString()}, answer, result))
        return;
    const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Information, QMessageBox::Warning,
                                       QMessageBox::Critical};
    OkBox(owner, icons[int(icon)], caption, text);
}

bool AskOkCancel(QWidget *owner, const QString &text, const QString &caption, TDefaultButton def)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::OkCancel, Title(caption), text, QString(), def}, answer, result))
        return result;
    return AskBox(owner, QMessageBox::Question, caption, text, false, def);
}

bool AskYesNo(QWidget *owner, const QString &text, const QString &caption, TDefaultButton def)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::YesNo, Title(caption), text, QString(), def}, answer, result))
        return result;
    return AskBox(owner, QMessageBox::Question, caption, text, true, def);
}

TAnswer AskYesNoCancel(QWidget *owner, const QString &text, const QString &caption)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::YesNoCancel, Title(caption), text, QString()}, answer, result))
        return result ? TAnswer::Yes : answer == QLatin1String("no") ? TAnswer::No : TAnswer::Cancel;
    ProgramMessageBox box(QMessageBox::Question, Title(caption), text, owner);
    QPushButton *yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return TAnswer::Yes;
    return box.clickedButton() == no ? TAnswer::No : TAnswer::Cancel;
}

QString InputBox(const QString &caption, const QString &prompt, const QString &def, QWidget *owner)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Input, caption, prompt, def}, answer, result))
        return result ? answer : def;
    QInputDialog dialog(owner);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(def);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return def;
    return dialog.textValue();
}

void ShowConversionError(const EConvertError &error, QWidget *owner)
{
    const TModalScope modal;
    const QString text = error.message();
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::ConversionError, Title(QString()), text, QString()}, answer,
                               result))
        return;
    OkBox(owner, QMessageBox::Critical, QString(), text);
}

QString FolderPickerStart(const QString &folder)
{
    QString path = folder;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.trimmed().isEmpty())
        return QDir::homePath();
    // A folder that has gone opens the picker at the nearest folder above it that still exists.
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo(at).isDir()) {
        const QString up = QFileInfo(at).absolutePath();
        if (up == at)
            return QDir::homePath();
        at = up;
    }
    return at;
}

bool BrowseForFolder(QWidget *owner, const QString &title, QString &folder, const QString &from)
{
    const TModalScope modal;
    const QString start = FolderPickerStart(from.isEmpty() ? folder : from);
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Folder, title, QString(), start}, answer, result)) {
        folder = result ? answer : QString();
        return result && !folder.isEmpty();
    }
    QFileDialog dialog(owner, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    PrepareFileList(&dialog);
    folder = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    return !folder.isEmpty();
}

namespace {

// Qt's file model writes sizes and dates in the system's locale, which the
// program's own default locale does not reach: its file list shows them in
// the program's locale (QLocale()), as the rest of the dialog is. Sorting
// stays the model's own (by size and time, not by these texts).
class TLocaleFileList : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files || role != Qt::DisplayRole ||
            (index.column() != SizeColumn && index.column() != DateColumn))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex at = mapToSource(index);
        if (index.column() == DateColumn)
            return QLocale().toString(files->lastModified(at), QLocale::ShortFormat);
        return files->isDir(at) ? files->data(at, role)
                                : QVariant(QLocale().formattedDataSize(files->size(at)));
    }

  private:
    static constexpr int SizeColumn = 1, DateColumn = 3;
};

// Widens a file dialog, each time it shows, until its file list holds the size,
// type and date columns at their contents' width beside names of 30 characters.
class TFileListRoom : public QObject {
  public:
    TFileListRoom(QFileDialog *dialog, QTreeView *list) : QObject(dialog), dialog_(dialog), list_(list)
    {
        dialog->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == dialog_ && event->type() == QEvent::Show)
            makeRoom();
        return false;
    }

  private:
    void makeRoom()
    {
        const QFontMetrics metrics = list_->fontMetrics();
        const QLocale locale = list_->locale();
        const QHeaderView *header = list_->header();
        const int padding =
            2 * list_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + metrics.height();
        const QString samples[] = {
            locale.formattedDataSize(qint64(999) * 1024 * 1024 + 1),
            QCoreApplication::translate("QAbstractFileIconProvider", "Folder"),
            locale.toString(QDateTime(QDate(2024, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat),
        };
        int wanted = metrics.averageCharWidth() * 30;
        for (const QString &sample : samples)
            wanted += metrics.horizontalAdvance(sample) + padding;
        // The places beside the list are shown whole.
        auto *places = dialog_->findChild<QListView *>(QStringLiteral("sidebar"));
        auto *splitter = dialog_->findChild<QSplitter *>(QStringLiteral("splitter"));
        int placesWanted = 0;
        if (places && splitter && splitter->count() == 2)
            placesWanted = places->sizeHintForColumn(0) + 2 * places->frameWidth() +
                           places->verticalScrollBar()->sizeHint().width();
        const int placesGrow = placesWanted > 0 ? std::max(0, placesWanted - places->width()) : 0;
        QSize size = dialog_->size();
        size.rwidth() += std::max(0, wanted - list_->viewport()->width()) + placesGrow;
        // Ten lines of files at least.
        const int lines = 10 * std::max(metrics.height(), list_->sizeHintForRow(0));
        size.rheight() += std::max(0, lines - list_->viewport()->height());
        if (const QScreen *screen = dialog_->screen())
            size = size.boundedTo(screen->availableGeometry().size());
        if (size != dialog_->size())
            dialog_->resize(size.expandedTo(dialog_->size()));
        if (placesGrow > 0) {
            const QList<int> sizes = splitter->sizes();
            const int total = sizes.value(0) + sizes.value(1);
            splitter->setSizes({placesWanted, std::max(0, total - placesWanted)});
        }
    }

    QFileDialog *dialog_;
    QTreeView *list_;
};

} // namespace

void PrepareFileDialog(QFileDialog *dialog)
{
    static const char *const started = "tarnixFileDialogStarted";
    if (dialog->property(started).toBool())
        return;
    dialog->setProperty(started, true);
    // Without a file chosen for it, Qt's dialog would start where the last one of any
    // program was left, or in the folder the program was started from.
    const QStringList chosen = dialog->selectedFiles();
    const bool pointed = std::any_of(chosen.begin(), chosen.end(),
                                     [](const QString &name) { return !QFileInfo(name).isDir(); });
    if (!pointed && !GamePath.isEmpty() && QFileInfo(GamePath).isDir())
        dialog->setDirectory(GamePath);
    PrepareFileList(dialog);
}

void PrepareFileList(QFileDialog *dialog)
{
    // Qt's own dialog: its file model and its detail list, the tree view of that name.
    auto *files = dialog->findChild<QFileSystemModel *>();
    auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!files || !list || dynamic_cast<TLocaleFileList *>(dialog->proxyModel()))
        return;
    dialog->setProxyModel(new TLocaleFileList(dialog));
    QHeaderView *header = list->header();
    header->setStretchLastSection(false);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    new TFileListRoom(dialog, list);
}

int RunModal(QDialog &dialog)
{
    const TModalScope modal;
    dialog.setResult(0);
    if (ModalDialogHook)
        return ModalDialogHook(dialog);
    if (Headless())
        return 2;
    return dialog.exec();
}
