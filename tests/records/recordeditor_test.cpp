// The R-file editor window and the record picker, headless, on a demo-like
// game folder: reading slots, the rows and captions, editing a number and a
// text member, the picker's choice written back, multi-row assignment, append
// and delete, saving to another slot byte for byte as the record engine
// writes it, the questions before "读取进度", Enter or closing drop unsaved edits,
// the slot read again from a new game folder, a failed read,
// and the editor's registration and the picker's start-up row.
#include "records_test_util.h"

#include "core/rdb.h"
#include "core/rfile.h"
#include "head/rdata.h"
#include "platform/safewritefiles.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/rowlist.h"
#include "records/reditmodel.h"
#include "records/rxlsx.h"
#include "records/ui/recordeditor.h"
#include "records/ui/recordpicker.h"
#include "shell/creationlist.h"
#include "shell/registry.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>

using namespace recordstest;

namespace {

void FlushEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class RecordEditorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        MakeGameFolder(dir);
        form = new RecordEditor;
        form->resize(900, 600);
        form->show();
        FlushEvents();
    }
    void TearDown() override
    {
        delete form.data();
        FlushEvents();
    }

    void ChooseType(int t)
    {
        form->ComboBox1->setCurrentIndex(t);
        form->chooseType();
    }
    void ChooseRecord(int r)
    {
        form->ComboBox2->setCurrentIndex(r);
        form->chooseRecord();
    }
    void ReadSlotOf(int s)
    {
        form->ComboBox3->setCurrentIndex(s);
        form->readSaveSlot();
    }
    int Row(const QString &label) const
    {
        for (size_t i = 0; i < RSelectList.size(); ++i)
            if (RSelectList[i].name == label)
                return int(i);
        ADD_FAILURE() << "no row " << label.toStdString();
        return -1;
    }
    TRdatasingle MemberOf(int row)
    {
        return *SelectedMember(EditRFile, form->ComboBox1->currentIndex(), form->ComboBox2->currentIndex(),
                               RSelectList.at(size_t(row)));
    }
    void DoubleClick(int row)
    {
        form->CheckListBox1->setCurrentRow(row);
        form->editRow();
    }
    QString RowText(int row) const { return form->CheckListBox1->item(row)->text(); }
    void Check(int row) { form->CheckListBox1->item(row)->setCheckState(Qt::Checked); }
    int Checked() const
    {
        int n = 0;
        for (int i = 0; i < form->CheckListBox1->count(); ++i)
            n += form->CheckListBox1->item(i)->checkState() == Qt::Checked;
        return n;
    }
    void PressKey(QLineEdit *edit, int key, const QString &text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(edit, &press);
    }
    QByteArray RecordBytes(int t, int r) const
    {
        const TRdata &record = EditRFile.Rtype[size_t(t)].Rdata[size_t(r)];
        return QByteArray(record.bytes(), qsizetype(record.size()));
    }

    QTemporaryDir dir;
    DialogRecorder boxes;
    QPointer<RecordEditor> form;
};

