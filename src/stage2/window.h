#pragma once
// The second stage's small window, in the product's look: a title band, the progress line
// (with counts while the archiver works), a message area that ends with the summary, and
// a close button. It is the run's ui::Shell (a ui::ShellWindow): the run writes its progress
// line and message area and asks its questions through it. While the run works the close
// button is held and the pointer is busy; the window cannot be closed under the run.

#include "engine/lzh_calls.h"
#include "platform/fs/file_system.h"
#include "platform/ui/shell_window.h"
#include "settings/settings.h"
#include "stage2/report.h"
#include "stage2/second_stage.h"

#include <optional>

class QLabel;
class QPushButton;

namespace stage2 {

class Stage2Window : public ui::ShellWindow {
    Q_OBJECT
  public:
    explicit Stage2Window(int year, Hooks hooks = {}, QWidget* parent = nullptr);
    ~Stage2Window() override;

    // Runs the second stage in this window and keeps its report; the summary is left in
    // the message area and the close button is offered again.
    const Report& run(const Request& request, const settings::Settings& settings,
                      fsys::FileSystem& fs = fsys::realFileSystem(),
                      engine::Archiver archiver = {});

    // The exit status of the run (kExitDone before any run).
    [[nodiscard]] int exitCode() const;

    QLabel* titleBand = nullptr;
    QLabel* progressLine = nullptr;
    QLabel* messageArea = nullptr;
    QPushButton* closeButton = nullptr;

  protected:
    void holdInputs(bool hold) override;

  private:
    void build(int year);

    std::optional<Report> report_;
};

}  // namespace stage2
