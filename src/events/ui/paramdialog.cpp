/*
 * Builds a dialog from a table of rows and keeps the table, the DialogState and the widgets in
 * step, all addressed by the same row number. The constructor makes, lays out and connects the
 * controls; Prepare must then load an instruction before a change has any effect. A user's act or
 * a call such as Choose goes through ChangeControl, and the rows it reports are shown again and
 * passed to the table's extension. OK reads the widgets back into a copy of the instruction, from
 * which RunParamDialog takes the parameters and the jump sense.
 */
#include "events/ui/paramdialog.h"

#include "events/eventedit.h"
#include "events/paramlists.h"
#include "head/rdata.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/radiogroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

std::map<QString, ParamDialog::Extension> &Extensions()
{
    // A local static is built at the first call, so a registration made while other source files
    // are still initialising finds a live map.
    static std::map<QString, ParamDialog::Extension> extensions;
    return extensions;
}

bool IsRadio(const ParamRow &row)
{
    // A GuideJump row becomes a radio group whatever its widget field says, as long as
    // IsListVariant accepts it.
    return IsListVariant(row.variant) && (row.widget == ParamWidget::Radio || row.variant == ParamVariant::GuideJump);
}

// Long record names must not make a dialog as wide as the screen; the list itself shows them.
constexpr int ListContentsLength = 20;

// The text box of a dialogue: at least as wide as a new dialogue's text at its font,
// so that a line of dialogue shows whole.
class DialogueLineEdit : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override { return widened(QLineEdit::sizeHint()); }
    QSize minimumSizeHint() const override { return widened(QLineEdit::minimumSizeHint()); }

  private:
    QSize widened(QSize size) const
    {
        // Qt's hint holds room for 17 'x' beside the frame and margins.
        const QFontMetrics metrics = fontMetrics();
        // Taking 17 x widths from the plain hint leaves frame and margins: a hint of 150 with an x
        // of 7 leaves 150 - 119 = 31, and a text 400 wide then needs 431. The base class must be
        // named in the call, as the override would call widened again without end.
        const int besides = QLineEdit::sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
        size.setWidth(std::max(size.width(), besides + metrics.horizontalAdvance(NewTalkText())));
        return size;
    }
};

} // namespace

ParamDialog::ParamDialog(const DialogTable &table, QWidget *parent) : QDialog(parent), table_(table)
{
    // The comma expression registers the extensions once, for the first dialog made. It must come
    // before Build, because MakeControl looks up makeRow there.
    static const bool installed = (InstallParamDialogExtensions(), true);
    (void)installed;
    Build();
}

ParamDialog::~ParamDialog() = default;

void ParamDialog::SetExtension(const QString &tableName, Extension extension)
{
    // A second registration under the same name replaces the first whole, also where the new one
    // leaves a callback empty.
    Extensions()[tableName] = std::move(extension);
}

// Makes the widget of row r as a child of the dialog. It also fills radios_, so Build must size
// that vector first; later code finds a radio group there and the other kinds by a cast.
QWidget *ParamDialog::MakeControl(int r)
{
    const ParamRow &row = table_.rows[size_t(r)];
    QWidget *w = nullptr;
    switch (row.variant) {
    case ParamVariant::Edit:
    case ParamVariant::Hex:
    case ParamVariant::HighByte:
    case ParamVariant::Display: {
        auto *edit = row.display == DialogueText ? new DialogueLineEdit(this) : new QLineEdit(this);
        edit->setReadOnly(row.readOnly);
        w = edit;
        break;
    }
    case ParamVariant::B:
    case ParamVariant::V:
        w = new QCheckBox(row.label.isEmpty() && row.variant == ParamVariant::V ? QStringLiteral("变量") : row.label,
                          this);
        break;
    case ParamVariant::Note:
        w = new QLabel(row.label, this);
        break;
    case ParamVariant::Custom: {
        const auto ext = Extensions().find(table_.name);
        if (ext != Extensions().end() && ext->second.makeRow)
            w = ext->second.makeRow(*this, r);
        // A plain widget stands in when there is no factory or it returns null, so the layout code
        // can use the pointer without a test.
        if (!w)
            w = new QWidget(this);
        break;
    }
    default:
        if (IsRadio(row)) {
            // The third argument is the number of entries held between 1 and 4: 2 entries give 2,
            // 6 give 4 and none gives 1.
            auto *group = new RadioGroup(row.label, row.fixed, std::max(1, int(std::min<qsizetype>(row.fixed.size(), 4))), this);
            radios_[size_t(r)] = group;
            w = group;
        } else if (row.widget == ParamWidget::ListBox) {
            w = new QListWidget(this);
        } else {
            auto *combo = new QComboBox(this);
            // The width follows the fixed contents length, so a refill with long names does not
            // widen the dialog.
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            combo->setMinimumContentsLength(ListContentsLength);
            combo->setMaxVisibleItems(24);
            w = combo;
        }
        break;
    }
    if (!row.objectName.isEmpty())
        w->setObjectName(row.objectName);
    return w;
}

