// The parameter dialog windows headless: every code opens its own dialog (or
// nothing), a guide takes precedence, OK with a field that is no integer keeps
// the dialog open and changes nothing, Cancel changes nothing, the controls
// carry their names and no caption is cut; and the guide dialog: its quote
// kinds, the jump condition with its exchange of the offset fields, its result.
#include "core/rfile.h"
#include "dialog_scale.h"
#include "events/dialogs50.h"
#include "events/guidetable.h"
#include "events/guidetext.h"
#include "events/plaindialogs.h"
#include "events/ui/editict.h"
#include "events/ui/guidedialog.h"
#include "events/ui/paramdialog.h"
#include "platform/ui/dialogs.h"
#include "text_state.h"
#include "test_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

namespace {

Tattrib Line(std::vector<int16_t> words, int16_t labelway = 0)
{
    Tattrib a;
    a.attribnum = words.empty() ? 0 : words[0];
    a.parcount = int16_t(words.size());
    a.labelstatus = labelway != 0 ? 0 : PlainStatus;
    a.labelway = labelway;
    a.par = std::move(words);
    return a;
}

// A whole instruction of a code of the demo table, words 1 and on zero.
Tattrib Whole(int code, int16_t labelway = 0)
{
    std::vector<int16_t> words(size_t(CodeLength(KDEFini, code)), 0);
    words[0] = int16_t(code);
    return Line(words, IsJumpCode(KDEFini, code) ? (labelway ? labelway : 1) : 0);
}

class ParamDialogTest : public TextStateTest {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        TextStateTest::SetUp();
        RTypeNames = {QStringLiteral("基本"), QStringLiteral("人物"), QStringLiteral("物品"),
                      QStringLiteral("场景"), QStringLiteral("武功")};
        DialogAnswerHook = [this](const DialogRequest &r, QString &) {
            asked.push_back(r);
            return true;
        };
        ModalDialogHook = [this](QDialog &d) {
            shown << d.objectName();
            return answer ? answer(static_cast<ParamDialog &>(d)) : 2;
        };
    }
    void TearDown() override
    {
        ModalDialogHook = nullptr;
        DialogAnswerHook = nullptr;
        ResetRDefinitions();
        InstructGuides = TInstructGuide{};
        TextStateTest::TearDown();
    }
    static int Ok(ParamDialog &d)
    {
        d.OkButton()->click();
        return d.result();
    }

    QStringList shown;
    std::vector<DialogRequest> asked;
    std::function<int(ParamDialog &)> answer;
};

TEST_F(ParamDialogTest, EveryCodeOpensItsDialogOrNothing)
{
    for (int code = -2; code < 80; ++code) {
        shown.clear();
        Tattrib a = code >= 0 ? Whole(code) : Line({int16_t(code)});
        const Tattrib before = a;
        EXPECT_EQ(EditInstruction(nullptr, &a), 0) << code;
        EXPECT_EQ(a.par, before.par) << code; // Cancel everywhere
        const DialogTable *t = code == 50 ? &SubCodePickerTable() : DialogForCode(code);
        const QStringList expected = HasGuide(before)   ? QStringList{QStringLiteral("InstructionGuideDialog")}
                                     : t                ? QStringList{t->name}
                                                        : QStringList();
        EXPECT_EQ(shown, expected) << code;
    }
    // A label line is code 0 without words.
    Tattrib label = MakeLabelLine(0);
    shown.clear();
    EXPECT_EQ(EditInstruction(nullptr, &label), 0);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(ParamDialogTest, OkWritesCancelKeepsAndBadFieldsKeepTheDialogOpen)
{
    Tattrib a = Line({17, 1, 2, 3, 4, 5});
    answer = [](ParamDialog &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("场景贴图修改"));
        EXPECT_EQ(d.findChild<QComboBox *>(QStringLiteral("ComboBox2"))->currentText(), QStringLiteral("2空中物品"));
        EXPECT_EQ(d.findChild<QLineEdit *>(QStringLiteral("Edit3"))->text(), QStringLiteral("5"));
        d.Choose(QStringLiteral("ComboBox2"), 4);
        d.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("70000"));
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, (std::vector<int16_t>{17, 1, 4, 4464, 4, 5}));

    // A field that is no integer: the conversion error, the dialog stays, nothing written;
    // after the field is put right OK goes through.
    answer = [this](ParamDialog &d) {
        d.Type(QStringLiteral("Edit1"), QStringLiteral("9"));
        d.Type(QStringLiteral("Edit2"), QStringLiteral("abc"));
        EXPECT_EQ(Ok(d), 0);
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked.back().kind, DialogKind::ConversionError);
        EXPECT_TRUE(asked.back().text.contains(QStringLiteral("abc")));
        EXPECT_EQ(d.Result().par[3], 4464);
        d.Type(QStringLiteral("Edit2"), QStringLiteral("8"));
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, (std::vector<int16_t>{17, 1, 4, 9, 8, 5}));

    // Cancel after changes, and an edit from an earlier call does not survive.
    answer = [](ParamDialog &d) {
        EXPECT_EQ(d.findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(), QStringLiteral("9"));
        d.Type(QStringLiteral("Edit1"), QStringLiteral("1"));
        d.CancelButton()->click();
        return d.result();
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, (std::vector<int16_t>{17, 1, 4, 9, 8, 5}));
}