TEST_F(RecordEditorTest, OpensSlotZeroWithEveryControlOfTheWindow)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("R文件编辑"));
    const std::pair<const char *, const char *> buttons[] = {
        {"Button1", "读取进度"},      {"Button2", "保存进度"},         {"Button3", "添加项目"},
        {"Button4", "删除项目"},      {"Button5", "导出Excel"},        {"Button6", "导入Excel"},
        {"Button7", "全选"},          {"Button8", "全不选"},           {"Button9", "反选"},
        {"Button10", "赋值选中"},     {"Button11", "导出Excel(快速)"}, {"Button12", "导入Excel(快速)"},
        {"RadioButton1", "选中项目"}, {"RadioButton2", "指定范围"},
    };
    for (const auto &[name, caption] : buttons) {
        auto *b = form->findChild<QAbstractButton *>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->text(), QString::fromUtf8(caption)) << name;
    }
    // The hidden spreadsheet-automation pair stays off; the quick xlsx pair works.
    for (const char *name : {"Button5", "Button6"})
        EXPECT_FALSE(form->findChild<QPushButton *>(QString::fromLatin1(name))->isEnabled()) << name;
    for (const char *name : {"Button11", "Button12"})
        EXPECT_TRUE(form->findChild<QPushButton *>(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_TRUE(form->Button5->isHidden());
    EXPECT_TRUE(form->Button6->isHidden());
    EXPECT_TRUE(form->RadioButton1->isChecked());
    const std::pair<const char *, const char *> labels[] = {{"Label1", "数据名称"},
                                                            {"Label2", "序号"},
                                                            {"Label5", "游戏进度"},
                                                            {"Label4", "From:"},
                                                            {"Label3", "To:"}};
    for (const auto &[name, caption] : labels)
        EXPECT_EQ(form->findChild<QLabel *>(QString::fromLatin1(name))->text(), QString::fromUtf8(caption));
    for (const char *name : {"Edit1", "Edit2", "Edit3"})
        EXPECT_EQ(form->findChild<QLineEdit *>(QString::fromLatin1(name))->text(), QStringLiteral("0"));
    QStringList ops;
    for (int i = 0; i < form->ComboBox4->count(); ++i)
        ops << form->ComboBox4->itemText(i);
    EXPECT_EQ(ops, QStringList({"=", "+", "-", "*", "/"}));
    EXPECT_EQ(form->ComboBox4->currentIndex(), 0);
    for (const char *name : {"Panel1", "Panel2", "Panel3", "CheckListBox1", "StatusBar1", "OpenDialog1",
                             "SaveDialog1", "ComboBox1", "ComboBox2", "ComboBox3"})
        EXPECT_NE(form->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;

    ASSERT_EQ(form->ComboBox3->count(), 4);
    EXPECT_EQ(form->ComboBox3->itemText(2), QStringLiteral("进度二"));
    EXPECT_EQ(form->ComboBox3->currentIndex(), 0);
    ASSERT_EQ(form->ComboBox1->count(), 6);
    EXPECT_EQ(form->ComboBox1->itemText(1), QStringLiteral("人物"));
    // Type 0 has no name group: its one record is the bare number.
    ASSERT_EQ(form->ComboBox2->count(), 1);
    EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("0"));
    EXPECT_EQ(form->CheckListBox1->count(), 12 + 6 + 2 * 200);
    EXPECT_EQ(size_t(form->CheckListBox1->count()), RSelectList.size());
    EXPECT_EQ(RSelectList[12].name, QStringLiteral("队友0"));
    EXPECT_EQ(RSelectList[0].name, QStringLiteral("乘船"));
    EXPECT_TRUE(boxes.asked.empty());

    ChooseType(1);
    ASSERT_EQ(form->ComboBox2->count(), DemoRecordsSize().persons);
    QString name;
    ASSERT_TRUE(RecordName(EditRFile, 1, 3, name));
    EXPECT_EQ(form->ComboBox2->itemText(3), QStringLiteral("3") + name);
    EXPECT_EQ(form->CheckListBox1->count(), FixturePersonMembers());
    // Label, spaces to line the values up, value.
    const int nameRow = Row(QStringLiteral("名字"));
    ASSERT_TRUE(RecordName(EditRFile, 1, 0, name));
    const QFontMetrics metrics(form->CheckListBox1->font());
    const int spaces = RowPadding(metrics.horizontalAdvance(QStringLiteral("名字")),
                                  metrics.horizontalAdvance(QLatin1Char(' ')));
    EXPECT_GT(spaces, 0);
    EXPECT_EQ(RowText(nameRow), QStringLiteral("名字") + QString(spaces, ' ') + name);
    // A reference within the item count names the item.
    const int weapon = Row(QStringLiteral("武器"));
    const int64_t item = GetRdataInt(MemberOf(weapon));
    QString itemName;
    if (item >= 0 && RecordName(EditRFile, 2, int(item), itemName)) {
        EXPECT_TRUE(RowText(weapon).endsWith(QString::number(item) + itemName));
    }
    EXPECT_EQ(Row(QStringLiteral("出招动画帧数14")) - Row(QStringLiteral("出招动画帧数0")), 14);

    // A row's note goes to the status bar.
    form->CheckListBox1->setCurrentRow(weapon);
    form->showRowNote();
    EXPECT_TRUE(form->StatusBar1->currentMessage().startsWith(QStringLiteral("装备的武器(")));

    // Columns follow the list's width.
    form->resize(1400, 600);
    FlushEvents();
    EXPECT_EQ(form->Columns(), form->CheckListBox1->width() / 400 + 1);
    EXPECT_GE(form->Columns(), 3);
}

TEST_F(RecordEditorTest, EditsANumberAndATextMemberAndCancelChangesNothing)
{
    ChooseType(1);
    ChooseRecord(2);
    const int level = Row(QStringLiteral("等级"));
    boxes.answer = [](const DialogRequest &r, QString &text) {
        EXPECT_EQ(r.caption, EditCaptionText);
        EXPECT_EQ(r.text, EditNumberPrompt);
        text = QStringLiteral("120");
        return true;
    };
    DoubleClick(level);
    EXPECT_EQ(GetRdataInt(MemberOf(level)), 120);
    EXPECT_TRUE(RowText(level).startsWith(QStringLiteral("等级")));
    EXPECT_TRUE(RowText(level).endsWith(QStringLiteral(" 120")));
    EXPECT_TRUE(form->Modified());

    // A text member; the record caption follows its name.
    const int nameRow = Row(QStringLiteral("名字"));
    boxes.answer = [](const DialogRequest &r, QString &text) {
        EXPECT_EQ(r.text, EditTextPrompt);
        text = QStringLiteral("新人物");
        return true;
    };
    DoubleClick(nameRow);
    EXPECT_EQ(RdataToText(MemberOf(nameRow)), QStringLiteral("新人物"));
    EXPECT_EQ(form->ComboBox2->itemText(2), QStringLiteral("2新人物"));
    EXPECT_EQ(form->ComboBox2->currentIndex(), 2);
    EXPECT_TRUE(RowText(nameRow).endsWith(QStringLiteral("新人物")));

    // Cancel gives back the shown value: not one byte is rewritten, the bytes after the
    // text's terminator and the third byte of a three-byte number included.
    const TRdatasingle text = MemberOf(nameRow);
    text.data[text.datalen - 1] = '\x55';
    const int code = Row(QStringLiteral("门派代码"));
    MemberOf(code).data[2] = '\x66';
    const QByteArray before = RecordBytes(1, 2);
    boxes.answer = [](const DialogRequest &, QString &) { return false; };
    DoubleClick(nameRow);
    DoubleClick(code);
    DoubleClick(level);
    EXPECT_EQ(RecordBytes(1, 2), before);

    // A number that is no number shows the conversion error and changes nothing.
    boxes.asked.clear();
    boxes.answer = [](const DialogRequest &, QString &t) {
        t = QStringLiteral("12a");
        return true;
    };
    DoubleClick(level);
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[1].kind, DialogKind::ConversionError);
    EXPECT_EQ(GetRdataInt(MemberOf(level)), 120);
}

