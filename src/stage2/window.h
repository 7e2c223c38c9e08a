#pragma once
// The second stage's small window, in the product's look: a title band, the progress line
// (with counts while the archiver works), a message area that ends with the summary, and
// a close button. While the run works the close button is held and the pointer is busy;
// the window cannot be closed under the run. It is the run's ui::Shell: the run writes
// its progress line and message area and asks its questions through it.

#include "engine/lzh_calls.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"
#include "settings/settings.h"
#include "stage2/report.h"
#include "stage2/second_stage.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace stage2 {

struct WindowEnvironment {
    // Message boxes; empty: real modal boxes.
    std::function<int(const QString& text, int style, const QString& title)> msgBox;
};

class Stage2Window : public QWidget, public ui::Shell {
    Q_OBJECT
  public:
    explicit Stage2Window(int year, WindowEnvironment env = {}, QWidget* parent = nullptr);
    ~Stage2Window() override;

    // Runs the second stage in this window and keeps its report; the summary is left in
    // the message area and the close button is offered again.
    const Report& run(const Request& request, const settings::Settings& settings,
                      fsys::FileSystem& fs = fsys::realFileSystem(),
                      engine::Archiver archiver = {});

    // The exit status of the run (kExitDone before any run).
    [[nodiscard]] int exitCode() const;
    [[nodiscard]] bool running() const { return running_; }

    QLabel* titleBand = nullptr;
    QLabel* progressLine = nullptr;
    QLabel* messageArea = nullptr;
    QPushButton* closeButton = nullptr;

    // ui::Shell
    int msgBox(const QString& text, int style, const QString& title) override;
    void setProgress(const QString& text) override;
    QString progress() const override;
    QString message() const override;
    void setMessage(const QString& text) override;
    void yield() override;
    ui::Pointer pointer() const override { return pointer_; }
    void setPointer(ui::Pointer pointer) override;
    QString exeName() const override;
    void onEnd(std::function<void()> release) override { hooks_.push_back(std::move(release)); }
    [[noreturn]] void endNow(int code) override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build(int year);

    WindowEnvironment env_;
    bool running_ = false;
    ui::Pointer pointer_ = ui::Pointer::Default;
    std::optional<Report> report_;
    std::vector<std::function<void()>> hooks_;
};

}  // namespace stage2