TEST_F(ParamDialogTest, JumpSenseThroughTheWindow)
{
    Tattrib a = Line({4, 1, 12, 0}, 1);
    answer = [](ParamDialog &d) {
        auto *sense = d.findChild<QComboBox *>(QStringLiteral("ComboBox2"));
        EXPECT_TRUE(sense->isEnabled());
        sense->setCurrentIndex(1);
        return Ok(d);
    };
    EXPECT_EQ(EditInstruction(nullptr, &a), 0);
    EXPECT_EQ(a.par, (std::vector<int16_t>{4, 1, 0, 12}));
    EXPECT_EQ(a.labelway, -1);
}

// A dialog of one list box of the sub-codes for word 1 (a negative word shows entry 0).
DialogTable SubCodeListBox(const QString &name)
{
    DialogTable t;
    t.name = name;
    ParamRow list;
    list.variant = ParamVariant::CPlus;
    list.word = 1;
    list.objectName = QStringLiteral("ListBox1");
    list.widget = ParamWidget::ListBox;
    list.source = ListSource(ListKind::SubCodes);
    t.rows = {list};
    t.readBack = {1};
    return t;
}

// The window passes a choice of the entry already shown on: picked again in the
// drop-down list (activated) or clicked again in a list box.
TEST_F(ParamDialogTest, ChoosingTheShownEntryAgainThroughTheWindow)
{
    Tattrib a = Line({39, -1});
    answer = [](ParamDialog &d) {
        auto *scenes = d.findChild<QComboBox *>(QStringLiteral("ComboBox1"));
        EXPECT_EQ(scenes->currentIndex(), 0);
        Q_EMIT scenes->activated(0);
        return Ok(d);
    };
    EXPECT_EQ(EditInstruction(nullptr, &a), 0);
    EXPECT_EQ(a.par, (std::vector<int16_t>{39, 0}));

    ParamDialog d(SubCodeListBox(QStringLiteral("ClickedAgainTest")));
    d.Prepare(Line({50, -4}));
    auto *box = d.findChild<QListWidget *>(QStringLiteral("ListBox1"));
    ASSERT_EQ(box->currentRow(), 0);
    Q_EMIT box->itemClicked(box->item(0));
    d.OkButton()->click();
    EXPECT_EQ(d.Result().par[1], 0);
}

