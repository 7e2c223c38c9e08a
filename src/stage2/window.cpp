/*
 * Builds the second stage's window and runs the stage inside it. The constructor lays out the
 * title band, a scrolling message area, the close button and the green progress line. It then
 * hands the progress line and message area to ShellWindow through showLinesIn, so the run's texts
 * land there. run() holds the window busy for the whole synchronous runSecondStage call, with the
 * window itself as the shell, and keeps the report so exitCode() can answer afterwards.
 */
#include "stage2/window.h"

#include "common/version.h"
#include "stage2/texts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace stage2 {
namespace {

// The product's colours.
const QColor kBlue(0, 0, 255);
const QColor kLightOrange(255, 192, 128);
const QColor kGreen(128, 255, 128);

// Copies the widget's palette, changes one role and sets the palette back, so every other role
// keeps its colour.
void paint(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
}

// Without autoFillBackground a QLabel does not paint its background, so the chosen colour would
// not show.
void fill(QWidget* w, const QColor& colour) {
    paint(w, w->backgroundRole(), colour);
    w->setAutoFillBackground(true);
}

}  // namespace

Stage2Window::Stage2Window(int year, Hooks hooks, QWidget* parent)
    : ui::ShellWindow(programTitle(), std::move(hooks), parent) {
    setObjectName(QStringLiteral("Tarnwick2"));
    build(year);
    // Called after build, because before it the two label pointers are still null.
    showLinesIn(progressLine, messageArea);
}

Stage2Window::~Stage2Window() = default;

void Stage2Window::build(int year) {
    setWindowTitle(windowCaption());
    auto* layout = new QVBoxLayout(this);

    titleBand = new QLabel(bannerText(year), this);
    titleBand->setObjectName(QStringLiteral("titleBand"));
    titleBand->setAlignment(Qt::AlignCenter);
    titleBand->setToolTip(
        QStringLiteral("Tarnwick2 %1").arg(QLatin1String(common::programVersion())));
    QFont banner = titleBand->font();
    banner.setBold(true);
    banner.setPointSizeF(15.75);
    titleBand->setFont(banner);
    paint(titleBand, QPalette::WindowText, kBlue);
    fill(titleBand, kLightOrange);
    layout->addWidget(titleBand);

    // The message area scrolls when the summary is longer than the area is high.
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    messageArea = new QLabel;
    messageArea->setObjectName(QStringLiteral("messageArea"));
    messageArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    messageArea->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageArea->setWordWrap(true);
    area->setWidget(messageArea);
    layout->addWidget(area, 1);

    // Clicking closes the window; holdInputs disables the button while a run holds the window.
    closeButton = new QPushButton(QStringLiteral("終　了"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    paint(closeButton, QPalette::Button, kLightOrange);
    closeButton->setAutoFillBackground(true);
    layout->addWidget(closeButton, 0, Qt::AlignHCenter);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    progressLine = new QLabel(this);
    progressLine->setObjectName(QStringLiteral("progressLine"));
    fill(progressLine, kGreen);
    layout->addWidget(progressLine);

    resize(640, 420);
}

const Report& Stage2Window::run(const Request& request, const settings::Settings& settings,
                                fsys::FileSystem& fs, engine::Archiver archiver) {
    // The hold lasts until this method returns, which covers the whole run; holdInputs below is
    // what disables the close button meanwhile.
    const BusyHold hold = holdWhileBusy();
    // Each run replaces the kept report. An empty archiver makes the run use the project's
    // archiver working through `fs`.
    report_ = runSecondStage(request, {settings, *this, fs, std::move(archiver)});
    // Once the run has ended, the focus goes to the close button, so the operator can close the
    // window at once.
    closeButton->setFocus();
    return *report_;
}

int Stage2Window::exitCode() const {
    // Before any run report_ is empty, and the answer is kExitDone.
    return report_ ? exitCodeFor(*report_) : ui::kExitDone;
}

void Stage2Window::holdInputs(bool hold) {
    closeButton->setEnabled(!hold);
}

}  // namespace stage2