void ParamDialog::Build()
{
    setObjectName(table_.name);
    setWindowTitle(table_.caption);
    const size_t n = table_.rows.size();
    // The vectors are sized first because MakeControl writes by row number. While a makeRow
    // callback runs, the controls of later rows and both buttons are still null.
    controls_.assign(n, nullptr);
    radios_.assign(n, nullptr);
    shownItems_.assign(n, QStringList());
    for (size_t r = 0; r < n; ++r)
        controls_[r] = MakeControl(int(r));

    auto *main = new QVBoxLayout(this);
    QHBoxLayout *buttons = MakeOkCancelRow(this, ok_, cancel_, table_.okName.toLatin1().constData(),
                                           table_.cancelName.toLatin1().constData(), table_.okCaption);
    ok_->setDefault(true);

    if (table_.columns > 0) {
        // Panels of label and control, a fixed number to a line; the jump condition and the
        // buttons below them.
        auto *params = Named(new QWidget(this), "Panel2");
        auto *grid = new QGridLayout(params);
        grid->setContentsMargins(0, 0, 0, 0);
        for (int c = 0; c < table_.columns; ++c)
            grid->setColumnStretch(c, 1);
        auto *jumps = Named(new QWidget(this), "Panel3");
        auto *jumpRow = new QHBoxLayout(jumps);
        jumpRow->setContentsMargins(0, 0, 0, 0);
        int k = 0;
        bool anyJump = false;
        for (size_t r = 0; r < n; ++r) {
            if (table_.rows[r].variant == ParamVariant::GuideJump) {
                jumpRow->addWidget(controls_[r]);
                anyJump = true;
                continue;
            }
            auto *panel = new QWidget(params);
            panel->setObjectName(QStringLiteral("GuidePanel%1").arg(k));
            auto *cell = new QVBoxLayout(panel);
            auto *label = new QLabel(table_.rows[r].label, panel);
            label->setObjectName(QStringLiteral("GuideLabel%1").arg(k));
            label->setBuddy(controls_[r]);
            cell->addWidget(label);
            cell->addWidget(controls_[r]);
            cell->addStretch();
            grid->addWidget(panel, k / table_.columns, k % table_.columns);
            ++k;
        }
        jumps->setVisible(anyJump);
        auto *bottom = Named(new QWidget(this), "Panel1");
        bottom->setLayout(buttons);
        main->addWidget(params, 1);
        main->addWidget(jumps);
        main->addWidget(bottom);
    } else {
        // One line per control: its label, the control, then what stands beside it.
        QGridLayout *grid = nullptr;
        QString group;
        bool first = true;
        // lineOf remembers the grid and line of a row by its name, and nextColumn the next free
        // column there, so that a later row can join the line.
        std::map<QString, std::pair<QGridLayout *, int>> lineOf;
        std::map<QGridLayout *, std::map<int, int>> nextColumn;
        for (size_t r = 0; r < n; ++r) {
            const ParamRow &row = table_.rows[r];
            // The first flag is needed because an empty group equals the initial string, which
            // would leave grid null. Only neighbouring rows share a box; a group name that returns
            // after another one opens a second box.
            if (first || row.group != group) {
                first = false;
                group = row.group;
                grid = new QGridLayout;
                grid->setColumnStretch(1, 1);
                if (group.isEmpty()) {
                    main->addLayout(grid);
                } else {
                    auto *box = new QGroupBox(group, this);
                    box->setLayout(grid);
                    main->addWidget(box);
                }
            }
            QWidget *w = controls_[r];
            const auto beside = lineOf.find(row.beside);
            // The row named in beside must come earlier in the table; otherwise this row gets a
            // line of its own.
            if (!row.beside.isEmpty() && beside != lineOf.end()) {
                auto [g, line] = beside->second;
                // A reference, so the count carries on to the next row. After an ordinary line it
                // is 2: a captioned neighbour puts its label in 2 and itself in 3, and the next
                // one starts at 4.
                int &col = nextColumn[g][line];
                // A control beside another keeps its caption in front of it.
                const bool captioned = row.variant != ParamVariant::Note && row.variant != ParamVariant::B &&
                                       row.variant != ParamVariant::V && !row.label.isEmpty();
                if (captioned) {
                    auto *label = new QLabel(row.label, this);
                    label->setBuddy(w);
                    g->addWidget(label, line, col++);
                }
                g->addWidget(w, line, col++);
                // Recorded under this row's name too, so a third row can name either of the two.
                lineOf[row.objectName] = {g, line};
                continue;
            }
            const int line = grid->rowCount();
            int col = 2;
            if (row.variant == ParamVariant::Note || row.variant == ParamVariant::Custom || IsRadio(row)) {
                grid->addWidget(w, line, 0, 1, 2);
            } else if (row.variant == ParamVariant::B || row.variant == ParamVariant::V || row.label.isEmpty()) {
                grid->addWidget(w, line, 1);
            } else {
                auto *label = new QLabel(row.label, this);
                label->setBuddy(w);
                grid->addWidget(label, line, 0);
                grid->addWidget(w, line, 1);
            }
            nextColumn[grid][line] = col;
            lineOf[row.objectName] = {grid, line};
        }
        main->addStretch();
        main->addLayout(buttons);
    }

    for (size_t r = 0; r < n; ++r)
        Connect(int(r));
    connect(ok_, &QPushButton::clicked, this, &ParamDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &ParamDialog::reject);
}