TEST_F(ParamDialogTest, ListBoxDoubleClickConfirmsOnAnEntry)
{
    ParamDialog d(SubCodeListBox(QStringLiteral("PickerTest")));
    d.Prepare(Line({50, 99, 0}));
    auto *box = d.findChild<QListWidget *>(QStringLiteral("ListBox1"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->count(), 52);
    EXPECT_EQ(box->currentRow(), -1);
    d.setResult(0);
    Q_EMIT box->itemDoubleClicked(nullptr);
    EXPECT_EQ(d.result(), 0);
    box->setCurrentRow(5);
    Q_EMIT box->itemDoubleClicked(box->item(5));
    EXPECT_EQ(d.result(), 1);
    EXPECT_EQ(d.Result().par[1], 5);
}

// Every dialog is laid out so that its captions show whole, at the program's font and at
// one half as large again, and its controls carry their names: the plain codes' dialogs,
// the sub-code picker and the sub-code dialogs.
TEST_F(ParamDialogTest, EveryDialogShowsItsControlsWhole)
{
    std::vector<std::pair<const DialogTable *, Tattrib>> dialogs;
    for (const DialogTable &t : PlainDialogTables()) {
        int code = -1;
        for (const DialogRoute &route : DialogRoutes())
            if (route.table == &t)
                code = route.codes.front();
        dialogs.push_back({&t, Whole(code)});
    }
    dialogs.push_back({&SubCodePickerTable(), Whole(50)});
    for (const DialogRoute &route : SubCodeRoutes()) {
        Tattrib a = Whole(50);
        a.par[1] = int16_t(route.codes.front());
        dialogs.push_back({route.table, a});
    }
    for (const auto &[table, atrb] : dialogs) {
        const DialogTable &t = *table;
        SCOPED_TRACE(t.name.toStdString());
        ParamDialog &d = ParamDialogFor(t);
        EXPECT_EQ(&d, &ParamDialogFor(t)); // one instance per dialog
        d.Prepare(atrb);
        EXPECT_EQ(d.windowTitle(), t.caption);
        for (const ParamRow &row : t.rows)
            EXPECT_TRUE(d.findChild<QWidget *>(row.objectName)) << row.objectName.toStdString();
        auto *ok = d.findChild<QPushButton *>(t.okName);
        auto *cancel = d.findChild<QPushButton *>(t.cancelName);
        ASSERT_TRUE(ok && cancel);
        EXPECT_EQ(ok->text(), t.okCaption);
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        for (const double factor : {1.0, 1.5}) {
            ShowAtScale(d, factor);
            for (QLabel *label : d.findChildren<QLabel *>())
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString() << factor;
            for (QAbstractButton *button : d.findChildren<QAbstractButton *>()) {
                EXPECT_GE(button->width(), button->minimumSizeHint().width())
                    << button->text().toStdString() << factor;
                EXPECT_GE(button->height(), button->minimumSizeHint().height())
                    << button->text().toStdString() << factor;
                EXPECT_TRUE(button->isVisibleTo(&d)) << button->text().toStdString();
                // Whole inside the dialog, not cut by a control it stands in.
                const QRect at(button->mapTo(&d, QPoint(0, 0)), button->size());
                EXPECT_TRUE(d.rect().contains(at)) << button->text().toStdString();
                for (QWidget *p = button->parentWidget(); p && p != &d; p = p->parentWidget())
                    EXPECT_TRUE(p->rect().contains(QRect(button->mapTo(p, QPoint(0, 0)), button->size())))
                        << button->text().toStdString();
            }
            d.hide();
        }
        d.setFont(QFont());
    }
    EXPECT_EQ(ParamDialogFor(PlainDialogTables().front()).findChild<QPushButton *>(QStringLiteral("Button1"))->text(),
              QStringLiteral("确定"));
}

// Instruction 50: the picker, then the sub-code's dialog.
TEST_F(ParamDialogTest, SubCodePickerThenTheSubCodesDialog)
{
    struct Case {
        const char *what;
        int16_t sub;      // par[1] before
        int num;          // configured sub-code names (-1: as configured)
        int choose;       // entry chosen in the picker (-2: none touched, -1: cleared)
        bool okPicker;
        int okSub;        // the sub-code dialog: 1 OK, 2 Cancel
        QStringList shown;
        int16_t after;    // par[1] after
    };
    const QString picker = SubCodePickerTable().name;
    const Tkdef50 names = kdef50;
    const Case cases[] = {
        {"OK keeps the sub-code", 3, -1, -2, true, 1, {picker, QStringLiteral("ArithmeticDialog")}, 3},
        {"no selection keeps it", 3, -1, -1, true, 1, {picker, QStringLiteral("ArithmeticDialog")}, 3},
        {"a negative sub-code shows none", -4, -1, -2, true, 1, {picker}, -4},
        {"no names: the list reaches the sub-code", 4, 0, -2, true, 1, {picker, QStringLiteral("VariableTestDialog")}, 4},
        {"beyond the names", 60, -1, -2, true, 1, {picker}, 60},
        {"a sub-code without a dialog", 3, -1, 5, true, 1, {picker}, 5},
        {"Cancel in the picker", 3, -1, 0, false, 1, {picker}, 3},
        {"Cancel after a new sub-code", 3, -1, 0, true, 2, {picker, QStringLiteral("VariableAssignDialog")}, 3},
        {"OK after a new sub-code", 3, -1, 0, true, 1, {picker, QStringLiteral("VariableAssignDialog")}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.num >= 0)
            kdef50.num = c.num;
        Tattrib a = Line({50, c.sub, 0, 7, 8, 9, 10, 11});
        const Tattrib before = a;
        shown.clear();
        answer = [&c](ParamDialog &d) {
            if (d.objectName() != SubCodePickerTable().name) {
                if (c.okSub == 2) {
                    d.Type(QStringLiteral("Edit2"), QStringLiteral("99"));
                    d.CancelButton()->click();
                    return d.result();
                }
                return Ok(d);
            }
            auto *list = d.findChild<QListWidget *>(QStringLiteral("ListBox1"));
            EXPECT_EQ(list->count(), std::max<int>(c.sub + 1, c.num >= 0 ? c.num : 52));
            EXPECT_EQ(list->currentRow(), c.sub >= 0 ? int(c.sub) : -1);
            if (c.choose >= -1)
                list->setCurrentRow(c.choose);
            if (!c.okPicker) {
                d.CancelButton()->click();
                return d.result();
            }
            d.findChild<QPushButton *>(QStringLiteral("button1"))->click();
            return d.result();
        };
        EXPECT_EQ(EditInstruction(nullptr, &a), 0);
        EXPECT_EQ(shown, c.shown);
        Tattrib expected = before;
        expected.par[1] = c.after;
        EXPECT_EQ(a.par, expected.par);
        kdef50 = names;
    }
    // Through the sub-code's dialog: the words it writes.
    Tattrib a = Line({50, 1, 3, 0, 4, 5, 6, 0});
    answer = [](ParamDialog &d) {
        if (d.objectName() == QStringLiteral("ArrayAssignDialog")) {
            EXPECT_TRUE(d.findChild<QCheckBox *>(QStringLiteral("CheckBox2"))->isChecked());
            d.Check(QStringLiteral("CheckBox2"), false);
            d.Type(QStringLiteral("Edit3"), QStringLiteral("70000"));
        }
        return Ok(d);
    };
    EditInstruction(nullptr, &a);
    EXPECT_EQ(a.par, (std::vector<int16_t>{50, 1, 1, 0, 4, 5, 4464, 0}));
}

TEST_F(ParamDialogTest, GuideTakesPrecedenceOverTheCodesDialog)
{
    // A guide configured for code 50 opens the guide alone; so it does for a plain code.
    for (const int code : {50, 2}) {
        TInstructGuideIterm &g = InstructGuides.Instruct[size_t(code)];
        g.NeedGuide = 1;
        g.GuideStr = QStringLiteral("guided");
        shown.clear();
        Tattrib a = Whole(code);
        EditInstruction(nullptr, &a);
        EXPECT_EQ(shown, QStringList{QStringLiteral("InstructionGuideDialog")}) << code;
    }
    // Codes beyond the guide table have none.
    Tattrib beyond = Line({int16_t(InstructGuides.Amount)});
    shown.clear();
    EditInstruction(nullptr, &beyond);
    EXPECT_TRUE(shown.isEmpty());
}

class GuideDialogTest : public ParamDialogTest {
  protected:
    // Code 50 (8 words) guided with one word of each kind, and two whose kinds are out of range.
    void GuideAllKinds()
    {
        TInstructGuideIterm &g = InstructGuides.Instruct[50];
        g.NeedGuide = 1;
        g.GuideStr = QStringLiteral("all kinds");
        const int kinds[][2] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {1, 99}, {5, 9}};
        for (int w = 0; w < 8; ++w) {
            g.Param[size_t(w)].QuoteType = kinds[w][0];
            g.Param[size_t(w)].QuoteCount = kinds[w][1];
            g.Param[size_t(w)].QuoteLabel = QStringLiteral("参数%1").arg(w);
        }
    }
};