TEST_F(RecordEditorTest, PickerSelectionIsWrittenBackOnlyOnConfirm)
{
    ChooseType(1);
    ChooseRecord(0);
    const int weapon = Row(QStringLiteral("武器"));
    SetRdataInt(MemberOf(weapon), 1);
    RecordPicker *picker = GetRecordPicker();
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("修改引用项数值"));
    EXPECT_EQ(picker->Button1->text(), QStringLiteral("确认"));
    EXPECT_EQ(picker->Button2->text(), QStringLiteral("取消"));

    QStringList shown;
    int preset = -2;
    QString label;
    QTimer::singleShot(0, picker, [&] {
        for (int i = 0; i < picker->ComboBox1->count(); ++i)
            shown << picker->ComboBox1->itemText(i);
        preset = picker->ComboBox1->currentIndex();
        label = picker->Label1->text();
        picker->ComboBox1->setCurrentIndex(4);
        picker->Button1->click();
    });
    DoubleClick(weapon);
    EXPECT_EQ(PickerResult, 1);
    ASSERT_EQ(shown.size(), DemoRecordsSize().items + 1);
    EXPECT_EQ(shown[0], QStringLiteral("-1"));
    EXPECT_EQ(shown[1], RecordCaption(EditRFile, 2, 0));
    EXPECT_EQ(preset, 2);
    EXPECT_EQ(label, QStringLiteral("物品"));
    EXPECT_EQ(GetRdataInt(MemberOf(weapon)), 3);
    QString itemName;
    ASSERT_TRUE(RecordName(EditRFile, 2, 3, itemName));
    EXPECT_TRUE(RowText(weapon).endsWith(QStringLiteral("3") + itemName));
    EXPECT_TRUE(form->Modified());

    // "取消" and closing the dialog leave the field as it was.
    QTimer::singleShot(0, picker, [&] {
        picker->ComboBox1->setCurrentIndex(0);
        picker->Button2->click();
    });
    DoubleClick(weapon);
    EXPECT_EQ(PickerResult, 2);
    QTimer::singleShot(0, picker, [&] {
        picker->ComboBox1->setCurrentIndex(0);
        picker->reject();
    });
    DoubleClick(weapon);
    EXPECT_EQ(PickerResult, 2);
    EXPECT_EQ(GetRdataInt(MemberOf(weapon)), 3);

    // "-1" stores -1; a value the list lacks opens with no entry, and confirming keeps it.
    QTimer::singleShot(0, picker, [&] {
        picker->ComboBox1->setCurrentIndex(0);
        picker->Button1->click();
    });
    DoubleClick(weapon);
    EXPECT_EQ(GetRdataInt(MemberOf(weapon)), -1);
    SetRdataInt(MemberOf(weapon), 999);
    QTimer::singleShot(0, picker, [&] {
        preset = picker->ComboBox1->currentIndex();
        picker->Button1->click();
    });
    DoubleClick(weapon);
    EXPECT_EQ(preset, -1);
    EXPECT_EQ(GetRdataInt(MemberOf(weapon)), 999);

    // A one-byte reference keeps the low byte of the picked number.
    TRsinglevalue narrow{0, QByteArray(1, '\0')};
    TRFile many;
    many.typenumber = 1;
    many.Rtype.resize(1);
    for (int i = 0; i < 201; ++i)
        AddRdata(many, 0, RLayout[5]);
    QTimer::singleShot(0, picker, [&] {
        picker->ComboBox1->setCurrentIndex(201);
        picker->Button1->click();
    });
    bool changed = false;
    EXPECT_EQ(PickRecordReference(many, 0, narrow.view(), &changed), 1);
    EXPECT_TRUE(changed);
    EXPECT_EQ(uint8_t(narrow.bytes[0]), 200);
    EXPECT_EQ(GetRdataInt(narrow.view()), -56);
}

