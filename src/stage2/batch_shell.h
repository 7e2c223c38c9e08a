#pragma once
// The shell of the window-less run (--batch). Nobody is there to answer:
//   - a box with only OK is written to the error stream as "<title>: <text>";
//   - a question is written the same way and answered without asking: Yes when the run
//     was started with --yes, otherwise refused (Cancel where the box has it, else No),
//     with a line saying so;
//   - the progress line goes to the error stream: on a terminal it is rewritten in place,
//     otherwise each new text is one line;
//   - the message area is kept (the caller prints the summary on stdout).
// Line breaks "\r\n" are written as "\n".

#include "platform/fs/file_system.h"
#include "platform/ui/shell.h"
#include "settings/settings.h"
#include "stage2/second_stage.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <vector>

namespace stage2 {

class BatchShell : public ui::Shell {
  public:
    // `err` receives progress, boxes and the answers given; `terminal` whether it is one.
    BatchShell(bool yes, std::FILE* err, bool terminal);

    int msgBox(const QString& text, int style, const QString& title) override;
    void setProgress(const QString& text) override;
    QString progress() const override { return progress_; }
    QString message() const override { return message_; }
    void setMessage(const QString& text) override { message_ = text; }
    void yield() override {}
    ui::Pointer pointer() const override { return ui::Pointer::Default; }
    void setPointer(ui::Pointer) override {}
    QString exeName() const override;
    void onEnd(std::function<void()> release) override { hooks_.push_back(std::move(release)); }
    [[noreturn]] void endNow(int code) override;

    // Ends a progress line that a terminal shows in place, so what follows starts on a
    // line of its own.
    void endProgressLine();

  private:
    void writeLine(const QString& text);

    bool yes_;
    std::FILE* err_;
    bool terminal_;
    bool progressOpen_ = false;
    QString progress_;
    QString message_;
    std::vector<std::function<void()>> hooks_;
};

// The answer a box gets when nobody may be asked: `yes` answers Yes (OK where the box has
// no Yes); otherwise Cancel where the box has it, else No, else OK.
[[nodiscard]] int unattendedAnswer(int style, bool yes);

// The whole window-less run: the second stage through a BatchShell writing to `err`, then
// the summary on `out`, one line per entry. Returns the exit status (report.h).
[[nodiscard]] int runBatch(const Request& request, const settings::Settings& settings, bool yes,
                           std::FILE* out, std::FILE* err, bool terminal,
                           fsys::FileSystem& fs = fsys::realFileSystem());

}  // namespace stage2