void ParamDialog::Connect(int r)
{
    QWidget *w = controls_[size_t(r)];
    // What the user did, as the row's new state.
    auto changed = [this, r](const std::function<void(ControlState &)> &set) {
        // Before the first Prepare there is no state to change, so the signal is dropped.
        if (state_.now.empty())
            return;
        ControlState c = state_.now[size_t(r)];
        set(c);
        UserChanged(r, c);
    };
    // The lambdas capture by value because they outlive Connect, whose locals are gone when a
    // signal arrives.
    auto index = [changed](int i) { changed([i](ControlState &c) { c.index = i; }); };
    if (RadioGroup *group = radios_[size_t(r)]) {
        connect(group, &RadioGroup::itemClicked, this, index);
    } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // activated comes from the user's choice and not from setCurrentIndex, as textEdited does
        // not come from setText. The list's currentRowChanged below comes from both, which is why
        // ShowRows blocks signals.
        connect(combo, &QComboBox::activated, this, index);
    } else if (auto *list = qobject_cast<QListWidget *>(w)) {
        connect(list, &QListWidget::currentRowChanged, this, index);
        // A click on the entry already chosen chooses it too.
        connect(list, &QListWidget::itemClicked, this,
                [index, list](QListWidgetItem *item) { index(list->row(item)); });
        // A double click on an entry confirms the dialog; one on empty space does nothing.
        connect(list, &QListWidget::itemDoubleClicked, this, [this, list] {
            if (list->currentRow() >= 0)
                accept();
        });
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        connect(edit, &QLineEdit::textEdited, this,
                [changed](const QString &text) { changed([&text](ControlState &c) { c.text = text; }); });
    } else if (auto *check = qobject_cast<QCheckBox *>(w)) {
        connect(check, &QCheckBox::clicked, this, [index](bool on) { index(on ? 1 : 0); });
    }
}