TEST_F(RecordEditorTest, AssignsOneValueToCheckedRowsAndToARange)
{
    ChooseType(1);
    ChooseRecord(1);
    const int sex = Row(QStringLiteral("性别")), level = Row(QStringLiteral("等级")),
              nick = Row(QStringLiteral("外号"));
    Check(sex);
    Check(level);
    Check(nick);
    form->Edit3->setText(QStringLiteral("7"));
    form->assignValue();
    EXPECT_EQ(GetRdataInt(MemberOf(sex)), 7);
    EXPECT_EQ(GetRdataInt(MemberOf(level)), 7);
    EXPECT_EQ(RdataToText(MemberOf(nick)), QStringLiteral("7"));
    EXPECT_EQ(Checked(), 0); // the rows are rebuilt
    EXPECT_TRUE(RowText(level).endsWith(QStringLiteral(" 7")));
    EXPECT_TRUE(form->Modified());

    // Check tools.
    form->checkAll();
    EXPECT_EQ(Checked(), form->CheckListBox1->count());
    form->uncheckAll();
    EXPECT_EQ(Checked(), 0);
    Check(0);
    form->invertChecks();
    EXPECT_EQ(Checked(), form->CheckListBox1->count() - 1);
    form->uncheckAll();

    // A range given backwards, "+": rows 9 to 12 (four state values).
    const int first = Row(QStringLiteral("生命"));
    std::vector<int64_t> before;
    for (int i = first; i < first + 4; ++i)
        before.push_back(GetRdataInt(MemberOf(i)));
    form->RadioButton2->setChecked(true);
    form->Edit1->setText(QString::number(first + 3));
    form->Edit2->setText(QString::number(first));
    form->ComboBox4->setCurrentIndex(1);
    form->Edit3->setText(QStringLiteral("5"));
    form->assignValue();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(GetRdataInt(MemberOf(first + i)), before[size_t(i)] + 5) << i;

    // "/" by zero stops with the division error; the rows before keep their values and show them.
    form->Edit1->setText(QString::number(nick));
    form->Edit2->setText(QString::number(level));
    form->ComboBox4->setCurrentIndex(0);
    form->Edit3->setText(QStringLiteral("x"));
    boxes.asked.clear();
    form->assignValue(); // "=": the text row takes "x", the first number row fails
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].kind, DialogKind::ConversionError);
    EXPECT_EQ(RdataToText(MemberOf(nick)), QStringLiteral("x"));
    EXPECT_TRUE(RowText(nick).endsWith(QStringLiteral("x")));
    EXPECT_EQ(GetRdataInt(MemberOf(sex)), 7);

    form->ComboBox4->setCurrentIndex(4);
    form->Edit3->setText(QStringLiteral("0"));
    boxes.asked.clear();
    form->assignValue();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, DivisionByZeroText);
    EXPECT_EQ(GetRdataInt(MemberOf(sex)), 7);

    // A range past the last row changes only the rows that exist.
    const int last = form->CheckListBox1->count() - 1;
    const int64_t lastBefore = GetRdataInt(MemberOf(last));
    form->Edit1->setText(QString::number(last));
    form->Edit2->setText(QString::number(last + 50));
    form->ComboBox4->setCurrentIndex(2);
    form->Edit3->setText(QStringLiteral("1"));
    form->assignValue();
    EXPECT_EQ(GetRdataInt(MemberOf(last)), int64_t(int16_t(lastBefore - 1)));

    // Assigning to the name group renames the record in the record list.
    form->chooseCheckedRows();
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton2->isChecked());
    Check(Row(QStringLiteral("名字")));
    form->ComboBox4->setCurrentIndex(0);
    form->Edit3->setText(QStringLiteral("众人"));
    form->assignValue();
    EXPECT_EQ(form->ComboBox2->itemText(1), QStringLiteral("1众人"));
    EXPECT_EQ(form->ComboBox2->currentIndex(), 1);
}

TEST_F(RecordEditorTest, AppendsACopyOfTheShownRecordAndDeletesTheLast)
{
    ChooseType(2);
    ChooseRecord(4);
    const int items = DemoRecordsSize().items;
    boxes.answer = [](const DialogRequest &, QString &) { return false; };
    form->addRecord();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, AppendQuestionText);
    EXPECT_EQ(boxes.asked[0].caption, AppendQuestionCaption);
    EXPECT_EQ(EditRFile.Rtype[2].datanum, items);

    boxes.answer = [](const DialogRequest &, QString &) { return true; };
    const QByteArray shown = RecordBytes(2, 4);
    form->addRecord();
    ASSERT_EQ(EditRFile.Rtype[2].datanum, items + 1);
    EXPECT_EQ(RecordBytes(2, items), shown);
    ASSERT_EQ(form->ComboBox2->count(), items + 1);
    EXPECT_EQ(form->ComboBox2->currentIndex(), items);
    QString name;
    ASSERT_TRUE(RecordName(EditRFile, 2, 4, name));
    EXPECT_EQ(form->ComboBox2->itemText(items), QString::number(items) + name);
    EXPECT_EQ(size_t(form->CheckListBox1->count()), RSelectList.size());
    EXPECT_TRUE(form->Modified());

    // Deleting while another record is shown keeps it shown with its rows.
    ChooseRecord(7);
    Check(0);
    boxes.asked.clear();
    form->deleteRecord();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, DeleteQuestionText);
    EXPECT_EQ(boxes.asked[0].caption, DeleteQuestionCaption);
    EXPECT_EQ(EditRFile.Rtype[2].datanum, items);
    EXPECT_EQ(form->ComboBox2->count(), items);
    EXPECT_EQ(form->ComboBox2->currentIndex(), 7);
    EXPECT_EQ(Checked(), 1);

    // Deleting the shown record leaves no record chosen and no rows.
    ChooseRecord(items - 1);
    form->deleteRecord();
    EXPECT_EQ(EditRFile.Rtype[2].datanum, items - 1);
    EXPECT_EQ(form->ComboBox2->currentIndex(), -1);
    EXPECT_EQ(form->CheckListBox1->count(), 0);
    EXPECT_TRUE(RSelectList.empty());

    // A type keeps at least one record.
    ChooseType(0);
    boxes.asked.clear();
    form->deleteRecord();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].kind, DialogKind::Message);
    EXPECT_EQ(boxes.asked[0].text, DeleteTooFewText);
    EXPECT_EQ(EditRFile.Rtype[0].datanum, 1);
}