TEST_F(GuideDialogTest, KindsChooseTheirControls)
{
    GuideAllKinds();
    const DialogTable t = GuideTable(Line({50, -2, -3, 0, -1, 3, 7, 5}));
    EXPECT_TRUE(CheckDialogTable(t).isEmpty()) << CheckDialogTable(t).join('\n').toStdString();
    ASSERT_EQ(t.rows.size(), 7u); // no jump condition for a plain code
    using V = ParamVariant;
    const std::pair<V, const char *> expected[] = {
        {V::Lead2, "GuideComboBox0"}, {V::Lead2, "GuideComboBox1"}, {V::CPlus, "GuideComboBox2"},
        {V::CPlus, "GuideComboBox3"}, {V::Values, "GuideComboBox4"}, {V::Edit, "GuideEdit5"},
        {V::Edit, "GuideEdit6"},
    };
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(t.rows[k].variant, expected[k].first) << k;
        EXPECT_EQ(t.rows[k].objectName, QString::fromLatin1(expected[k].second));
        EXPECT_EQ(t.rows[k].word, int(k) + 1);
        EXPECT_EQ(t.rows[k].label, QStringLiteral("参数%1").arg(k + 1));
    }
    DialogState s = FillDialog(t, Line({50, -2, -3, 0, -1, 3, 7, 5}));
    EXPECT_EQ(s.now[0].items.mid(0, 3),
              (QStringList{QStringLiteral("-2保持不变"), QStringLiteral("-1无"), QStringLiteral("0胡斐")}));
    EXPECT_EQ(s.now[0].index, 0);
    EXPECT_EQ(s.now[1].items.last(), QStringLiteral("1雪山之战"));
    EXPECT_EQ(s.now[1].index, 0); // below -2
    EXPECT_EQ(s.now[2].items.first(), QStringLiteral("0你好，客官"));
    EXPECT_EQ(s.now[2].index, 0);
    EXPECT_EQ(s.now[3].items, (QStringList{QStringLiteral("0店小二"), QStringLiteral("1神秘人")}));
    EXPECT_EQ(s.now[3].index, 0); // negative
    EXPECT_EQ(s.now[4].items, (QStringList{QStringLiteral("0男"), QStringLiteral("1女"), QStringLiteral("2其他")}));
    EXPECT_EQ(s.now[4].index, 0); // 3 matches no value
    EXPECT_EQ(s.now[5].text, QStringLiteral("7"));

    // Untouched words stay (the -3 and the -1 too); chosen entries write their values.
    Tattrib out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(out.par, s.original.par);
    ChooseEntry(s, QStringLiteral("GuideComboBox0"), 4);
    ChooseEntry(s, QStringLiteral("GuideComboBox1"), 3);
    ChooseEntry(s, QStringLiteral("GuideComboBox4"), 2);
    ChooseEntry(s, QStringLiteral("GuideComboBox3"), 1);
    out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(out.par, (std::vector<int16_t>{50, 2, 1, 0, 1, 2, 7, 5}));
    // Entry 0 of a record list chosen stands for -2.
    ChooseEntry(s, QStringLiteral("GuideComboBox0"), 0);
    out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(out.par[1], -2);
    // The entries shown for words the lists cannot show, chosen again, write their values.
    s = FillDialog(t, Line({50, -2, -3, 0, -1, 3, 7, 5}));
    for (const char *list : {"GuideComboBox1", "GuideComboBox3", "GuideComboBox4"})
        ChooseEntry(s, QString::fromLatin1(list), 0);
    out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(out.par, (std::vector<int16_t>{50, -2, -2, 0, 0, 0, 7, 5}));
}

