/*
 * Lets the user pick file extensions and registers the checked ones for this program. The table
 * from AssocRegistrationOrder ties each box, by object name, to its extension and icon;
 * registerChecked walks it and calls RegisterFileAssociation for each checked box. The one
 * instance is reused: showing it sets the recommended boxes and closing it clears them, so no
 * choice carries over to the next showing.
 */
#include "shell/fileassociationdialog.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/appcursor.h"
#include "shell/assoc.h"
#include "shell/mainwindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

// Set by the constructor of the first instance and cleared by that instance's destructor.
FileAssociationDialog *TheFileAssociationDialog = nullptr;

// The box names must match the object names the constructor gives, because registerChecked finds
// the boxes by them; a name without a box is skipped silently.
const std::array<TAssocChoice, 9> &AssocRegistrationOrder()
{
    static const std::array<TAssocChoice, 9> order = {{
        {"CheckBox1", "grp", 1},
        {"CheckBox2", "idx", 2},
        {"CheckBox3", "pic", 3},
        {"CheckBox4", "txt", 4},
        {"CheckBox5", "bmp", 5},
        {"CheckBox6", "png", 5},
        {"CheckBox7", "jpg", 5},
        {"CheckBox8", "gif", 5},
        {"CheckBox9", "imz", 5},
    }};
    return order;
}

FileAssociationDialog::FileAssociationDialog(QWidget *parent) : QDialog(parent)
{
    // A further instance leaves the pointer alone, and the destructor makes the same distinction.
    if (!TheFileAssociationDialog)
        TheFileAssociationDialog = this;
    setObjectName(QStringLiteral("Form92"));
    setWindowTitle(QStringLiteral("文件关联设置"));

    auto *column = new QVBoxLayout(this);
    Label1 = new QLabel(
        QStringLiteral(
            "设置Tarnix关联以下类型文件，关联以后，双击此类型文件就可以直接打开Tarnix并编辑当前文件。"),
        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    column->addWidget(Label1);

    const QString captions[9] = {
        QStringLiteral("“ *.grp ” 打开直接关联到grp贴图编辑"),
        QStringLiteral("“ *.idx ”  打开直接关联到grp贴图编辑"),
        QStringLiteral("“ *.pic ”  打开直接关联到前传pic文件编辑"),
        QStringLiteral("“ *.txt ”  作为剧本文件打开"),
        QStringLiteral("“ *.bmp ”   打开后关联到grp贴图导入功能"),
        QStringLiteral("“ *.png ”   打开后关联到grp贴图导入功能"),
        QStringLiteral("“ *.jpg ”   打开后关联到grp贴图导入功能"),
        QStringLiteral("“ *.gif  ”   打开后关联到grp贴图导入功能"),
        QStringLiteral("“ *.imz ”  打开直接关联到imz文件编辑"),
    };
    // Captions, boxes and the indices in FormShow share one numbering: index 0 is CheckBox1 (grp)
    // and index 8 is CheckBox9 (imz).
    for (int i = 0; i < 9; ++i) {
        CheckBoxes[i] = new QCheckBox(captions[i], this);
        CheckBoxes[i]->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
    }
    Label2 = new QLabel(
        QStringLiteral("-------------------------以上四项为推荐选项-------------------------"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Screen order: the four recommended boxes (imz among them), the line, the rest.
    for (int i : {0, 1, 2, 8})
        column->addWidget(CheckBoxes[i]);
    column->addWidget(Label2);
    for (int i : {3, 4, 5, 6, 7})
        column->addWidget(CheckBoxes[i]);

    column->addLayout(MakeOkCancelRow(this, Button1, Button2));

    connect(Button1, &QPushButton::clicked, this, &FileAssociationDialog::registerChecked);
    connect(Button2, &QPushButton::clicked, this, &FileAssociationDialog::cancel);
    FormCreate();
}

FileAssociationDialog::~FileAssociationDialog()
{
    if (TheFileAssociationDialog == this)
        TheFileAssociationDialog = nullptr;
}

void FileAssociationDialog::FormCreate()
{
    setCursor(ApplicationCursor());
}

// Centres the dialog on the free area of its screen and resets the boxes before the base class
// handles the event.
void FileAssociationDialog::showEvent(QShowEvent *event)
{
    if (QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    FormShow();
    QDialog::showEvent(event);
}

void FileAssociationDialog::FormShow()
{
    // The recommended boxes; .pic only while there is an editor that opens it.
    const bool pic = EditorRegistered(SlotPicEditor);
    // Indices 0, 1 and 8 are grp, idx and imz; index 2 is pic. The others are cleared, so earlier
    // clicks don't survive.
    for (int i = 0; i < 9; ++i)
        CheckBoxes[i]->setChecked(i <= 1 || i == 8 || (i == 2 && pic));
}

void FileAssociationDialog::registerChecked()
{
    // The path of the running executable, so the associations point to the copy that is open now.
    const QString program = QCoreApplication::applicationFilePath();
    for (const TAssocChoice &choice : AssocRegistrationOrder()) {
        auto *box = findChild<QCheckBox *>(QLatin1String(choice.box));
        if (!box || !box->isChecked())
            continue;
        // Extensions registered before a failure stay registered.
        if (!RegisterFileAssociation(QLatin1String(choice.ext), program, choice.iconIndex)) {
            ShowMessage(QStringLiteral("设置失败，win7用户请以管理员身份运行!"), this);
            break;
        }
    }
    // Closes with 1 after a failure too, so the result doesn't tell whether everything was
    // registered. The boxes have been read by now, so clearing them in FormClose does no harm.
    done(1);
}

void FileAssociationDialog::cancel()
{
    // Differs from the 0 that QDialog gives for Escape.
    done(2);
}

void FileAssociationDialog::FormClose()
{
    for (QCheckBox *box : CheckBoxes)
        box->setChecked(false);
}

void FileAssociationDialog::done(int result)
{
    // Clears the boxes before the base class hides the dialog and sends its signals.
    FormClose();
    QDialog::done(result);
}

// Can be called again: a living dialog is reused and entered in the table once more.
FileAssociationDialog *CreateFileAssociationDialog()
{
    // The result of new can be dropped because the constructor stores the object in
    // TheFileAssociationDialog.
    if (!TheFileAssociationDialog)
        new FileAssociationDialog;
    MainFormDialogs().FileAssociations = TheFileAssociationDialog;
    return TheFileAssociationDialog;
}