void ParamDialog::UserChanged(int row, const ControlState &value)
{
    // updating_ is set while ShowRows fills the widgets, so a signal caused by the display is not
    // taken for an act of the user.
    if (updating_ || state_.now.empty())
        return;
    Changed(ChangeControl(state_, row, value));
}

void ParamDialog::Change(int row, const ControlState &value)
{
    // Ignores a row out of range, and thus any row before Prepare. Unlike UserChanged, it does not
    // look at updating_.
    if (row < 0 || size_t(row) >= state_.now.size())
        return;
    Changed(ChangeControl(state_, row, value));
}

void ParamDialog::RefillList(const QString &objectName, int index)
{
    const int r = state_.Row(objectName);
    if (r >= 0)
        Changed(RefillListEntries(state_, r, index));
}

void ParamDialog::Changed(const std::vector<int> &rows)
{
    // An empty list must stop here, since ShowRows takes it to mean all rows.
    if (rows.empty())
        return;
    ShowRows(rows);
    const auto ext = Extensions().find(table_.name);
    // The extension runs after the widgets show the new state. A callback that calls Change comes
    // back into this method, and the chain ends once ChangeControl reports no rows.
    if (ext != Extensions().end() && ext->second.changed)
        ext->second.changed(*this, rows);
}

void ParamDialog::ShowRows(const std::vector<int> &rows)
{
    std::vector<int> all;
    const std::vector<int> *which = &rows;
    if (rows.empty()) {
        for (size_t r = 0; r < state_.now.size(); ++r)
            all.push_back(int(r));
        which = &all;
    }
    updating_ = true;
    for (int r : *which) {
        // Custom rows are left to their extension, which draws them in its prepared and changed
        // steps.
        if (r < 0 || size_t(r) >= state_.now.size() || table_.rows[size_t(r)].variant == ParamVariant::Custom)
            continue;
        const ControlState &c = state_.now[size_t(r)];
        QWidget *w = controls_[size_t(r)];
        const QSignalBlocker block(w);
        w->setEnabled(c.enabled);
        // Lists are refilled only when their entries changed (thousands of records).
        auto refill = [&](auto *view) {
            // The count is compared as well, to notice a widget whose entries were altered without
            // shownItems_.
            if (shownItems_[size_t(r)] != c.items || view->count() != c.items.size()) {
                view->clear();
                view->addItems(c.items);
                shownItems_[size_t(r)] = c.items;
            }
        };
        if (RadioGroup *group = radios_[size_t(r)]) {
            group->SetItemIndex(c.index);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            // The refill comes before the index, because clear drops the selection and the index
            // counts in the new entries.
            refill(combo);
            combo->setCurrentIndex(c.index);
        } else if (auto *list = qobject_cast<QListWidget *>(w)) {
            refill(list);
            list->setCurrentRow(c.index);
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            // setText moves the cursor to the end, so equal text is left alone and the user can
            // type in the middle of a field.
            if (edit->text() != c.text)
                edit->setText(c.text);
        } else if (auto *check = qobject_cast<QCheckBox *>(w)) {
            check->setChecked(c.index == 1);
        }
    }
    updating_ = false;
}

void ParamDialog::Pull(int r)
{
    if (table_.rows[size_t(r)].variant == ParamVariant::Custom)
        return;
    // Writes into the state directly, without ChangeControl, so no dependent row follows and no
    // extension is told.
    ControlState &c = state_.now[size_t(r)];
    QWidget *w = controls_[size_t(r)];
    if (RadioGroup *group = radios_[size_t(r)])
        c.index = group->ItemIndex();
    else if (auto *combo = qobject_cast<QComboBox *>(w))
        c.index = combo->currentIndex();
    else if (auto *list = qobject_cast<QListWidget *>(w))
        c.index = list->currentRow();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        c.text = edit->text();
    else if (auto *check = qobject_cast<QCheckBox *>(w))
        c.index = check->isChecked() ? 1 : 0;
}