TEST_F(GuideDialogTest, JumpConditionExchangesTheOffsetFields)
{
    // Code 75 of the demo configuration: a person, then the yes and the no offset.
    Tattrib a = Line({75, 1, 0, 12}, -1);
    answer = [](ParamDialog &d) {
        auto *panel = d.findChild<QWidget *>(QStringLiteral("Panel3"));
        EXPECT_TRUE(panel && !panel->isHidden());
        auto *radio = d.findChild<QGroupBox *>(QStringLiteral("RadioGroup1"));
        EXPECT_EQ(radio->title(), QStringLiteral("跳转条件"));
        const auto buttons = radio->findChildren<QRadioButton *>();
        EXPECT_TRUE(buttons[1]->isChecked());
        EXPECT_EQ(buttons[1]->text(), QStringLiteral("不满足条件跳转"));
        EXPECT_EQ(d.findChild<QLineEdit *>(QStringLiteral("GuideEdit2"))->text(), QStringLiteral("12"));
        EXPECT_EQ(d.findChild<QLabel *>(QStringLiteral("GuideLabel1"))->text(), QStringLiteral("满足跳转"));
        buttons[0]->click();
        EXPECT_EQ(d.findChild<QLineEdit *>(QStringLiteral("GuideEdit1"))->text(), QStringLiteral("12"));
        EXPECT_EQ(d.findChild<QLineEdit *>(QStringLiteral("GuideEdit2"))->text(), QStringLiteral("0"));
        return Ok(d);
    };
    EXPECT_EQ(EditInstruction(nullptr, &a), 0);
    EXPECT_EQ(a.par, (std::vector<int16_t>{75, 1, 12, 0}));
    EXPECT_EQ(a.labelway, 1);

    // An offset word that the guide gives a list kind is still a number field.
    InstructGuides.Instruct[75].Param[2].QuoteType = 1;
    EXPECT_EQ(GuideTable(a).rows[1].variant, ParamVariant::Edit);
    // A jump whose offset words the configuration puts outside the instruction: shown, disabled.
    TKDEFini bad = KDEFini;
    bad.KDEFitem[75].nojump = 9;
    const DialogState s = FillDialog(GuideTable(a, bad), a, bad);
    EXPECT_FALSE(s.now[size_t(s.Row(QStringLiteral("RadioGroup1")))].enabled);
}

