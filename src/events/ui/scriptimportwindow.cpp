#include "events/ui/scriptimportwindow.h"
#include "platform/ui/controls.h"

#include "events/scriptimport.h"
#include "head/globals.h"
#include "platform/childprocess.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/editorentrypoints.h"
#include "platform/ui/modalwait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

ScriptImportWindow::ScriptImportWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form91"));
    setWindowTitle(QStringLiteral("剧本导入"));
    setAttribute(Qt::WA_DeleteOnClose);
    leadintxtname.clear();
    resize(760, 520);

    Panel1 = Named(new QWidget(this), "Panel1");
    Label1 = Named(new QLabel(QStringLiteral("剧本文件名称"), Panel1), "Label1");
    Edit1 = Named(new QLineEdit(Panel1), "Edit1");
    Button1 = Named(new QPushButton(QStringLiteral("选择剧本文件"), Panel1), "Button1");
    Button2 = Named(new QPushButton(QStringLiteral("导入"), Panel1), "Button2");
    // The script is the one "导入" really runs, in the helper program.
    Label2 = Named(
        new QLabel(QStringLiteral("选择Unicode编码的剧本文件，自动导入到事件文件kdef.idx和kdef.grp文件里面，"
                                  "使用lua脚本。脚本是配置文件所在目录下的lua.txt文件：%1，可自行修改。"
                                  "脚本在Tarnix的辅助程序tarnix_leadin中运行，Lua 5.1已编入其中。")
                       .arg(QDir::toNativeSeparators(LeadInScriptPath())),
                   Panel1),
        "Label2");
    Label2->setWordWrap(true);
    Label3 = Named(new QLabel(QStringLiteral("剧本格式说明以及lua脚本的修改"), Panel1), "Label3");

    auto *row = new QHBoxLayout;
    row->addWidget(Label1);
    row->addWidget(Edit1, 1);
    row->addWidget(Button1);
    row->addWidget(Button2);
    auto *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->addLayout(row);
    panelLayout->addWidget(Label2);
    panelLayout->addWidget(Label3);

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(LeadInHelpText());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Panel1);
    layout->addWidget(Memo1, 1);

    OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setNameFilters({QStringLiteral("TXT File (*.txt)"), QStringLiteral("Any File (*)")});

    connect(Button1, &QPushButton::clicked, this, &ScriptImportWindow::chooseScriptFile);
    connect(Button2, &QPushButton::clicked, this, &ScriptImportWindow::runImport);
    startReadyChild();
}

ScriptImportWindow::~ScriptImportWindow() = default;

void ScriptImportWindow::startReadyChild()
{
    // One that cannot start now is started again by the run, which then says
    // why; none is started in place of the one a run is using.
    if (running_)
        return;
    if (!readyChild_)
        readyChild_ = std::make_unique<TChildProcess>();
    QString why;
    readyChild_->Start(LeadInChildProgram(), why);
}

void ScriptImportWindow::SetScriptFile(const QString &path)
{
    Edit1->setText(path);
    OpenDialog1->selectFile(path);
}

void ScriptImportWindow::chooseScriptFile()
{
    PrepareFileDialog(OpenDialog1);
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    Edit1->setText(OpenDialog1->selectedFiles().constFirst());
}

int ScriptImportWindow::StopOfferDelayMs = 1500;

void ScriptImportWindow::runImport()
{
    // The run turns the event loop while it works: a second press must not start another.
    if (running_)
        return;
    running_ = true;
    // The run turns the event loop before its stop box is up: a file handed over
    // meanwhile waits, as for a dialog, until the run has written its files.
    const TModalScope runScope;
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    leadintxtname = Edit1->text();
    LeadInHooks hooks;
    hooks.readyChild = readyChild_.get();
    hooks.mayOverwrite = [this](const QStringList &files) {
        QApplication::restoreOverrideCursor();
        const bool overwrite = AskYesNo(this, OverwriteQuestion(files), windowTitle());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return overwrite;
    };
    hooks.showMessage = [this](const QString &text) {
        // The box waits for the user, so the busy cursor steps aside while it is up.
        QApplication::restoreOverrideCursor();
        ShowMessage(text, this);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    };
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProgressDialog> stopBox;
    hooks.keepGoing = [&] {
        // At first only painting; the user's input waits for the box that can stop the run.
        if (clock.elapsed() < StopOfferDelayMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return true;
        }
        if (!stopBox) {
            stopBox = std::make_unique<QProgressDialog>(QStringLiteral("剧本导入正在运行……"),
                                                        QStringLiteral("停止"), 0, 0, this);
            stopBox->setWindowTitle(windowTitle());
            stopBox->setWindowModality(Qt::ApplicationModal);
            stopBox->setMinimumDuration(0);
            stopBox->show();
        }
        QCoreApplication::processEvents();
        return !stopBox->wasCanceled();
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const LeadInOutcome outcome = RunLeadInScript(LeadInScriptPath(), hooks);
    stopBox.reset();
    QApplication::restoreOverrideCursor();
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    running_ = false;
    // The next run's process, while the user reads how this one went.
    QTimer::singleShot(0, this, &ScriptImportWindow::startReadyChild);
    if (!outcome.message.isEmpty())
        ShowMessage(outcome.message, this);
}

void ScriptImportWindow::closeEvent(QCloseEvent *event)
{
    // The run holds this window's hooks; it ends first (its box offers "停止").
    if (running_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void RegisterScriptImport(TEditorEntryPoints &entryPoints)
{
    RegisterEditor(SlotScriptImport, QString(),
                   [](QWidget *parent) -> QWidget * { return new ScriptImportWindow(parent); });
    entryPoints.SetScriptFile = [](QWidget *form, const QString &path) {
        if (auto *window = qobject_cast<ScriptImportWindow *>(form))
            window->SetScriptFile(path);
    };
}