QWidget *ParamDialog::Control(const QString &objectName) const
{
    const int r = state_.now.empty() ? -1 : state_.Row(objectName);
    if (r >= 0)
        return controls_[size_t(r)];
    // Reached before Prepare, or when the state knows no such row; the first table row with that
    // name is taken.
    for (size_t i = 0; i < table_.rows.size(); ++i)
        if (table_.rows[i].objectName == objectName)
            return controls_[i];
    return nullptr;
}

void ParamDialog::Act(const QString &objectName, const std::function<void(ControlState &)> &act)
{
    const int r = state_.Row(objectName);
    if (r < 0)
        return;
    // Works on a copy and hands it to Change, so a call from code has the same effects as an act
    // of the user.
    ControlState c = state_.now[size_t(r)];
    act(c);
    Change(r, c);
}

void ParamDialog::Choose(const QString &objectName, int index)
{
    // An index outside the state's entries becomes -1, no choice: with 5 entries, 4 is kept and 5
    // gives -1.
    Act(objectName, [index](ControlState &c) { c.index = index >= 0 && index < c.items.size() ? index : -1; });
}

void ParamDialog::Type(const QString &objectName, const QString &text)
{
    Act(objectName, [&text](ControlState &c) { c.text = text; });
}

void ParamDialog::Check(const QString &objectName, bool checked)
{
    Act(objectName, [checked](ControlState &c) { c.index = checked ? 1 : 0; });
}

void ParamDialog::Prepare(const Tattrib &atrb, const TKDEFini &kdef)
{
    state_ = FillDialog(table_, atrb, kdef);
    // The dialog may be reused, so the result starts as the given instruction; after Cancel,
    // Result returns that and not the words of an earlier run.
    result_ = atrb;
    ShowRows();
    const auto ext = Extensions().find(table_.name);
    if (ext != Extensions().end() && ext->second.prepared)
        ext->second.prepared(*this);
}

void ParamDialog::accept()
{
    // Every widget is read again, because a text set by code with setText raises no textEdited and
    // would be missed.
    for (size_t r = 0; r < state_.now.size(); ++r)
        Pull(int(r));
    // ReadBack fills a copy, so a field that fails leaves result_ as it was, and the user can
    // correct it and press OK again.
    Tattrib words = state_.original;
    const ReadBackResult read = ReadBack(state_, words);
    if (!read.ok) {
        ShowConversionError(EConvertError(read.badText), this);
        if (read.row >= 0)
            controls_[size_t(read.row)]->setFocus();
        return;
    }
    result_ = std::move(words);
    done(1);
}

void ParamDialog::reject()
{
    // QDialog's own reject would end with 0. Escape comes through here too.
    done(2);
}

ParamDialog &ParamDialogFor(const DialogTable &table)
{
    // Made on first use, kept until the program ends, like the forms they replace.
    static std::map<QString, ParamDialog *> dialogs;
    // The lookup inserts a null pointer for a new name, and the reference lets the new dialog be
    // stored in its place. The name alone is the key: a table with the same name but other rows
    // gets the dialog already built.
    ParamDialog *&dialog = dialogs[table.name];
    if (!dialog)
        dialog = new ParamDialog(table);
    return *dialog;
}

int RunParamDialog(const DialogTable &table, Pattrib atrb, QWidget *owner)
{
    ParamDialog &dialog = ParamDialogFor(table);
    // atrb is dereferenced without a test, so the caller must pass an instruction.
    dialog.Prepare(*atrb);
    if (table.centreOnEditor && owner) {
        // The size must be settled before the move, which uses half of it: with the editor's
        // centre at (500, 400) and a dialog of 301 by 201, the corner goes to (350, 300).
        dialog.adjustSize();
        dialog.move(owner->window()->geometry().center() - dialog.rect().center());
    }
    const int result = RunModal(dialog);
    if (result == 1) {
        // Only the parameter words and the jump sense change; the dialog kept the rest.
        atrb->par = dialog.Result().par;
        atrb->labelway = dialog.Result().labelway;
    }
    return result;
}
