#include "console/frm_db_bk.h"

#include "console/twips.h"
#include "engine/archive_engine.h"
#include "engine/paths.h"
#include "platform/process/launcher.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resume_next.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QScrollArea>
#include <QSignalBlocker>

namespace console {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

QColor vbColor(unsigned bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}
const QColor kLightOrange = vbColor(0x0080C0FF);
const QColor kGreen = vbColor(0x0080FF80);
const QColor kLightCyan = vbColor(0x00FFFFC0);
const QColor kCyan = vbColor(0x00FFFF00);
const QColor kBlue = vbColor(0x00FF0000);

// The client area: 9500 × 8000 twips.
const int kClientWidth = twipsToPixels(9500);
const int kClientHeight = twipsToPixels(8000);

// Sets a text colour (WindowText) or the background (any other role; painted in the
// widget's own background role, which is Button for buttons and check boxes).
void colour(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    QPalette p = w->palette();
    if (role == QPalette::WindowText) {
        p.setColor(role, c);
    } else {
        p.setColor(role, c);
        p.setColor(w->backgroundRole(), c);
        w->setAutoFillBackground(true);
    }
    w->setPalette(p);
}

// Widens a one-line label to its text (up to the window's edge) where the Gothic font
// at hand is wider than the one the layout was drawn for.
void fitWidth(QLabel* l) {
    const int wanted = l->sizeHint().width();
    if (wanted > l->width()) l->resize(std::min(wanted, kClientWidth - l->x()), l->height());
}

void bold(QWidget* w, double pointSize = 0) {
    QFont f = w->font();
    f.setBold(true);
    if (pointSize > 0) f.setPointSizeF(pointSize);
    w->setFont(f);
}

// Places a control by its twips; a control that reaches past the window's right edge
// ends at the edge, as it would appear cut by the window anyway.
void place(QWidget* w, int left, int top, int width, int height, int parentWidth = kClientWidth) {
    QRect r = twipsRect(left, top, width, height);
    if (r.right() >= parentWidth) r.setRight(parentWidth - 1);
    w->setGeometry(r);
}

// The first four characters of a number's decimal text.
QString first4(qint64 n) {
    return QString::number(n).left(4);
}

// The pass's steps done by the archive engine, with the period as the screen holds it.
class EngineSteps : public RunSteps {
  public:
    explicit EngineSteps(frmDbBk& screen)
        : screen_(screen), engine_(screen.settingsRecord(), screen, screen.programFolder()) {}
    void Bk_DbCopy(std::int16_t& result) override { engine_.Bk_DbCopy(result, period()); }
    void Bk_PdfArchive() override { engine_.Bk_PdfArchive(period()); }

  private:
    engine::Period period() const { return {screen_.PrdFrom, screen_.PrdTo, screen_.SaveYear}; }
    frmDbBk& screen_;
    engine::ArchiveEngine engine_;
};

}  // namespace

frmDbBk::frmDbBk(Environment env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("frmDbBk"));
    buildControls();
    connectControls();
}

frmDbBk::~frmDbBk() = default;

