/*
 * Builds a small modal dialog around one combo box and runs it for callers that edit a record
 * reference. PickRecordReference drives the whole path: it gets the shared dialog, has Fill load
 * the entries and select the present value, waits in exec, and stores the chosen entry into the
 * member on result 1. Since one dialog serves all these calls, Fill has to run before each
 * showing.
 */
#include "records/ui/recordpicker.h"

#include "core/rfile.h"
#include "head/codecs.h"
#include "head/rdata.h"
#include "platform/ui/controls.h"
#include "records/reditmodel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

RecordPicker *TheRecordPicker = nullptr;

RecordPicker::RecordPicker(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("修改引用项数值"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    resize(336, 148);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(24, 24, 24, 16);
    Label1 = MakeLabel(grid, "Label1", QString(), {0, 0, 1, 4});
    ComboBox1 = MakeList(grid, "ComboBox1", {1, 0, 1, 4});
    ComboBox1->setMaxVisibleItems(20);
    ComboBox1->setMinimumContentsLength(24);
    grid->setRowStretch(2, 1);
    grid->addLayout(MakeOkCancelRow(this, Button1, Button2, "Button1", "Button2", QStringLiteral("确认")), 3,
                    0, 1, 4);
    Button1->setDefault(true);
    // Result 1 equals QDialog::Accepted, but Cancel ends with 2 rather than Qt's Rejected, which
    // is 0, so callers compare with the numbers.
    connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });

    FormCreate();
}

// The program's animated cursor is installed for every window at start-up, so the
// dialog has nothing more to set up.
void RecordPicker::FormCreate() {}

void RecordPicker::Fill(const TRFile &data, int q, int64_t current)
{
    ComboBox1->clear();
    ComboBox1->addItems(PickerEntries(data, q));
    ComboBox1->setCurrentIndex(PickerIndexFor(data, q, current));
    Label1->setText(IniTextForDisplay(RTypeNames.value(q)));
}

int RecordPicker::Chosen() const
{
    return ComboBox1->currentIndex();
}

// Escape also arrives here; the base version would end with 0 instead of 2.
void RecordPicker::reject()
{
    done(2);
}

void RecordPicker::showEvent(QShowEvent *event)
{
    // Shown in the middle of the desktop, whoever calls it.
    if (!event->spontaneous()) {
        // A spontaneous show event, such as a restore after minimising, comes from the window
        // system and must not move the dialog again.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    QDialog::showEvent(event);
}

RecordPicker *GetRecordPicker()
{
    // Created without a parent, so closing an editor window doesn't destroy it.
    if (!TheRecordPicker)
        TheRecordPicker = new RecordPicker;
    return TheRecordPicker;
}

int PickRecordReference(const TRFile &data, int q, TRdatasingle member, bool *changed)
{
    if (changed)
        *changed = false;
    RecordPicker *picker = GetRecordPicker();
    picker->Fill(data, q, GetRdataInt(member));
    const int result = picker->exec();
    // With no entry chosen (a value the list does not hold) confirming keeps the value.
    if (result == 1 && picker->Chosen() >= 0) {
        // Taken before the store, so that confirming the value already there reports no change.
        // Entry 0 stores -1 and entry 5 stores 4.
        const QByteArray before = member.bytes();
        SetRdataInt(member, PickerValueOf(picker->Chosen()));
        if (changed)
            *changed = member.bytes() != before;
    }
    return result;
}