TEST_F(GuideDialogTest, ResultTellsTheNewDirection)
{
    struct Case {
        int16_t labelway;
        int16_t yes, no; // opening offsets
        const char *yesText, *noText;
        int result;
    };
    const Case cases[] = {
        {1, 3, 0, "-4", "0", 1},   // forward to backward
        {-1, 0, -4, "0", "0", -1}, // backward to forward
        {1, 3, 0, "5", "0", 0},    // still forward
        {-1, 0, -4, "0", "-2", 0}, // still backward
    };
    for (const Case &c : cases) {
        Tattrib a = Line({75, 1, c.yes, c.no}, c.labelway);
        answer = [&c](ParamDialog &d) {
            d.Type(QStringLiteral("GuideEdit1"), QString::fromLatin1(c.yesText));
            d.Type(QStringLiteral("GuideEdit2"), QString::fromLatin1(c.noText));
            return Ok(d);
        };
        EXPECT_EQ(InstructGuide(&a), c.result) << c.yesText << " " << c.noText;
    }
    // A guided code that does not jump always gives 0.
    Tattrib plain = Line({74, 1, 2, 3});
    answer = [](ParamDialog &d) {
        EXPECT_TRUE(d.findChild<QWidget *>(QStringLiteral("Panel3"))->isHidden());
        d.Type(QStringLiteral("GuideEdit2"), QStringLiteral("-9"));
        return Ok(d);
    };
    EXPECT_EQ(InstructGuide(&plain), 0);
    EXPECT_EQ(plain.par[3], -9);
}

TEST_F(GuideDialogTest, CancelBadTextAndAnInstructionWithoutParameters)
{
    Tattrib a = Line({75, 1, 3, 0}, 1);
    answer = [](ParamDialog &d) {
        d.Type(QStringLiteral("GuideEdit1"), QStringLiteral("-4"));
        return 2;
    };
    EXPECT_EQ(InstructGuide(&a), 0);
    EXPECT_EQ(a.par, (std::vector<int16_t>{75, 1, 3, 0}));

    // "abc" in a number field: the error, the dialog stays, then the right text goes through.
    answer = [this](ParamDialog &d) {
        d.Type(QStringLiteral("GuideEdit1"), QStringLiteral("abc"));
        d.Choose(QStringLiteral("GuideComboBox0"), 2);
        EXPECT_EQ(Ok(d), 0);
        EXPECT_EQ(asked.back().kind, DialogKind::ConversionError);
        d.Type(QStringLiteral("GuideEdit1"), QStringLiteral("4"));
        return Ok(d);
    };
    EXPECT_EQ(InstructGuide(&a), 0);
    EXPECT_EQ(a.par, (std::vector<int16_t>{75, 0, 4, 0}));

    // Only the code word: nothing is shown.
    Tattrib lone = Line({75});
    shown.clear();
    EXPECT_EQ(InstructGuide(&lone), 0);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(GuideDialogTest, PanelsFourToALine)
{
    GuideAllKinds();
    ParamDialog d(GuideTable(Whole(50)));
    d.Prepare(Whole(50));
    d.show();
    QApplication::processEvents();
    auto at = [&d](int k) { return d.findChild<QWidget *>(QStringLiteral("GuidePanel%1").arg(k))->pos(); };
    EXPECT_EQ(at(0).y(), at(3).y());
    EXPECT_LT(at(0).x(), at(1).x());
    EXPECT_LT(at(2).x(), at(3).x());
    EXPECT_GT(at(4).y(), at(0).y());
    EXPECT_EQ(at(4).x(), at(0).x());
    EXPECT_TRUE(d.findChild<QWidget *>(QStringLiteral("Panel3"))->isHidden());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("通用指令指导"));
    for (QLabel *label : d.findChildren<QLabel *>())
        EXPECT_GE(label->width(), label->sizeHint().width());
}

} // namespace