TEST_F(RecordEditorTest, SavesToAnotherSlotByteForByteAsTheEngineWrites)
{
    ReadSlotOf(1);
    ChooseType(1);
    ChooseRecord(5);
    boxes.answer = [](const DialogRequest &, QString &text) {
        text = QStringLiteral("-3");
        return true;
    };
    DoubleClick(Row(QStringLiteral("生命")));
    const QByteArray base0 = EncodeRFile(BaseRFile).grp;

    boxes.asked.clear();
    form->ComboBox3->setCurrentIndex(3);
    form->writeSaveSlot();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, SaveDoneText);
    EXPECT_FALSE(form->Modified());
    // The record engine's own writer on the same data gives the same two files.
    QTemporaryDir other;
    ASSERT_TRUE(WriteRFile(other.path() + "/r.idx", other.path() + "/r.grp", EditRFile).ok);
    EXPECT_EQ(FileBytes(SlotIdx(dir, 3)), FileBytes(other.path() + "/r.idx"));
    EXPECT_EQ(FileBytes(SlotGrp(dir, 3)), FileBytes(other.path() + "/r.grp"));
    EXPECT_NE(FileBytes(SlotGrp(dir, 3)), FileBytes(SlotGrp(dir, 1)));
    EXPECT_EQ(EncodeRFile(BaseRFile).grp, base0); // only slot 0 is shared

    // Reading the saved slot gives the edit back.
    ReadSlotOf(3);
    ChooseType(1);
    ChooseRecord(5);
    EXPECT_EQ(GetRdataInt(MemberOf(Row(QStringLiteral("生命")))), -3);

    form->ComboBox3->setCurrentIndex(0);
    form->writeSaveSlot();
    EXPECT_EQ(EncodeRFile(BaseRFile).grp, FileBytes(SlotGrp(dir, 3)));

    // A failed write is reported and the old files stay.
    const QByteArray idx2 = FileBytes(SlotIdx(dir, 2));
    ASSERT_TRUE(QFile::remove(SlotGrp(dir, 2)));
    ASSERT_TRUE(QDir().mkpath(SlotGrp(dir, 2)));
    boxes.asked.clear();
    form->ComboBox3->setCurrentIndex(2);
    form->writeSaveSlot();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_TRUE(boxes.asked[0].text.startsWith(SaveFailedText));
    EXPECT_EQ(FileBytes(SlotIdx(dir, 2)), idx2);
}

// A database slot read after another slot takes nothing of that slot's
// bytes: a text that reads back the same keeps only the bytes its own working
// copy had, so what hides after the text's end in another slot stays there.
TEST_F(RecordEditorTest, ADatabaseSlotReadAfterAnotherSlotKeepsNoneOfItsBytes)
{
    InstallRdbHandlers();
    RGrpList[2] = QStringLiteral("save\\r2.db");
    RGrpList[3] = QStringLiteral("save\\r3.db");
    ReadSlotOf(1);
    ASSERT_TRUE(SaveSlot(2, EditRFile).ok);
    ASSERT_TRUE(SaveSlot(3, EditRFile).ok);
    ReadSlotOf(3); // the working copy now has the database's layout
    // The text member of person 0 in slot 1's working copy, with a byte after its end.
    TRdata &person = EditRFile.Rtype[1].Rdata[0];
    char *hidden = nullptr;
    person.forEachValue([&](int, int, int, TRdatasingle v) {
        const QByteArray bytes = v.bytes();
        if (!hidden && v.datatype == 1 && bytes.indexOf('\0') >= 0 && bytes.indexOf('\0') < bytes.size() - 1)
            hidden = v.data.data() + v.datalen - 1;
    });
    ASSERT_NE(hidden, nullptr);
    *hidden = 'Z';
    const QByteArray slot1Person(person.bytes(), qsizetype(person.size()));

    ReadSlotOf(2);
    const TRdata &read = EditRFile.Rtype[1].Rdata[0];
    const QByteArray slot2Person(read.bytes(), qsizetype(read.size()));
    EXPECT_FALSE(slot2Person.contains('Z'));
    EXPECT_NE(slot2Person, slot1Person);
    SetRdbHandlers(nullptr, nullptr);
}

// A database slot whose shop row another program deleted is refused against
// the working copy it was read into; reading it again, or after the file is
// rewritten, is judged against that copy too, not against the empty one the
// refusal left, until a read is taken.
TEST_F(RecordEditorTest, ADatabaseSlotRefusedIsRefusedAgainWhenReadAgain)
{
    InstallRdbHandlers();
    RGrpList[2] = QStringLiteral("save\\r2.db");
    ReadSlotOf(1);
    ASSERT_TRUE(SaveSlot(2, EditRFile).ok);
    ReadSlotOf(2);
    const QByteArray slot = EncodeRFile(EditRFile).grp;
    const QString db = dir.filePath(QStringLiteral("save/r2.db"));
    const QByteArray exported = FileBytes(db);
    Sql(db, QStringLiteral("DELETE FROM \"商店\" WHERE rowid = 2;"));
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        boxes.asked.clear();
        k == 0 ? ReadSlotOf(2) : form->ReloadFiles();
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("表“商店”第 2 行"))) << boxes.asked[0].text.toStdString();
        EXPECT_EQ(form->ComboBox2->count(), 0);
    }
    // The file as it was exported reads again, byte for byte.
    ASSERT_TRUE(RenameOverAsAnotherProgram(db, exported));
    boxes.asked.clear();
    ReadSlotOf(2);
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_TRUE(EncodeRFile(EditRFile).grp == slot);
    SetRdbHandlers(nullptr, nullptr);
}

