/*
 * Builds the backup screen from a table of control rows and wires its year buttons, date fields,
 * check boxes and command buttons to handlers that keep a period and save year. buildControls
 * creates, places, styles and sizes each control in table order and sets the tab order.
 * bindControls then looks every member up by name, so each bound name must appear in the table.
 * Form_Load reads the settings, fills the dates for the current year and creates the archive
 * engine unless one was injected. The start button checks the period and settings and runs the
 * pass through the engine with this window as its shell.
 */
#include "console/frm_db_bk.h"

#include "common/skip_on_error.h"
#include "console/screen_controls.h"
#include "console/status_display.h"
#include "console/twips.h"
#include "engine/messages.h"
#include "platform/process/launcher.h"

#include <QApplication>
#include <QFrame>
#include <QScrollArea>
#include <QSignalBlocker>

#include <map>

namespace console {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

QColor vbColor(unsigned bgr) {
    // The colour is packed with red in the lowest byte; e.g. 0x0000FF gives (255, 0, 0) and
    // 0xFF0000 gives (0, 0, 255).
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

const int kClientWidth = twipsToPixels(kClientWidthTwips);
const int kClientHeight = twipsToPixels(kClientHeightTwips);

QWidget* makeControl(const ControlRow& r, QWidget* parent) {
    switch (r.kind) {
        case ControlKind::Label:
            return new QLabel(r.caption, parent);
        case ControlKind::CheckBox:
            return new CheckBox(r.caption, parent);
        case ControlKind::PlainCheckBox:
            return new QCheckBox(r.caption, parent);
        case ControlKind::OptionButton:
            return new OptionButton(r.caption, parent);
        case ControlKind::DateField:
            return new ui::DateField(parent);
        case ControlKind::NumberField:
            return new ui::NumberField(parent);
        case ControlKind::Button:
            return new QPushButton(r.caption, parent);
        case ControlKind::Frame: {
            auto* f = new QFrame(parent);
            f->setFrameShape(QFrame::Box);
            return f;
        }
        case ControlKind::Picture:
            return new QFrame(parent);
        case ControlKind::MessageArea: {
            // The message area scrolls when a status text is longer than the area is high.
            auto* area = new QScrollArea(parent);
            area->setFrameShape(QFrame::NoFrame);
            area->setWidgetResizable(true);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto* label = new QLabel;
            // The label takes the row's own name while buildControls renames the scroll area with
            // "_area", so a lookup by the row's name finds the label; Lbl_Message is bound that
            // way.
            label->setObjectName(r.name);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            area->setWidget(label);
            return area;
        }
    }
    return nullptr;
}

// Places a control by its twips; a visible control that reaches past its parent's right
// edge ends at the edge, as it would appear cut by the window anyway.
void place(QWidget* w, const ControlRow& r, int parentWidth) {
    QRect rect = twipsRect(r.left, r.top, r.width, r.height);
    // E.g. with a parent 600 pixels wide, a right edge at 650 becomes 599; hidden controls keep
    // their full size.
    if (!(r.flags & kHidden) && rect.right() >= parentWidth) rect.setRight(parentWidth - 1);
    w->setGeometry(rect);
}

void applyLook(QWidget* w, const ControlRow& r) {
    if (r.flags & (kBold | kBanner)) {
        QFont f = w->font();
        f.setBold(true);
        // A banner is bold and also 15.75 points; kBold alone keeps the size.
        if (r.flags & kBanner) f.setPointSizeF(15.75);
        w->setFont(f);
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (r.flags & kCentred) l->setAlignment(Qt::AlignCenter);
        if (r.flags & kRightAligned) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The alignment checks run in order, so when several flags are set the last one wins,
        // kTopLeft over the others.
        if (r.flags & kTopLeft) l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    QPalette p = w->palette();
    if (r.text != kNoColour) p.setColor(QPalette::WindowText, vbColor(r.text));
    if (r.back != kNoColour) {
        // Painted in the widget's own background role: Button for buttons and check boxes.
        p.setColor(r.kind == ControlKind::Button ? QPalette::Button : QPalette::Window,
                   vbColor(r.back));
        // The colour is also set on whichever role the widget really paints with, in case that is
        // neither Button nor Window.
        p.setColor(w->backgroundRole(), vbColor(r.back));
        w->setAutoFillBackground(true);
    }
    w->setPalette(p);
    // Every button is given its tick from the table, so a row without kChecked starts unticked.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(r.flags & kChecked);
    if (r.flags & kHidden) w->setVisible(false);
}

// Where the font at hand is wider or taller than the one the layout was drawn for, a
// control grows to its text (within its parent), or down to the next control.
void fitToText(QWidget* w, const ControlRow& r, const ControlRow* next, QSize parent) {
    if (r.flags & kFitText) {
        const QSize wanted = w->sizeHint();
        // A control only grows, never shrinks, and never past its parent's remaining space; e.g.
        // width 100 at x 500 in a 600-wide parent stays 100 even when its text wants 140.
        w->resize(std::max(w->width(), std::min(wanted.width(), parent.width() - w->x())),
                  std::max(w->height(), std::min(wanted.height(), parent.height() - w->y())));
    }
    // The next control is the next row of the table, not the nearest one below, so kReachDown
    // relies on the table's row order.
    if ((r.flags & kReachDown) && next) w->resize(w->width(), twipsToPixels(next->top) - w->y());
}

}  // namespace

frmDbBk::frmDbBk(Environment env, QWidget* parent)
    : ui::ShellWindow(env.exeName, {env.msgBox, env.endNow}, parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("frmDbBk"));
    // Controls are created before binding and binding comes before connecting, because each stage
    // needs the widgets of the one before.
    buildControls();
    bindControls();
    showLinesIn(Label5, Lbl_Message);
    connectControls();
}

frmDbBk::~frmDbBk() = default;

void frmDbBk::buildControls() {
    std::map<QString, QWidget*> made;
    std::vector<std::pair<int, QWidget*>> focusOrder;
    const std::vector<ControlRow>& rows = screenControls();
    for (size_t i = 0; i < rows.size(); ++i) {
        const ControlRow& r = rows[i];
        // made.at throws for a parent that has not been created yet, so in the table a parent row
        // must come before its children.
        QWidget* parent = r.parent.isEmpty() ? this : made.at(r.parent);
        QWidget* w = makeControl(r, parent);
        if (r.kind == ControlKind::MessageArea)
            w->setObjectName(r.name + QStringLiteral("_area"));
        else
            w->setObjectName(r.name);
        w->setToolTip(r.tip);
        const QSize parentSize =
            parent == this ? QSize(kClientWidth, kClientHeight) : parent->size();
        place(w, r, parentSize.width());
        applyLook(w, r);
        fitToText(w, r, i + 1 < rows.size() ? &rows[i + 1] : nullptr, parentSize);
        if (r.tabOrder > 0) focusOrder.emplace_back(r.tabOrder, w);
        made[r.name] = w;
    }
    // Rows without a positive tab order are left out; the rest are chained in ascending tabOrder,
    // whatever their table order.
    std::sort(focusOrder.begin(), focusOrder.end());
    for (size_t i = 0; i + 1 < focusOrder.size(); ++i)
        setTabOrder(focusOrder[i].second, focusOrder[i + 1].second);
}

void frmDbBk::bindControls() {
    auto child = [this]<class T>(T*& member, const QString& name) {
        member = findChild<T*>(name);
        // The assertion only checks in debug builds; in a release build a missing name leaves the
        // member null.
        Q_ASSERT(member);
    };
    child(Label1, QStringLiteral("Label1"));
    child(Label2, QStringLiteral("Label2"));
    child(Label3, QStringLiteral("Label3"));
    child(Label4, QStringLiteral("Label4"));
    child(Label5, QStringLiteral("Label5"));
    child(Label6, QStringLiteral("Label6"));
    child(Lbl_Message, QStringLiteral("Lbl_Message"));
    child(ImNum_Kensaku, QStringLiteral("ImNum_Kensaku"));
    child(Frame2, QStringLiteral("Frame2"));
    child(Picture1, QStringLiteral("Picture1"));
    for (int i = 0; i < 3; ++i) child(Lbl_KMSG[i], QStringLiteral("Lbl_KMSG_%1").arg(i));
    for (int i = 0; i < 2; ++i) {
        child(Chk_Bkup[i], QStringLiteral("Chk_Bkup_%1").arg(i));
        child(Ch_DBsel[i], QStringLiteral("Ch_DBsel_%1").arg(i));
        child(ImDate_Kensaku[i], QStringLiteral("ImDate_Kensaku_%1").arg(i));
        child(Cmd_Syori[i], QStringLiteral("Cmd_Syori_%1").arg(i));
    }
    // The year buttons exist only at indices 0, 2 and 3; Ptn_SetPeriod ignores any other index.
    for (int i : {0, 2, 3}) child(Opt_Ptn[i], QStringLiteral("Opt_Ptn_%1").arg(i));
}

void frmDbBk::connectControls() {
    connect(Cmd_Syori[0], &QPushButton::clicked, this, [this] { Cmd_Syori_Click(0); });
    connect(Cmd_Syori[1], &QPushButton::clicked, this, [this] { Cmd_Syori_Click(1); });
    for (int i : {0, 2, 3}) {
        // A year button acts once however it is chosen: a left click or the keyboard (its
        // click), or a release of another mouse button over it.
        connect(Opt_Ptn[i], &QAbstractButton::clicked, this, [this, i] { Opt_Ptn_Click(i); });
        connect(Opt_Ptn[i], &OptionButton::mouseUp, this, [this, i](Qt::MouseButton b) {
            // A left release is left to clicked, which already fires for it, so a left click acts
            // only once.
            if (b != Qt::LeftButton) Opt_Ptn_MouseUp(i);
        });
    }
    for (int i = 0; i < 2; ++i) {
        connect(ImDate_Kensaku[i], &ui::DateField::dateNumberChanged, this,
                [this, i] { Prd_ReadDates(i); });
        connect(ImDate_Kensaku[i], &ui::DateField::refused, this, [this](const QString& typed) {
            msgBox(engine::notADateMessage(typed), ui::kOkOnly, ui::programTitle());
        });
        connect(ImDate_Kensaku[i], &ui::DateField::focusLost, this,
                [this, i](Qt::FocusReason reason) {
                    // Another window taking the focus (a message box, the operator switching
                    // windows) is no move to another control of the screen.
                    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                        return;
                    ImDate_Kensaku_LostFocus(i);
                });
        connect(Chk_Bkup[i], &CheckBox::mouseUp, this, [this, i] { Chk_Bkup_MouseUp(i); });
    }
}

int frmDbBk::currentYear() const {
    // The date comes from the environment, so tests can set today and with it the default period.
    return env_.today().toString(QStringLiteral("yyyy")).toInt();
}

fsys::FileSystem& frmDbBk::fileSystem() const {
    return env_.fileSystem ? *env_.fileSystem : fsys::realFileSystem();
}

void frmDbBk::Form_Load() {
    // A failure to create the file-attribute helper leaves it null, and archiveStatus is then
    // given null.
    common::skipOnError([&] { fileAttr_ = env_.createFileAttr ? env_.createFileAttr() : nullptr; });
    settings_ = settings::Set_Load(store::SettingsStore(env_.storeRoot, env_.siteRoots),
                                   env_.programFolder);
    helpFile_ = settings_.SysDir + QStringLiteral("FendralPDF.chm");

    // The screen opens on 1 January to 31 December of the current year, with the same year in the
    // year field and as the save year.
    period_ = engine::Period::wholeYear(currentYear());
    setDateFields(period_.from(), period_.to());
    ImNum_Kensaku->setValue(currentYear());
    saveYear_ = currentYear();

    setWindowTitle(QStringLiteral("バックアップ＜指定年＞ＤＢ・ＰＤＦ [") + env_.exeName +
                   QStringLiteral(".exe]"));
    Lbl_Message->setText(
        QStringLiteral("指定年　ＤＢ・ＰＤＦ 圧縮保存します。") + kCrLf + kCrLf +
        QStringLiteral("ＤＢ・ＰＤＦ バックアップ＜年ファィル別の保存＞") + kCrLf + kCrLf +
        QStringLiteral("　１．最初に　対象となるファイルを選択します。") + kCrLf +
        QStringLiteral("　２．ＤＢ・ＰＤＦ バックアップ「年」の範囲を入力、又は選択します。"));
    Label5->setText(QString());
    setFixedSize(kClientWidth, kClientHeight);
    ImNum_Kensaku->setFocus();

    steps_ = env_.steps;
    // An engine given in the environment (tests) is used as is; otherwise one is made with this
    // window as its shell.
    if (!steps_)
        steps_ = std::make_shared<engine::ArchiveEngine>(
            settings_, *this, env_.programFolder,
            env_.archiver ? env_.archiver : engine::defaultArchiver(), fileSystem());
}

void frmDbBk::Cmd_Syori_Click(std::int16_t index) {
    // A pass yields to the window system between its steps; a press meanwhile must not
    // start a second pass inside the first, nor close the screen under it.
    if (busy()) return;
    if (index == 0) {
        runPass();
    } else if (index == 1) {
        // The answer to this box is not used; the screen closes after it in any case.
        msgBox(QStringLiteral("バックアップ 終了 します。"), ui::kCancelTryContinue,
               QStringLiteral("指定年　ＤＢ・ＰＤＦ 圧縮保存"));
        unloaded_ = true;
        close();
    }
}

bool frmDbBk::yearsAgree() const {
    return engine::yearOf(ImDate_Kensaku[0]->dateNumber()) ==
           engine::yearOf(ImNum_Kensaku->value());
}

void frmDbBk::showYearMismatch() {
    msgBox(engine::yearMismatchMessage(), ui::kOkOnly, ui::programTitle());
}

engine::Pass frmDbBk::pass() const {
    // The fields are, in order, the period, the save year, the period box, and the two selections
    // of what to save.
    return {period_, saveYear_, Chk_Bkup[1]->isChecked(), Ch_DBsel[0]->isChecked(),
            Ch_DBsel[1]->isChecked()};
}

void frmDbBk::holdInputs(bool hold) {
    for (const ControlRow& r : screenControls())
        if (r.tabOrder > 0) findChild<QWidget*>(r.name)->setEnabled(!hold);
}

void frmDbBk::runPass() {
    if (!yearsAgree()) {
        showYearMismatch();
        return;
    }
    if (period_.from() > period_.to()) {
        // The dates are named as the fields show them, not as numbers.
        msgBox(engine::reversedPeriodMessage(ImDate_Kensaku[0]->text(), ImDate_Kensaku[1]->text()),
               ui::kOkOnly, ui::programTitle());
        return;
    }
    // Settings that could not be read as stored would send the pass to default folders.
    if (!settings_.fault.isEmpty()) {
        msgBox(settings_.fault, ui::kOkOnly | ui::kExclamation, ui::programTitle());
        // Only a settings fault sets the refused status; the two checks above return without
        // changing exitCode_.
        exitCode_ = ui::kExitRefused;
        return;
    }
    // The hold lasts to the end of runPass, so busy() stays true, and presses are ignored, for the
    // whole pass.
    const BusyHold hold = holdWhileBusy();

    const engine::Launcher launch =
        env_.startProgram ? env_.startProgram
                          : engine::Launcher([](const QString& p, const QStringList& a) {
                                // The screen starts the second stage detached and does not wait
                                // for it, unlike the batch pass, which waits for its exit status.
                                return process::startDetached(p, a);
                            });
    const engine::PassContext context{*steps_,
                                      *this,
                                      settings_.AppPath,
                                      env_.programFolder,
                                      launch,
                                      engine::layoutFor(settings_, env_.programFolder),
                                      fileSystem()};
    // exitCode_ keeps the outcome of the last pass, replacing any earlier refusal.
    exitCode_ = engine::runPass(pass(), context);
}

void frmDbBk::Opt_Ptn_MouseUp(std::int16_t index) {
    Ptn_SetPeriod(index);
}

void frmDbBk::Opt_Ptn_Click(std::int16_t index) {
    Ptn_SetPeriod(index);
}

void frmDbBk::Ptn_SetPeriod(std::int16_t index) {
    if (index == 0) {
        period_ = engine::Period::wholeYear(currentYear());
    } else if (index == 2 || index == 3) {
        const engine::Period shown(ImDate_Kensaku[0]->dateNumber(),
                                   ImDate_Kensaku[1]->dateNumber());
        // 2 moves the shown period one year back and 3 one year forward, e.g. 20240101–20241231
        // becomes 20230101–20231231 with 2.
        period_ = shown.movedByYears(index == 2 ? -1 : 1);
    } else {
        return;
    }
    setDateFields(period_.from(), period_.to());
    // The year field follows the new From date, so the years agree after any year button.
    ImNum_Kensaku->setValue(engine::yearOf(ImDate_Kensaku[0]->dateNumber()));
    // The fields' change notification, once both dates are in place.
    Prd_ReadDates(0);
}

void frmDbBk::setDateFields(std::int32_t from, std::int32_t to) {
    // Both fields change before their notification runs: a notification between the two
    // would read the other field's old date back into the period.
    for (int i = 0; i < 2; ++i) {
        // The blocker is scoped to one pass of the loop, so each field is quiet only while its own
        // date is set.
        const QSignalBlocker quiet(ImDate_Kensaku[i]);
        (void)ImDate_Kensaku[i]->setDateNumber(i == 0 ? from : to);
    }
}

void frmDbBk::Prd_ReadDates(std::int16_t) {
    period_ = engine::Period(ImDate_Kensaku[0]->dateNumber(), ImDate_Kensaku[1]->dateNumber());
    // The save year always follows the period's first year; which field changed does not matter.
    saveYear_ = period_.firstYear();
}

void frmDbBk::Chk_Bkup_MouseUp(std::int16_t) {
    Lbl_Message->setText(QString());
    const StatusRequest request{Chk_Bkup[0]->isChecked(), Chk_Bkup[1]->isChecked(), period_,
                                saveYear_};
    // The status combines both check boxes with the current period and save year, and may show
    // boxes through this window as shell.
    Lbl_Message->setText(archiveStatus(engine::layoutFor(settings_, env_.programFolder), request,
                                       fileAttr_.get(), *this, fileSystem()));
}

void frmDbBk::ImDate_Kensaku_LostFocus(std::int16_t index) {
    Prd_ReadDates(index);
    // The year check runs after the period is re-read, so the message reflects the date just left.
    if (!yearsAgree()) showYearMismatch();
}

}  // namespace console