void frmDbBk::buildControls() {
    auto label = [this](const char* name, const QString& text, int l, int t, int w, int h,
                        QWidget* parent = nullptr) {
        auto* lbl = new QLabel(text, parent ? parent : this);
        lbl->setObjectName(QString::fromLatin1(name));
        place(lbl, l, t, w, h, parent ? parent->width() : kClientWidth);
        return lbl;
    };

    Label2 = label("Label2", QStringLiteral("年間保存 ＤＢ、ＰＤＦの圧縮保存"), 960, 0, 6330, 375);
    bold(Label2, 15.75);
    Label2->setAlignment(Qt::AlignCenter);
    colour(Label2, QPalette::WindowText, kBlue);
    colour(Label2, QPalette::Window, kLightOrange);

    Chk_Bkup[0] = new CheckBox(QStringLiteral("データーファイル(DB) <== 全期間"), this);
    Chk_Bkup[0]->setObjectName(QStringLiteral("Chk_Bkup_0"));
    Chk_Bkup[0]->setToolTip(QStringLiteral("全期間の「データーファイル(DB)」"));
    Chk_Bkup[0]->setGeometry(twipsRect(7680, 0, 3255, 375));
    // The whole-period option lies mostly outside the window and is not offered here;
    // its status block still follows its tick.
    Chk_Bkup[0]->setVisible(false);

    Lbl_KMSG[1] = label("Lbl_KMSG_1", QStringLiteral("　　　選　　　　択"), 0, 480, 11820, 255);
    colour(Lbl_KMSG[1], QPalette::Window, kGreen);

    Chk_Bkup[1] = new CheckBox(
        QStringLiteral("抽出保存する期間 (From To) "
                       "をセットします。　「ＤＢ、領収書(ＰＤＦ）ファイル」の保存") +
            kCrLf + kCrLf +
            QStringLiteral(
                "　　チェツクすると　（指定期間のデータを縮小縮小圧縮で保存されます。）"),
        this);
    Chk_Bkup[1]->setObjectName(QStringLiteral("Chk_Bkup_1"));
    place(Chk_Bkup[1], 120, 840, 7455, 975);
    colour(Chk_Bkup[1], QPalette::Window, kLightCyan);

    Ch_DBsel[0] = new QCheckBox(QStringLiteral("DB 保存有り"), this);
    Ch_DBsel[0]->setObjectName(QStringLiteral("Ch_DBsel_0"));
    place(Ch_DBsel[0], 7800, 1080, 1935, 255);
    Ch_DBsel[0]->setChecked(true);
    Ch_DBsel[1] = new QCheckBox(QStringLiteral("ｐｄｆ 保存有り"), this);
    Ch_DBsel[1]->setObjectName(QStringLiteral("Ch_DBsel_1"));
    place(Ch_DBsel[1], 7800, 1440, 1935, 255);
    Ch_DBsel[1]->setChecked(true);

    Lbl_KMSG[0] = label("Lbl_KMSG_0", QStringLiteral("整理する期間指定"), 480, 1860, 2100, 255);
    Lbl_KMSG[0]->setAlignment(Qt::AlignCenter);
    colour(Lbl_KMSG[0], QPalette::Window, kGreen);

    for (int i = 0; i < 2; ++i) {
        ImDate_Kensaku[i] = new ui::DateField(this);
        ImDate_Kensaku[i]->setObjectName(QStringLiteral("ImDate_Kensaku_%1").arg(i));
        ImDate_Kensaku[i]->installEventFilter(this);
    }
    place(ImDate_Kensaku[0], 2520, 1800, 1095, 330);
    place(ImDate_Kensaku[1], 4080, 1800, 1095, 330);

    Label1 = label("Label1", QStringLiteral("～"), 3720, 1905, 255, 225);
    bold(Label1);

    Frame2 = new QFrame(this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setFrameShape(QFrame::Box);
    place(Frame2, 5280, 1800, 2460, 380);
    const struct {
        int index;
        const char16_t* caption;
        const char16_t* tip;
        int left;
    } options[] = {
        {0, u"年間", u"", 100}, {2, u"前年", u"選択年の前年表示", 945}, {3, u"次年", u"", 1680}};
    for (const auto& o : options) {
        auto* b = new OptionButton(QString::fromUtf16(o.caption), Frame2);
        b->setObjectName(QStringLiteral("Opt_Ptn_%1").arg(o.index));
        b->setToolTip(QString::fromUtf16(o.tip));
        place(b, o.left, 120, 700, 200, Frame2->width());
        Opt_Ptn[o.index] = b;
    }
    Opt_Ptn[0]->setChecked(true);

    Lbl_KMSG[2] = label("Lbl_KMSG_2", QStringLiteral("保存年名称"), 360, 2160, 2100, 255);
    Lbl_KMSG[2]->setAlignment(Qt::AlignCenter);
    colour(Lbl_KMSG[2], QPalette::Window, kGreen);

    ImNum_Kensaku = new ui::NumberField(this);
    ImNum_Kensaku->setObjectName(QStringLiteral("ImNum_Kensaku"));
    ImNum_Kensaku->setToolTip(
        QStringLiteral("保存年ホルダ名称をセット・・ＤＢ名称でも使用します。"));
    place(ImNum_Kensaku, 2520, 2160, 795, 345);

    Label6 = label("Label6", QStringLiteral("‥保存年ホルダ名称をセット・・ＤＢ名称でも使用"), 3600,
                   2280, 3645, 180);
    fitWidth(Label6);
    Label4 = label("Label4", QStringLiteral("処理の順序⇒"), 960, 2640, 1440, 225);
    bold(Label4);
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    colour(Label4, QPalette::Window, kLightOrange);

    Label3 = label(
        "Label3",
        QStringLiteral("◎「DB 保存有り」の時、以下の処理となります。") + kCrLf +
            QStringLiteral("　１．ＤＢを [BKUP]ﾎﾙﾀﾞ にコピーし、データ整理されます。") + kCrLf +
            kCrLf + QStringLiteral("　－－－　以下別ﾌﾟﾛｸﾞﾗﾑが起動されます。－－－") + kCrLf +
            kCrLf + QStringLiteral("　２．ＤＢから保存年以外のデータを削除し、最適化します。") +
            kCrLf + QStringLiteral("　３．ＤＢを [BKUP]ﾎﾙﾀﾞ に圧縮保存します。") + kCrLf +
            QStringLiteral("　４．保存年の [PDFﾌｧｲﾙ] を圧縮保存します。"),
        2505, 2760, 5040, 1440);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Eight lines: let the list reach down to the message area if the font needs it.
    Label3->resize(Label3->width(), twipsToPixels(4440) - Label3->y());
    colour(Label3, QPalette::WindowText, kBlue);

    // The message area scrolls when a status text is longer than the area is high.
    messageArea_ = new QScrollArea(this);
    messageArea_->setObjectName(QStringLiteral("Lbl_Message_area"));
    messageArea_->setFrameShape(QFrame::NoFrame);
    messageArea_->setWidgetResizable(true);
    messageArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    place(messageArea_, 120, 4440, 9735, 1695);
    Lbl_Message = new QLabel;
    Lbl_Message->setObjectName(QStringLiteral("Lbl_Message"));
    Lbl_Message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Lbl_Message->setWordWrap(true);
    messageArea_->setWidget(Lbl_Message);

    Cmd_Syori[0] = new QPushButton(QStringLiteral("バックアップ処理　開始"), this);
    Cmd_Syori[0]->setObjectName(QStringLiteral("Cmd_Syori_0"));
    place(Cmd_Syori[0], 360, 6360, 5175, 375);
    colour(Cmd_Syori[0], QPalette::Button, kCyan);
    Cmd_Syori[1] = new QPushButton(QStringLiteral("終　了"), this);
    Cmd_Syori[1]->setObjectName(QStringLiteral("Cmd_Syori_1"));
    Cmd_Syori[1]->setToolTip(QStringLiteral("「中止」し、処理区分へ"));
    place(Cmd_Syori[1], 5880, 6360, 1815, 375);
    colour(Cmd_Syori[1], QPalette::Button, kLightOrange);

    Picture1 = new QFrame(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    place(Picture1, 0, 7035, 10215, 375);
    Label5 = label("Label5", QString(), 0, 0, 11055, 375, Picture1);
    colour(Label5, QPalette::Window, kGreen);

    // Focus order: the year field first (it has the focus at start-up).
    QWidget* order[] = {ImNum_Kensaku,     Chk_Bkup[1],       Chk_Bkup[0],  Opt_Ptn[0],
                        Opt_Ptn[2],        Opt_Ptn[3],        Cmd_Syori[1], Cmd_Syori[0],
                        ImDate_Kensaku[0], ImDate_Kensaku[1], Ch_DBsel[0],  Ch_DBsel[1]};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void frmDbBk::connectControls() {
    connect(Cmd_Syori[0], &QPushButton::clicked, this, [this] { Cmd_Syori_Click(0); });
    connect(Cmd_Syori[1], &QPushButton::clicked, this, [this] { Cmd_Syori_Click(1); });
    for (int i : {0, 2, 3})
        connect(Opt_Ptn[i], &OptionButton::mouseUp, this, [this, i] { Opt_Ptn_MouseUp(i); });
    for (int i = 0; i < 2; ++i) {
        connect(ImDate_Kensaku[i], &ui::DateField::dateNumberChanged, this,
                [this, i] { Prd_ReadDates(i); });
        connect(Chk_Bkup[i], &CheckBox::mouseUp, this, [this, i] { Chk_Bkup_MouseUp(i); });
    }
}

QString frmDbBk::currentYearText() const {
    return env_.today().toString(QStringLiteral("yyyy"));
}

void frmDbBk::Form_Load() {
    ui::skipOnError([&] { fileAttr_ = env_.createFileAttr ? env_.createFileAttr() : nullptr; });
    settings_ = settings::Set_Load(store::SettingsStore(env_.storeRoot), env_.programFolder);
    helpFile_ = settings_.SysDir + QStringLiteral("FendralPDF.chm");

    const QString year = currentYearText();
    PrdFrom = (year + QStringLiteral("0101")).toInt();
    PrdTo = (year + QStringLiteral("1231")).toInt();
    setDateFields(PrdFrom, PrdTo);
    ImNum_Kensaku->setValue(year.toInt());
    SaveYear = year.toInt();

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

    if (env_.createSteps)
        steps_ = env_.createSteps(*this);
    else
        steps_ = std::make_unique<EngineSteps>(*this);
}

void frmDbBk::Cmd_Syori_Click(std::int16_t index) {
    // A pass yields to the window system between its steps; a press meanwhile must not
    // start a second pass inside the first, nor close the screen under it.
    if (passRunning_) return;
    if (index == 0) {
        runPass();
    } else if (index == 1) {
        msgBox(QStringLiteral("バックアップ 終了 します。"), ui::kCancelTryContinue,
               QStringLiteral("指定年　ＤＢ・ＰＤＦ 圧縮保存"));
        unloaded_ = true;
        close();
    }
}

bool frmDbBk::yearsAgree() const {
    return first4(ImDate_Kensaku[0]->dateNumber()) == first4(ImNum_Kensaku->value());
}

void frmDbBk::showYearMismatch() {
    msgBox(QStringLiteral("指定年は　同じ年をセット　願います。"), ui::kOkOnly, ui::programTitle());
}

void frmDbBk::runPass() {
    if (!yearsAgree()) {
        showYearMismatch();
        return;
    }
    passRunning_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{passRunning_};

    Lbl_Message->setText(QString());
    std::int16_t flag = 0;
    if (Chk_Bkup[1]->isChecked()) {
        if (Ch_DBsel[0]->isChecked() && steps_) ui::skipOnError([&] { steps_->Bk_DbCopy(flag); });
        if (Ch_DBsel[1]->isChecked()) {
            if (steps_) ui::skipOnError([&] { steps_->Bk_PdfArchive(); });
            msgBox(QStringLiteral(" ＰＤＦファィルの圧縮保存は終了しました。"), ui::kOkOnly,
                   ui::programTitle());
        }
    }
    if (Ch_DBsel[0]->isChecked() && flag == 0) {
        msgBox(QStringLiteral(" この後、最適化＆圧縮保存のプログラムが起動") + kCrLf + kCrLf +
                   QStringLiteral("このプログラムは終了します。"),
               ui::kOkOnly, ui::programTitle());
        const QString program = settings_.AppPath + QStringLiteral("Tarnwick2");
        const QStringList args{ImNum_Kensaku->displayText()};
        ui::skipOnError([&] {
            if (env_.startProgram)
                env_.startProgram(program, args);
            else
                process::startDetached(program, args);
        });
        endNow();
    }
}

void frmDbBk::Opt_Ptn_MouseUp(std::int16_t index) {
    Ptn_SetPeriod(index);
}

void frmDbBk::Ptn_SetPeriod(std::int16_t index) {
    qint64 from = 0, to = 0;
    if (index == 0) {
        from = (currentYearText() + QStringLiteral("0101")).toLongLong();
        to = (currentYearText() + QStringLiteral("1231")).toLongLong();
    } else if (index == 2 || index == 3) {
        const int delta = index == 2 ? -10000 : 10000;
        from = ImDate_Kensaku[0]->dateNumber() + delta;
        to = ImDate_Kensaku[1]->dateNumber() + delta;
    } else {
        return;
    }
    // Moving 29 February by a year gives a day that does not exist; it becomes the last
    // day of that February, so the period held here is always the one the fields show.
    auto calendarDay = [](qint64 ymd) {
        if (ui::DateField::isCalendarDate(static_cast<int>(ymd)) || ymd % 10000 != 229) return ymd;
        return ymd - 1;
    };
    PrdFrom = static_cast<std::int32_t>(calendarDay(from));
    PrdTo = static_cast<std::int32_t>(calendarDay(to));
    setDateFields(PrdFrom, PrdTo);
    ImNum_Kensaku->setValue(first4(ImDate_Kensaku[0]->dateNumber()).toShort());
    // The fields' change notification, once both dates are in place.
    Prd_ReadDates(0);
}

void frmDbBk::setDateFields(std::int32_t from, std::int32_t to) {
    // Both fields change before their notification runs: a notification between the two
    // would read the other field's old date back into the period.
    for (int i = 0; i < 2; ++i) {
        const QSignalBlocker quiet(ImDate_Kensaku[i]);
        ImDate_Kensaku[i]->setDateNumber(i == 0 ? from : to);
    }
}

void frmDbBk::Prd_ReadDates(std::int16_t) {
    PrdFrom = ImDate_Kensaku[0]->dateNumber();
    PrdTo = ImDate_Kensaku[1]->dateNumber();
    SaveYear = first4(PrdFrom).toInt();
}

void frmDbBk::ImDate_Kensaku_LostFocus(std::int16_t index) {
    Prd_ReadDates(index);
    if (!yearsAgree()) showYearMismatch();
}

// ---- ui::Shell ----------------------------------------------------------------------

int frmDbBk::msgBox(const QString& text, int style, const QString& title) {
    if (env_.msgBox) return env_.msgBox(text, style, title);
    return ui::showMessageBox(this, text, style, title);
}

void frmDbBk::setProgress(const QString& text) {
    Label5->setText(text);
}
QString frmDbBk::progress() const {
    return Label5->text();
}
QString frmDbBk::message() const {
    return Lbl_Message->text();
}
void frmDbBk::setMessage(const QString& text) {
    Lbl_Message->setText(text);
}
void frmDbBk::yield() {
    ui::yieldToWindowSystem();
}

void frmDbBk::setPointer(ui::Pointer pointer) {
    pointer_ = pointer;
    if (pointer == ui::Pointer::Busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void frmDbBk::endNow() {
    releaseHooks_.runAll();
    if (env_.endNow) env_.endNow();
    ui::endProcessNow(releaseHooks_);
}

void frmDbBk::closeEvent(QCloseEvent* event) {
    if (passRunning_) {
        event->ignore();
        return;
    }
    unloaded_ = true;
    QWidget::closeEvent(event);
}

bool frmDbBk::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (std::int16_t i = 0; i < 2; ++i)
            if (watched == ImDate_Kensaku[i]) ImDate_Kensaku_LostFocus(i);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace console