// A workbook of another slot's layout (slot 2's longer item bag) is refused
// with the rows it has and the rows the open slot takes, and the working copy
// stays; the slot's own workbook imports and changes no byte.
TEST_F(RecordEditorTest, SpreadsheetImportRefusesAnotherSlotsLayoutAndKeepsAnUnchangedSlot)
{
    const QString book2 = dir.filePath(QStringLiteral("slot2.xlsx")),
                  book1 = dir.filePath(QStringLiteral("slot1.xlsx"));
    ReadSlotOf(2);
    form->ExportExcel(book2);
    ReadSlotOf(1);
    form->ExportExcel(book1);
    const QByteArray before = EncodeRFile(EditRFile).grp;
    boxes.asked.clear();
    form->ImportExcel(book2);
    EXPECT_EQ(boxes.Texts(),
              QStringList{XlsxImportFailedText +
                          QStringLiteral(
                              "\n工作表“基本数据”有 618 行，而当前进度的布局需要 418 行（每行一项数值）")});
    EXPECT_EQ(EncodeRFile(EditRFile).grp, before);
    EXPECT_FALSE(form->Modified());
    boxes.asked.clear();
    form->ImportExcel(book1);
    EXPECT_EQ(boxes.Texts(), QStringList{XlsxImportDoneText});
    EXPECT_EQ(EncodeRFile(EditRFile).grp, before);
}

TEST_F(RecordEditorTest, EnterInTheRangeBoxesAsksBeforeDroppingUnsavedEdits)
{
    ChooseType(1);
    const int level = Row(QStringLiteral("等级"));
    const int64_t stored = GetRdataInt(MemberOf(level));

    // Without edits Enter reads the chosen slot again at once.
    PressKey(form->Edit1, Qt::Key_Return);
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);

    ChooseType(1);
    boxes.answer = [](const DialogRequest &, QString &text) {
        text = QStringLiteral("99");
        return true;
    };
    DoubleClick(level);
    ASSERT_EQ(GetRdataInt(MemberOf(level)), 99);

    boxes.asked.clear();
    boxes.answer = [](const DialogRequest &, QString &) { return false; };
    PressKey(form->Edit2, Qt::Key_Enter);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].kind, DialogKind::OkCancel);
    EXPECT_EQ(boxes.asked[0].text, RereadQuestionText);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 1);
    EXPECT_EQ(GetRdataInt(MemberOf(level)), 99);
    EXPECT_TRUE(form->Modified());

    boxes.answer = [](const DialogRequest &, QString &) { return true; };
    PressKey(form->Edit1, Qt::Key_Return);
    EXPECT_FALSE(form->Modified());
    ChooseType(1);
    EXPECT_EQ(GetRdataInt(MemberOf(level)), stored);

    // Any other key makes the box take digits only.
    form->Edit2->setFocus();
    form->Edit2->setText(QStringLiteral("1"));
    PressKey(form->Edit2, Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("1"));
    PressKey(form->Edit2, Qt::Key_4, QStringLiteral("4"));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("14"));
}

// A slot whose files another set's interrupted save still names: the read
// keeps them and the message gives the writer's reason with the reader's.
TEST_F(RecordEditorTest, ASlotAnotherSetStillNamesSaysWhyItIsNotRead)
{
    const QString idx = SlotIdx(dir, 1), grp = SlotGrp(dir, 1);
    SafeFilesHook = [](SafeFilesStep step, size_t) { return step != SafeFilesStep::Committed; };
    ASSERT_FALSE(SafeWriteFiles({{grp, "other grp"}, {idx, "other idx"}}).ok);
    SafeFilesHook = nullptr;
    ReadSlotOf(1);
    ASSERT_EQ(boxes.asked.size(), 1u);
    const QStringList said = boxes.asked[0].text.split('\n');
    EXPECT_EQ(said.value(0), QStringLiteral("读取R文件失败！"));
    EXPECT_TRUE(said.value(1).contains(QStringLiteral("另一组文件"))) << boxes.asked[0].text.toStdString();
    ASSERT_TRUE(RecoverFiles({grp, idx}).ok);
}

TEST_F(RecordEditorTest, AFailedReadLeavesEmptyTypesThatAreNotSaved)
{
    ASSERT_TRUE(QFile::remove(SlotIdx(dir, 1)));
    const QByteArray idx3 = FileBytes(SlotIdx(dir, 3)), grp3 = FileBytes(SlotGrp(dir, 3));
    ReadSlotOf(1);
    ASSERT_EQ(boxes.asked.size(), 1u);
    // The message says what the reader found: here the index file that is missing.
    const QStringList said = boxes.asked[0].text.split('\n');
    ASSERT_EQ(said.size(), 2) << boxes.asked[0].text.toStdString();
    EXPECT_EQ(said[0], QStringLiteral("读取R文件失败！"));
    EXPECT_TRUE(said[1].contains(QFileInfo(SlotIdx(dir, 1)).fileName(), Qt::CaseInsensitive))
        << said[1].toStdString();
    EXPECT_EQ(form->ComboBox1->count(), 6);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form->ComboBox2->count(), 0);
    EXPECT_EQ(form->CheckListBox1->count(), 0);

    boxes.asked.clear();
    form->ComboBox3->setCurrentIndex(3);
    form->writeSaveSlot();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_TRUE(boxes.asked[0].text.contains(SaveEmptyTypeText));
    EXPECT_EQ(FileBytes(SlotIdx(dir, 3)), idx3);
    EXPECT_EQ(FileBytes(SlotGrp(dir, 3)), grp3);
    EXPECT_FALSE(QFile::exists(SlotIdx(dir, 1)));

    // The user may append records; a type that had none gets one zero record.
    ChooseType(3);
    form->addRecord();
    ASSERT_EQ(EditRFile.Rtype[3].datanum, 1);
    EXPECT_EQ(form->ComboBox2->itemText(0), QStringLiteral("0"));
    EXPECT_EQ(RecordBytes(3, 0), QByteArray(RRecordSize(RLayout[3]), '\0'));
    EXPECT_EQ(size_t(form->CheckListBox1->count()), RSelectList.size());
    EXPECT_GT(form->CheckListBox1->count(), 0);
}

TEST_F(RecordEditorTest, ASlotCutShortIsReadWithAWarningThatNamesIt)
{
    const QByteArray grp = FileBytes(SlotGrp(dir, 3));
    {
        QFile f(SlotGrp(dir, 3));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(grp.left(grp.size() - 10));
    }
    ReadSlotOf(3);
    ASSERT_EQ(boxes.asked.size(), 1u);
    const QStringList said = boxes.asked[0].text.split('\n');
    EXPECT_EQ(said[0], SlotReadProblemsText);
    EXPECT_TRUE(boxes.asked[0].text.contains(QFileInfo(SlotGrp(dir, 3)).fileName(), Qt::CaseInsensitive))
        << boxes.asked[0].text.toStdString();
    // The slot is there, its last bytes zero.
    ChooseType(5);
    EXPECT_GT(form->CheckListBox1->count(), 0);
    EXPECT_EQ(EncodeRFile(EditRFile).grp.size(), grp.size());
    EXPECT_EQ(EncodeRFile(EditRFile).grp.right(10), QByteArray(10, '\0'));
}

// 100 bytes that another tool left past the index's last end are said at read and
// saved back with the slot after an edit.
TEST_F(RecordEditorTest, BytesPastTheIndexAreSaidAndSavedWithTheSlot)
{
    const QByteArray extra(100, '\x6b');
    const QByteArray grp = FileBytes(SlotGrp(dir, 0)) + extra;
    ASSERT_TRUE(RenameOverAsAnotherProgram(SlotGrp(dir, 0), grp));
    boxes.asked.clear();
    ReadSlotOf(0);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text,
              SlotReadProblemsText + QLatin1Char('\n') + QDir::toNativeSeparators(SlotGrp(dir, 0)) +
                  QStringLiteral("：文件长 %1 字节，多于应有的 %2 字节，多出的 100 字节在最后一个类型之后，"
                                 "不属于任何类型，保存时原样保留")
                      .arg(grp.size())
                      .arg(grp.size() - 100));
    ChooseType(1);
    const int level = Row(QStringLiteral("等级"));
    boxes.answer = [](const DialogRequest &, QString &text) {
        text = QStringLiteral("77");
        return true;
    };
    DoubleClick(level);
    ASSERT_TRUE(form->HasUnsavedEdits());
    boxes.asked.clear();
    form->Button2->click();
    EXPECT_EQ(boxes.Texts(), QStringList{SaveDoneText});
    const QByteArray saved = FileBytes(SlotGrp(dir, 0));
    ASSERT_EQ(saved.size(), grp.size());
    EXPECT_EQ(saved.right(100), extra);
    EXPECT_NE(saved, grp);
}

// A slot file deleted under the window is said to be gone (not rewritten), with
// where the save writes; the save makes it anew under the name the user's file had
// (r0.grp), not the configuration's spelling (R0.GRP).
TEST_F(RecordEditorTest, ASlotFileDeletedUnderTheWindowIsSaidAndMadeAnewUnderItsOwnName)
{
    ChooseType(1);
    const int level = Row(QStringLiteral("等级"));
    boxes.answer = [](const DialogRequest &, QString &text) {
        text = QStringLiteral("55");
        return true;
    };
    DoubleClick(level);
    const QByteArray idx = FileBytes(SlotIdx(dir, 0));
    ASSERT_TRUE(QFile::remove(SlotGrp(dir, 0)));
    const QString gone = QDir::toNativeSeparators(SlotGrp(dir, 0));
    // Cancel keeps the edits.
    boxes.asked.clear();
    boxes.answer = [](const DialogRequest &, QString &) { return false; };
    CheckHeldFiles();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("读取的文件已不存在（已被删除或移走）：\n") + gone))
        << boxes.asked[0].text.toStdString();
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("保存时将把已不存在的文件重新写到原位置")));
    EXPECT_FALSE(boxes.asked[0].text.contains(QStringLiteral("改写")));
    ASSERT_TRUE(form->HasUnsavedEdits());
    // The save asks once more, naming the file as gone, and writes it where it was.
    boxes.asked.clear();
    boxes.answer = [](const DialogRequest &, QString &) { return true; };
    form->Button2->click();
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[0].text, QStringLiteral("文件\n") + gone +
                                       QStringLiteral("\n已不存在（已被删除或移走），保存将把它重新写到上面的原位置。是否保存？"));
    EXPECT_EQ(boxes.asked[1].text, SaveDoneText);
    EXPECT_TRUE(QFileInfo(SlotGrp(dir, 0)).isFile());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/save/R0.GRP"));
    EXPECT_EQ(FileBytes(SlotIdx(dir, 0)), idx);
    EXPECT_EQ(QDir(dir.path() + "/save").entryList({"r0.*", "R0.*"}, QDir::Files), QStringList({"r0.grp", "r0.idx"}));
}

TEST_F(RecordEditorTest, ReadingASlotOrClosingAsksBeforeUnsavedEditsGo)
{
    ChooseType(1);
    const int level = Row(QStringLiteral("等级"));
    const int64_t stored = GetRdataInt(MemberOf(level));
    boxes.answer = [](const DialogRequest &, QString &text) {
        text = QStringLiteral("99");
        return true;
    };
    DoubleClick(level);
    ASSERT_TRUE(form->HasUnsavedEdits());

    // Cancel keeps the window and the edit, for "读取进度" and for closing alike.
    boxes.asked.clear();
    boxes.answer = [](const DialogRequest &, QString &) { return false; };
    form->Button1->click();
    EXPECT_FALSE(form->close());
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[0].text, RereadQuestionText);
    EXPECT_EQ(boxes.asked[1].kind, DialogKind::OkCancel);
    EXPECT_EQ(boxes.asked[1].text, DiscardQuestion(DiscardReason::Close, QStringLiteral("R文件编辑")));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(GetRdataInt(MemberOf(level)), 99);

    // OK reads the slot again.
    boxes.answer = [](const DialogRequest &, QString &) { return true; };
    form->Button1->click();
    EXPECT_FALSE(form->HasUnsavedEdits());
    ChooseType(1);
    EXPECT_EQ(GetRdataInt(MemberOf(level)), stored);
}

TEST_F(RecordEditorTest, GameFolderChangeReadsTheSlotOfTheNewFolder)
{
    // The new folder's slot 0 is the old folder's slot 1.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    ASSERT_TRUE(QDir().mkpath(other.path() + "/save"));
    ASSERT_TRUE(QFile::copy(SlotIdx(dir, 1), SlotIdx(other, 0)));
    ASSERT_TRUE(QFile::copy(SlotGrp(dir, 1), SlotGrp(other, 0)));
    const QByteArray oldIdx = FileBytes(SlotIdx(dir, 0)), oldGrp = FileBytes(SlotGrp(dir, 0));
    const QByteArray newIdx = FileBytes(SlotIdx(other, 0)), newGrp = FileBytes(SlotGrp(other, 0));

    ChooseType(1);
    boxes.answer = [](const DialogRequest &, QString &text) {
        text = QStringLiteral("99");
        return true;
    };
    DoubleClick(Row(QStringLiteral("等级")));
    boxes.asked.clear();
    const QString folder = GamePath;
    EXPECT_TRUE(ChangeGameFolderWithEditors([&] {
        GamePath = other.path() + '/';
        return true;
    }));
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("设置游戏路径"));
    EXPECT_FALSE(form->HasUnsavedEdits());
    TRFile expected;
    ASSERT_TRUE(ReadSlot(0, expected).ok);
    ChooseType(1);
    EXPECT_EQ(RecordBytes(1, 0), QByteArray(expected.Rtype[1].Rdata[0].bytes(), qsizetype(expected.Rtype[1].Rdata[0].size())));

    // Saving now writes the new folder's data to the new folder, and nothing to the old one.
    form->ComboBox3->setCurrentIndex(0);
    form->writeSaveSlot();
    EXPECT_EQ(FileBytes(SlotIdx(other, 0)), newIdx);
    EXPECT_EQ(FileBytes(SlotGrp(other, 0)), newGrp);
    EXPECT_EQ(FileBytes(SlotIdx(dir, 0)), oldIdx);
    EXPECT_EQ(FileBytes(SlotGrp(dir, 0)), oldGrp);
    GamePath = folder;
}

TEST(RecordEditorRegistration, TheMenuOpensOneEditorAndTheStartUpMakesThePicker)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MakeGameFolder(dir);
    RegisterBuiltInEditors();
    ASSERT_TRUE(EditorRegistered(SlotREditor));
    SetEditorHost(nullptr);
    bool created = false;
    QWidget *editor = OpenEditor(SlotREditor, &created);
    ASSERT_NE(qobject_cast<RecordEditor *>(editor), nullptr);
    EXPECT_TRUE(created);
    EXPECT_FALSE(EditorMayCreate[EditorFlagIndex(SlotREditor)]);
    EXPECT_EQ(OpenEditor(SlotREditor, &created), editor);
    EXPECT_FALSE(created);
    EXPECT_EQ(EditRFile.typenumber, 6);
    editor->close();
    FlushEvents();
    EXPECT_TRUE(EditorMayCreate[EditorFlagIndex(SlotREditor)]);
    EXPECT_EQ(EditorWindow(SlotREditor), nullptr);
    EXPECT_TRUE(EditRFile.Rtype.empty());

    const TFormCreationRow &row = FormCreationList().at(3);
    EXPECT_STREQ(row.formName, "TForm6");
    ASSERT_TRUE(bool(row.create));
    QWidget *picker = row.create();
    EXPECT_EQ(picker, TheRecordPicker);
    EXPECT_EQ(picker, GetRecordPicker());
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("修改引用项数值"));
    EXPECT_EQ(picker->size(), QSize(336, 148));
    // Shown, the list is at least as wide as the form gave it.
    picker->show();
    FlushEvents();
    EXPECT_GE(picker->findChild<QComboBox *>(QStringLiteral("ComboBox1"))->width(), 225);
    picker->hide();
    UnregisterEditor(SlotREditor);
}

} // namespace
